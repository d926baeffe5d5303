// The walk that finds where a Deflate stream ends, on any bytes: it must stay within them,
// and wherever zlib reads a whole stream, the walk must find its end in the same byte. When
// it finds one, the stream joined with another through a sync flush must read as both.
#include "zip/DeflateJoin.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes zlib consumes up to the end of the stream's final block, and what it made; -1
// when zlib does not read a whole stream there.
long long ZlibEnd(const unsigned char* data, std::size_t size, std::string* made) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        std::abort();
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    unsigned char out[16384];
    int rc = Z_OK;
    std::size_t total = 0;
    do {
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t n = sizeof out - z.avail_out;
        total += n;
        if (made)
            made->append(reinterpret_cast<char*>(out), n);
    } while (rc == Z_OK && total < (1u << 24));
    const long long end = rc == Z_STREAM_END ? static_cast<long long>(size - z.avail_in) : -1;
    inflateEnd(&z);
    return end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's size, so any read past it is caught.
    const auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
    if (size)
        std::memcpy(copy.get(), data, size);
    const auto end = zip::detail::FindDeflateEnd(copy.get(), size);
    std::string made;
    const long long zlibEnd = ZlibEnd(copy.get(), size, &made);
    if (zlibEnd >= 0 && (!end || static_cast<long long>((end->endBit + 7) / 8) != zlibEnd))
        std::abort(); // zlib read a whole stream that the walk does not end where zlib does
    if (!end || zlibEnd < 0)
        return 0;

    // Joined: the stream up to its end, made non-final, then a stored "ok" as the final block.
    const auto streamSize = static_cast<std::size_t>(zlibEnd);
    std::vector<unsigned char> joined(copy.get(), copy.get() + streamSize);
    joined.resize(streamSize + zip::detail::kSyncFlushSlack);
    const auto n = zip::detail::EndWithSyncFlush(joined.data(), streamSize);
    if (!n)
        std::abort();
    joined.resize(*n);
    const unsigned char tail[] = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'o', 'k'};
    joined.insert(joined.end(), std::begin(tail), std::end(tail));
    std::string both;
    if (ZlibEnd(joined.data(), joined.size(), &both) != static_cast<long long>(joined.size()) ||
        both != made + "ok")
        std::abort();
    return 0;
}
