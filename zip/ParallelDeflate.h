#pragma once
// One raw Deflate stream made on several threads: the input is cut into blocks, each block is
// compressed on its own by libdeflate and, but for the last, ended on a byte boundary with an
// empty stored block (as a sync flush ends it), and the blocks' outputs, joined in order, are
// one ordinary stream that any inflater reads. A block refers to nothing before it, so the
// stream is the same whatever the number of threads. The CRC-32 of each block is computed
// beside it and the pieces combined.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zip::detail {

class ParallelDeflate final {
  public:
    // Fills the buffer as far as it can; 0 only at the end of the input. Failures throw.
    using Reader = std::function<std::size_t(unsigned char* buffer, std::size_t size)>;
    // Takes the next piece of the stream, in order.
    using Writer = std::function<void(const unsigned char* data, std::size_t size)>;
    // Called on the calling thread after each block is written and, while it waits for the
    // workers, every kPulseMs, with the input bytes written so far.
    using Pulse = std::function<void(std::uint64_t done)>;

    static constexpr int kPulseMs = 50;
    // Smaller blocks would cost more in the matches they cannot reach across their start than
    // they gain in sharing out.
    static constexpr std::size_t kMinBlockSize = 64 * 1024;

    // level is libdeflate's, 1..12 (1..9 compare with zlib's); threads >= 1; blockSize is at
    // least kMinBlockSize. `label` names the input in messages.
    ParallelDeflate(int level, unsigned threads, std::size_t blockSize, std::string label);

    struct Result {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
    };
    // Compresses everything the reader gives. Reading, writing and the pulse happen on the
    // calling thread; only Deflate and CRC-32 run on the workers, which are started here and
    // have all stopped when Run returns or throws. At most 2 blocks per thread are held at
    // once. Anything thrown by the reader, the writer, the pulse or a worker ends the run
    // and is thrown on.
    Result Run(const Reader& read, const Writer& write, const Pulse& pulse) const;

  private:
    int m_level;
    unsigned m_threads;
    std::size_t m_blockSize;
    std::string m_label;
};

} // namespace zip::detail
