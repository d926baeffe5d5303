// The version reader of program files, on bytes in memory: any input gives a version or an
// error, never a read outside the span.
#include "pe/PeVersion.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pe::PeVersionResult r = pe::ReadPeVersion({data, size});
    // Exactly one of the two is set: callers show the error only when there is no version.
    if (r.version.has_value() == !r.error.empty())
        std::abort();
    return 0;
}
