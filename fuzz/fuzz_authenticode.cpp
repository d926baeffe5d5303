// The signature reader on bytes in memory: any input gives a state with its reason, never a
// read outside the span, and never "valid" without a trust store to build a chain to.
#include "pe/Authenticode.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pe::SignatureCheckOptions options;
    options.systemTrust = false;
    options.now = 1767225600; // 2026-01-01: the same verdicts on every day
    const pe::SignatureReport r = pe::ReadSignature({data, size}, options);
    if (r.state == pe::SignatureState::Valid)
        std::abort();
    const bool none =
        r.state == pe::SignatureState::Unsigned || r.state == pe::SignatureState::Unreadable;
    if (none != r.signatures.empty() && r.state != pe::SignatureState::Broken)
        std::abort();
    if (!none && r.state != pe::SignatureState::TrustNotChecked && r.reason.empty())
        std::abort(); // every state short of sound says why
    (void)pe::SignatureSummary(r);
    return 0;
}
