// The signature reader on bytes in memory: any input gives a state with its reason, never a
// read outside the span, and never "valid" without a trust store to build a chain to.
#include "platform/Authenticode.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::SignatureCheckOptions options;
    options.systemTrust = false;
    options.now = 1767225600; // 2026-01-01: the same verdicts on every day
    const platform::SignatureReport r = platform::ReadSignature({data, size}, options);
    if (r.state == platform::SignatureState::Valid)
        std::abort();
    const bool none = r.state == platform::SignatureState::Unsigned ||
                      r.state == platform::SignatureState::Unreadable;
    if (none != r.signatures.empty() && r.state != platform::SignatureState::Broken)
        std::abort();
    if (!none && r.state != platform::SignatureState::TrustNotChecked && r.reason.empty())
        std::abort(); // every state short of sound says why
    (void)platform::SignatureSummary(r);
    return 0;
}
