/*
 * Computes SHA-256 with CNG on Windows and OpenSSL's EVP digest elsewhere, each keeping its
 * handles in a State held by pointer. The constructor opens the hash and throws when it cannot,
 * Add feeds bytes, and Finish yields the 32-byte digest. A failing Add only sets a flag in State,
 * which Finish turns into a PlatformError, so callers check once at the end. Of runs all three
 * steps on one buffer.
 */
#include "Sha256.h"

#include "PlatformError.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace platform {

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
    ~State() {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0)) ||
        !BCRYPT_SUCCESS(
            BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw PlatformError("The system offers no SHA-256 (CNG).");
}

void Sha256::Add(const void* data, std::size_t size) {
    // BCryptHashData takes a non-const byte pointer, hence the cast.
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    // CNG takes at most 4 GiB a call.
    while (size > 0 && !m_state->failed) {
        // Chunks of 0x40000000 bytes fit a ULONG; 3 GiB, for example, goes in three calls.
        const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        m_state->failed = !BCRYPT_SUCCESS(BCryptHashData(m_state->hash, p, n, 0));
        p += n;
        size -= n;
    }
}

Sha256::Digest Sha256::Finish() {
    Digest d{};
    if (m_state->failed ||
        !BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, d.data(), ULONG(d.size()), 0)))
        throw PlatformError("SHA-256 failed (CNG).");
    return d;
}

#else

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool failed = false;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw PlatformError("The system offers no SHA-256 (OpenSSL).");
}

void Sha256::Add(const void* data, std::size_t size) {
    if (!m_state->failed && size > 0)
        m_state->failed = EVP_DigestUpdate(m_state->context, data, size) != 1;
}

Sha256::Digest Sha256::Finish() {
    Digest d{};
    unsigned int length = 0;
    // The length check confirms that all 32 bytes of the digest were written.
    if (m_state->failed || EVP_DigestFinal_ex(m_state->context, d.data(), &length) != 1 ||
        length != d.size())
        throw PlatformError("SHA-256 failed (OpenSSL).");
    return d;
}

#endif

// Defined here, where State is complete, so that the unique_ptr can destroy it.
Sha256::~Sha256() = default;

Sha256::Digest Sha256::Of(const void* data, std::size_t size) {
    Sha256 h;
    h.Add(data, size);
    return h.Finish();
}

} // namespace platform
