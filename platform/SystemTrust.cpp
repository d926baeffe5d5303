#include "SystemTrust.h"

#include <array>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <fstream>
#endif

namespace platform {

namespace {

// The results with a meaning of their own, by value so that the mapping is the same on every
// platform (the Windows build checks them against the SDK's names below).
constexpr std::uint32_t kProviderUnknown = 0x800B0001;    // TRUST_E_PROVIDER_UNKNOWN
constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003; // TRUST_E_SUBJECT_FORM_UNKNOWN
constexpr std::uint32_t kNoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE
constexpr std::uint32_t kCertExpired = 0x800B0101;        // CERT_E_EXPIRED
constexpr std::uint32_t kUntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT
constexpr std::uint32_t kChaining = 0x800B010A;           // CERT_E_CHAINING
constexpr std::uint32_t kUntrustedTestRoot = 0x800B010D;  // CERT_E_UNTRUSTEDTESTROOT
constexpr std::uint32_t kExplicitDistrust = 0x800B0111;   // TRUST_E_EXPLICIT_DISTRUST
constexpr std::uint32_t kUntrustedCa = 0x800B0112;        // CERT_E_UNTRUSTEDCA
constexpr std::uint32_t kCertSignature = 0x80096004;      // TRUST_E_CERT_SIGNATURE
constexpr std::uint32_t kBadDigest = 0x80096010;          // TRUST_E_BAD_DIGEST
// Decoding failures of the PKCS#7 message that are not in the two ranges below.
constexpr std::array<std::uint32_t, 5> kBadMessage = {
    0x80092001, // CRYPT_E_BAD_LEN
    0x80092002, // CRYPT_E_BAD_ENCODE
    0x8009200A, // CRYPT_E_UNEXPECTED_MSG_TYPE
    0x8009200D, // CRYPT_E_BAD_MSG
    0x8009200E, // CRYPT_E_NO_SIGNER
};

// CRYPT_E_MSG_ERROR to CRYPT_E_STREAM_INSUFFICIENT_DATA (the message's own errors) and the
// ASN.1 decoder's errors (CRYPT_E_OSS_ERROR, CRYPT_E_ASN1_*).
bool IsDecodingFailure(std::uint32_t code) {
    if (code >= 0x80091001 && code <= 0x80091FFF)
        return true;
    if (code >= 0x80093000 && code <= 0x80093FFF)
        return true;
    for (std::uint32_t c : kBadMessage)
        if (c == code)
            return true;
    return false;
}

#ifdef _WIN32

static_assert(kProviderUnknown == static_cast<std::uint32_t>(TRUST_E_PROVIDER_UNKNOWN));
static_assert(kSubjectFormUnknown == static_cast<std::uint32_t>(TRUST_E_SUBJECT_FORM_UNKNOWN));
static_assert(kNoSignature == static_cast<std::uint32_t>(TRUST_E_NOSIGNATURE));
static_assert(kCertExpired == static_cast<std::uint32_t>(CERT_E_EXPIRED));
static_assert(kUntrustedRoot == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT));
static_assert(kChaining == static_cast<std::uint32_t>(CERT_E_CHAINING));
static_assert(kUntrustedTestRoot == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDTESTROOT));
static_assert(kExplicitDistrust == static_cast<std::uint32_t>(TRUST_E_EXPLICIT_DISTRUST));
static_assert(kUntrustedCa == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDCA));
static_assert(kCertSignature == static_cast<std::uint32_t>(TRUST_E_CERT_SIGNATURE));
static_assert(kBadDigest == static_cast<std::uint32_t>(TRUST_E_BAD_DIGEST));
static_assert(kBadMessage[0] == static_cast<std::uint32_t>(CRYPT_E_BAD_LEN));
static_assert(kBadMessage[1] == static_cast<std::uint32_t>(CRYPT_E_BAD_ENCODE));
static_assert(kBadMessage[2] == static_cast<std::uint32_t>(CRYPT_E_UNEXPECTED_MSG_TYPE));
static_assert(kBadMessage[3] == static_cast<std::uint32_t>(CRYPT_E_BAD_MSG));
static_assert(kBadMessage[4] == static_cast<std::uint32_t>(CRYPT_E_NO_SIGNER));

// Whether the optional header's certificate table entry (the fifth data directory) is set: the
// few header fields needed, read with every offset bounded by what was read.
bool HasCertificateTable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto read = [&](std::uint64_t offset, void* to, std::size_t size) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        return in.read(static_cast<char*>(to), static_cast<std::streamsize>(size)) &&
               in.gcount() == static_cast<std::streamsize>(size);
    };
    auto u16 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
    };
    auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
    unsigned char dos[64];
    if (!in || !read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const std::uint64_t pe = u32(dos + 0x3C);
    // The signature, the file header and the optional header up to its sixth data directory.
    unsigned char h[4 + 20 + 112 + 6 * 8];
    if (!read(pe, h, sizeof h) || h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0)
        return false;
    const unsigned char* opt = h + 24;
    const std::uint32_t magic = u16(opt);
    std::size_t count = 0, directories = 0;
    if (magic == 0x10B) {
        count = 92;
        directories = 96;
    } else if (magic == 0x20B) {
        count = 108;
        directories = 112;
    } else {
        return false;
    }
    if (u32(opt + count) < 5 || u16(h + 20) < directories + 5 * 8)
        return false;
    const unsigned char* entry = opt + directories + 4 * 8;
    return u32(entry) != 0 && u32(entry + 4) != 0;
}

std::string Utf8Of(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's text for a result, on one line and without its full stop, or empty.
std::string SystemText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
        text = Utf8Of(buffer, static_cast<int>(length));
    LocalFree(buffer);
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    std::string line;
    for (char c : text)
        if (c != ' ' || (!line.empty() && line.back() != ' '))
            line += c;
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

#endif

} // namespace

SignatureState SystemTrustState(std::uint32_t code, bool certificateTablePresent) {
    switch (code) {
    case 0:
        return SignatureState::Valid;
    case kNoSignature:
        return certificateTablePresent ? SignatureState::Broken : SignatureState::Unsigned;
    case kSubjectFormUnknown:
    case kProviderUnknown:
        return SignatureState::Unsigned;
    case kBadDigest:
        return SignatureState::Altered;
    case kUntrustedRoot:
    case kChaining:
    case kUntrustedTestRoot:
    case kExplicitDistrust:
    case kUntrustedCa:
        return SignatureState::Untrusted;
    case kCertExpired:
        return SignatureState::Expired;
    case kCertSignature:
        return SignatureState::Broken;
    default:
        return IsDecodingFailure(code) ? SignatureState::Broken : SignatureState::Untrusted;
    }
}

#ifdef _WIN32

std::optional<SystemTrustVerdict> SystemTrustOf(const std::filesystem::path& file) {
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // A release is checked where the network may be slow or closed: nothing is fetched, not
    // even a missing intermediate certificate or a revocation list.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: no window may ever be shown, whatever the policy says.
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    SystemTrustVerdict verdict;
    verdict.code = static_cast<std::uint32_t>(result);
    const bool tablePresent = verdict.code == kNoSignature && HasCertificateTable(file);
    verdict.state = SystemTrustState(verdict.code, tablePresent);
    if (verdict.state != SignatureState::Valid) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(verdict.code));
        const std::string text = SystemText(verdict.code);
        verdict.reason =
            "the system says: " + (text.empty() ? std::string("error") : text) + " (" + hex + ")";
    }
    return verdict;
}

#else

std::optional<SystemTrustVerdict> SystemTrustOf(const std::filesystem::path&) {
    return std::nullopt;
}

#endif

} // namespace platform
