#pragma once
// Joining Deflate streams that were compressed on their own into one stream.
//
// A whole-buffer compressor (libdeflate) ends every stream with a block marked final and pads
// the last byte with zeros. To let another stream follow, the final mark is cleared and the
// stream is ended the way zlib's sync flush ends a piece: right after the last block's
// end-of-block code comes an empty stored block (three zero bits, the padding to a byte, then
// 00 00 FF FF). Where that last block and its end lie is found by walking the stream's
// blocks, symbol by symbol, without producing any output.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zip::detail {

struct DeflateEnd {
    std::uint64_t finalHeaderBit = 0; // where the block marked final starts
    std::uint64_t endBit = 0;         // just after that block's end-of-block code
};

// Walks a raw Deflate stream to its final block. Empty when the stream is malformed or ends
// before its final block does. Never reads outside [data, data + size).
std::optional<DeflateEnd> FindDeflateEnd(const unsigned char* data, std::size_t size);

// Bytes EndWithSyncFlush may add at most.
constexpr std::size_t kSyncFlushSlack = 6;

// Turns a complete raw Deflate stream in data[0, size) into one that another stream can
// follow: the final mark cleared, the stream cut after its last block and an empty stored
// block appended. The buffer must have room for size + kSyncFlushSlack bytes. Returns the new
// size, or nothing when the stream is malformed.
std::optional<std::size_t> EndWithSyncFlush(unsigned char* data, std::size_t size);

} // namespace zip::detail
