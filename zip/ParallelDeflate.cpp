#include "zip/ParallelDeflate.h"

#include "platform/PlatformError.h"
#include "zip/DeflateJoin.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zip::detail {

namespace {

struct Block {
    std::vector<unsigned char> in;
    std::size_t inSize = 0;
    bool last = false;

    std::vector<unsigned char> out;
    std::size_t outSize = 0;
    std::uint32_t crc = 0;
    bool done = false;
    std::exception_ptr error;
};

// What the calling thread and the workers share; everything in it is guarded by `lock`.
struct Shared {
    std::mutex lock;
    std::condition_variable work;     // a block was queued, or stop was set
    std::condition_variable finished; // a block is done
    std::deque<Block*> queue;
    bool stop = false;
};

class BlockDeflater final {
  public:
    BlockDeflater(int level, const std::string& label)
        : m_compressor(libdeflate_alloc_compressor(level)) {
        if (!m_compressor)
            throw platform::PlatformError("Cannot compress " + label + ": out of memory");
    }
    ~BlockDeflater() { libdeflate_free_compressor(m_compressor); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    void Compress(Block& b, const std::string& label) {
        b.crc = libdeflate_crc32(0, b.in.data(), b.inSize);
        const std::size_t want =
            libdeflate_deflate_compress_bound(m_compressor, b.inSize) + kSyncFlushSlack;
        if (b.out.size() < want)
            b.out.resize(want);
        // The bound is enough for any input, so nothing here means the compressor failed.
        const std::size_t size = libdeflate_deflate_compress(
            m_compressor, b.in.data(), b.inSize, b.out.data(), b.out.size() - kSyncFlushSlack);
        if (size == 0)
            throw platform::PlatformError("Cannot compress " + label + ": libdeflate failed");
        b.outSize = size;
        if (b.last)
            return;
        // Every block but the last is made one that the next block's stream can follow.
        const std::optional<std::size_t> joined = EndWithSyncFlush(b.out.data(), size);
        if (!joined)
            throw platform::PlatformError("Cannot compress " + label +
                                          ": libdeflate made a stream that cannot be read back");
        b.outSize = *joined;
    }

  private:
    libdeflate_compressor* m_compressor;
};

void Work(Shared& s, int level, const std::string& label) {
    std::unique_ptr<BlockDeflater> deflater;
    std::exception_ptr setupError;
    try {
        deflater = std::make_unique<BlockDeflater>(level, label);
    } catch (...) {
        // Reported through the first block this worker takes.
        setupError = std::current_exception();
    }
    for (;;) {
        Block* b = nullptr;
        {
            std::unique_lock<std::mutex> l(s.lock);
            s.work.wait(l, [&] { return s.stop || !s.queue.empty(); });
            if (s.stop)
                return;
            b = s.queue.front();
            s.queue.pop_front();
        }
        std::exception_ptr error = setupError;
        if (!error) {
            try {
                deflater->Compress(*b, label);
            } catch (...) {
                error = std::current_exception();
            }
        }
        {
            const std::lock_guard<std::mutex> l(s.lock);
            b->error = error;
            b->done = true;
        }
        s.finished.notify_all();
    }
}

// Stops and joins the workers however Run ends; blocks still queued are dropped.
class Workers final {
  public:
    explicit Workers(Shared& s) : m_shared(s) {}
    ~Workers() {
        {
            const std::lock_guard<std::mutex> l(m_shared.lock);
            m_shared.stop = true;
        }
        m_shared.work.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void Start(unsigned count, int level, const std::string& label) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                m_threads.emplace_back(Work, std::ref(m_shared), level, std::cref(label));
            } catch (const std::system_error& e) {
                // Fewer threads only make it slower; none at all would make it hang.
                if (m_threads.empty())
                    throw platform::PlatformError("Cannot compress " + label +
                                                  ": cannot start a thread: " + e.what());
                break;
            }
        }
    }

  private:
    Shared& m_shared;
    std::vector<std::thread> m_threads;
};

std::size_t ReadFull(const ParallelDeflate::Reader& read, unsigned char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = read(buffer + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace

ParallelDeflate::ParallelDeflate(int level, unsigned threads, std::size_t blockSize,
                                 std::string label)
    : m_level(level), m_threads(std::max(threads, 1u)),
      m_blockSize(std::max(blockSize, kMinBlockSize)), m_label(std::move(label)) {}

ParallelDeflate::Result ParallelDeflate::Run(const Reader& read, const Writer& write,
                                             const Pulse& pulse) const {
    Shared shared;
    std::vector<std::unique_ptr<Block>> blocks;
    // Declared last, so that the workers are joined before anything they touch goes away.
    Workers workers(shared);
    workers.Start(m_threads, m_level, m_label);

    // Two blocks per thread: one being compressed, one read and waiting, so that no worker
    // idles while the calling thread writes out the oldest block.
    const std::size_t inFlightMax = 2 * static_cast<std::size_t>(m_threads);
    std::vector<Block*> spare;
    std::deque<Block*> inFlight;
    Result result;
    std::uint64_t written = 0;
    bool lastQueued = false;

    for (;;) {
        while (!lastQueued && inFlight.size() < inFlightMax) {
            Block* b = nullptr;
            if (spare.empty()) {
                blocks.push_back(std::make_unique<Block>());
                b = blocks.back().get();
                b->in.resize(m_blockSize);
            } else {
                b = spare.back();
                spare.pop_back();
            }
            b->inSize = ReadFull(read, b->in.data(), m_blockSize);
            // A short block is the last one. A full one may be followed by nothing, and then an
            // empty last block ends the stream (two bytes): the end cannot be known before
            // the next read, and holding back a block until then would stall a worker.
            b->last = b->inSize < m_blockSize;
            b->done = false;
            b->error = nullptr;
            result.size += b->inSize;
            lastQueued = b->last;
            {
                const std::lock_guard<std::mutex> l(shared.lock);
                shared.queue.push_back(b);
            }
            shared.work.notify_one();
            inFlight.push_back(b);
        }
        if (inFlight.empty())
            break;

        Block* head = inFlight.front();
        {
            std::unique_lock<std::mutex> l(shared.lock);
            while (!shared.finished.wait_for(l, std::chrono::milliseconds(kPulseMs),
                                             [&] { return head->done; })) {
                l.unlock();
                pulse(written);
                l.lock();
            }
        }
        if (head->error)
            std::rethrow_exception(head->error);
        write(head->out.data(), head->outSize);
        result.crc = static_cast<std::uint32_t>(
            crc32_combine(result.crc, head->crc, static_cast<z_off_t>(head->inSize)));
        written += head->inSize;
        inFlight.pop_front();
        spare.push_back(head);
        pulse(written);
    }
    return result;
}

} // namespace zip::detail
