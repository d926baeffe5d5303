#pragma once
// Authenticode signatures of PE files: the certificate table is found and read, the PKCS#7
// signature and its SpcIndirectDataContent are decoded, the image's digest is computed with the
// algorithm the signature names, the signer's signature is checked and the chain is built to a
// trust store. Every length and offset taken from the file is untrusted and bounded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pe {

enum class SignatureState {
    Unsigned,        // no certificate table
    Valid,           // the digest, the signer's signature and the chain hold
    TrustNotChecked, // the digest and the signer's signature hold; no trust store was given
    Altered,         // the image's digest is not the one signed
    Broken,          // the signature cannot be decoded or does not verify
    Untrusted,       // the chain does not end in a root of the trust store
    Expired,         // the signer's certificate is out of its validity and there is no timestamp
    Unreadable,      // the file, its headers or its certificate table cannot be read
};

// "unsigned", "valid", "integrity checked, trust not checked", "altered since signing",
// "signature broken", "untrusted chain", "certificate expired", "unreadable".
const char* SignatureStateText(SignatureState state);
// True only for Valid: a release that must be signed needs a chain to a trusted root, so
// "trust not checked" does not pass either.
bool SignatureAccepted(SignatureState state);

// One signature of the file: the certificate table's first one, then those nested in it, then
// the table's further entries (some EFI images carry several), each followed by its nested ones.
struct SignatureDetails {
    SignatureState state = SignatureState::Unreadable;
    bool nested = false;        // nested in the table entry before it
    std::string reason;         // one line when not valid; empty otherwise
    std::string signer;         // the signer certificate's common name (the whole subject if none)
    std::string issuer;         // its issuer's common name (the whole name if none)
    std::int64_t validFrom = 0; // the signer certificate's validity, Unix seconds (UTC)
    std::int64_t validTo = 0;
    std::optional<std::int64_t> signingTime; // from a countersignature or an RFC 3161 timestamp
    std::string timestamp;                   // "RFC 3161", "countersignature" or empty
    std::string digestAlgorithm;             // "SHA1", "SHA256", ...
    std::string signedDigest; // the image digest the signature carries, lower-case hex
    std::string imageDigest;  // the digest computed over the file, lower-case hex
};

struct SignatureReport {
    SignatureState state = SignatureState::Unreadable; // the outer signature decides
    std::string reason;                                // why not valid, one line
    std::vector<SignatureDetails> signatures;          // empty when unsigned or unreadable
};

// The roots a chain must end in: a PEM bundle of certificates, read once and shared.
class TrustStore {
  public:
    // Null and an error text when the bundle cannot be read or holds no certificate.
    static std::shared_ptr<const TrustStore> FromPemFile(const std::filesystem::path& bundle,
                                                         std::string& error);
    static std::shared_ptr<const TrustStore> FromPemText(const std::string& pem,
                                                         std::string& error);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    struct Roots; // OpenSSL's store, kept out of this header
    const Roots& roots() const { return *m_roots; }

  private:
    explicit TrustStore(std::unique_ptr<Roots> roots);
    std::unique_ptr<Roots> m_roots;
};

struct SignatureCheckOptions {
    // The roots a chain must end in; none: the chain is not built and a sound signature
    // answers TrustNotChecked. On Windows the system decides trust (WinVerifyTrust) and this is
    // not used unless systemTrust is false.
    std::shared_ptr<const TrustStore> trust;
    // The time certificates are judged at when the signature has no timestamp; now when empty.
    std::optional<std::int64_t> now;
    // Windows only: let WinVerifyTrust decide trust for a file on disk.
    bool systemTrust = true;
};

// Reads and checks the signature of a PE image held in memory. Malformed input yields a state
// with its reason, never a crash or a read past the span.
SignatureReport ReadSignature(std::span<const std::uint8_t> image,
                              const SignatureCheckOptions& options = {});

// The same for a file on disk, which is read once, front to back, in bounded pieces.
SignatureReport ReadSignatureFile(const std::filesystem::path& file,
                                  const SignatureCheckOptions& options = {});

// One line for a person: "valid: <signer> (issued by <issuer>), signed <time>", or the state
// and its reason.
std::string SignatureSummary(const SignatureReport& report);

} // namespace pe
