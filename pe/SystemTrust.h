#pragma once
// Windows' own judgement of a program file's Authenticode signature. The signature reader asks
// it once its own integrity checks hold, so that trust on Windows follows the machine's root
// store and policy (roots pushed by the domain, distrusted certificates) rather than a bundle.
#include "pe/Authenticode.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pe {

struct SystemTrustVerdict {
    SignatureState state = SignatureState::Unreadable;
    std::uint32_t code = 0; // WinVerifyTrust's result (an HRESULT), 0 when valid
    std::string reason;     // one line, empty when valid: "the system says: <text> (0x800B0109)"
};

// What Windows says of the file's Authenticode signature: WinVerifyTrust with
// WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI, and no revocation check or other retrieval over the
// network. Empty off Windows, and under Wine: its WinVerifyTrust builds the chain but answers 0
// for a root it does not hold and for an expired certificate alike (measured with Wine 8.0), so
// there the reader's own chain check against the configured bundle decides.
std::optional<SystemTrustVerdict> SystemTrustOf(const std::filesystem::path& file);

// WinVerifyTrust's answer itself, Wine's included (what the tests measure). Empty off Windows.
std::optional<SystemTrustVerdict> WinVerifyTrustOf(const std::filesystem::path& file);

// True when the Windows program runs under Wine (its ntdll exports wine_get_version).
bool RunningUnderWine();

// The state a WinVerifyTrust result stands for. TRUST_E_NOSIGNATURE is also what Windows answers
// for a certificate table it cannot make sense of, so whether the file carries one decides
// between Unsigned and Broken. A file that cannot be read is Unreadable; results with no closer
// meaning read as an untrusted chain.
SignatureState SystemTrustState(std::uint32_t code, bool certificateTablePresent);

} // namespace pe
