/*
 * Gives the signature interface fixed answers. Both readers return a report whose state is
 * Unsigned, and both trust-store loaders set the error text and return a null pointer. The summary
 * is only the state's text from SignatureStateText.
 */
#include "Authenticode.h"

// Placeholder while the reader is written: every file reads as unsigned.
namespace platform {

struct TrustStore::Roots {};

TrustStore::TrustStore(std::unique_ptr<Roots> roots) : m_roots(std::move(roots)) {}
TrustStore::~TrustStore() = default;

std::shared_ptr<const TrustStore> TrustStore::FromPemFile(const std::filesystem::path&,
                                                          std::string& error) {
    error = "not built yet";
    return nullptr;
}
std::shared_ptr<const TrustStore> TrustStore::FromPemText(const std::string&, std::string& error) {
    error = "not built yet";
    return nullptr;
}

const char* SignatureStateText(SignatureState state) {
    switch (state) {
    case SignatureState::Unsigned:
        return "unsigned";
    case SignatureState::Valid:
        return "valid";
    case SignatureState::TrustNotChecked:
        return "integrity checked, trust not checked";
    case SignatureState::Altered:
        return "altered since signing";
    case SignatureState::Broken:
        return "signature broken";
    case SignatureState::Untrusted:
        return "untrusted chain";
    case SignatureState::Expired:
        return "certificate expired";
    case SignatureState::Unreadable:
        return "unreadable";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // then reads like Unreadable.
    return "unreadable";
}

// Only Valid is accepted. TrustNotChecked, where integrity held but trust was not checked, is
// refused like the failing states.
bool SignatureAccepted(SignatureState state) {
    return state == SignatureState::Valid;
}

SignatureReport ReadSignature(std::span<const std::uint8_t>, const SignatureCheckOptions&) {
    SignatureReport r;
    r.state = SignatureState::Unsigned;
    return r;
}
SignatureReport ReadSignatureFile(const std::filesystem::path&, const SignatureCheckOptions&) {
    SignatureReport r;
    r.state = SignatureState::Unsigned;
    return r;
}
std::string SignatureSummary(const SignatureReport& report) {
    return SignatureStateText(report.state);
}

} // namespace platform
