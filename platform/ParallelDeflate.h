#pragma once
// One raw Deflate stream made on several threads, as pigz makes it: the input is cut into
// blocks, each block is compressed on its own with the 32 KiB of input before it as
// dictionary and ended on a byte boundary, and the blocks' outputs, joined in order, are one
// ordinary stream that any inflater reads. The CRC-32 of each block is computed beside it and
// the pieces combined.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::zipdetail {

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
    // Deflate's window: the dictionary each block is primed with.
    static constexpr std::size_t kWindow = 32 * 1024;

    // level is zlib's 1..9; threads >= 1; blockSize >= kWindow. `label` names the input in
    // messages.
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

} // namespace platform::zipdetail
