#pragma once
// Inflates one ZIP entry's Deflate data, as fast as its shape allows, with the same checks and
// reasons whichever way it goes:
//   - whole: an entry of up to 1 MiB is read and inflated in one call by libdeflate;
//   - by pieces: a larger entry packed by this tool is a row of blocks that refer to nothing
//     before them, each ended by an empty stored block on a byte boundary (00 00 FF FF). Each
//     such piece is found by that marker, made a stream of its own by an empty final stored
//     block put after it, and inflated whole by libdeflate; memory stays at a few MiB;
//   - streamed: through zlib, in 1 MiB buffers. Whatever the faster ways do not take as it
//     stands (another packer's stream, damage, sizes that lie) goes this way from where they
//     stopped, primed with the last 32 KiB written, and zlib tells exactly what is wrong.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zip::detail {

struct InflateLimits {
    // Entries whose sizes, compressed and not, are both up to this are inflated whole. Larger
    // ones by pieces, which are as fast and touch only what one piece needs: a whole 10 MiB
    // entry would hold twice its size.
    std::uint64_t wholeMax = 1ULL << 20;
    // A piece must be found within this much compressed data.
    std::size_t pieceWindow = 4 << 20;
    // And it may make at most this much.
    std::size_t pieceOutMax = 8 << 20;
};

// Bytes made each way since the program started, for tests and benchmarks to see which way
// an entry went.
struct InflateCounts {
    std::uint64_t whole = 0;
    std::uint64_t pieces = 0;
    std::uint64_t streamed = 0;
};

class EntryInflater final {
  public:
    // Reads exactly `size` bytes at `offset` of the archive, or throws.
    using ReadAt = std::function<void(std::uint64_t offset, void* buffer, std::size_t size)>;
    using Sink = std::function<void(const unsigned char* data, std::size_t size)>;
    // Throws a platform::PlatformError naming the entry, with `why` as the reason.
    using Refuse = std::function<void(const std::string& why)>;

    explicit EntryInflater(std::string label, InflateLimits limits = Limits());
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    struct Result {
        std::uint32_t crc = 0;
        std::uint64_t written = 0;
        bool byPieces = false; // some of it was inflated piece by piece
    };
    // Inflates the entry whose data lies at dataOffset; byPieces = false keeps to the whole
    // and streamed ways. Refuses data that is damaged, ends early, or is longer or shorter
    // than its recorded sizes; a short output is left to the caller to refuse.
    Result Inflate(std::uint64_t dataOffset, std::uint64_t compressedSize, std::uint64_t size,
                   const ReadAt& read, const Sink& sink, const Refuse& refuse,
                   bool byPieces = true);

    static InflateLimits Limits();
    // For tests: other limits for inflaters made from now on.
    static void SetLimits(const InflateLimits& limits);
    static InflateCounts Counts();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zip::detail
