#include "platform/ParallelDeflate.h"

#include "platform/PlatformError.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::zipdetail {

namespace {

struct Block {
    std::vector<unsigned char> in;
    std::size_t inSize = 0;
    // The input just before this block, up to a window of it.
    std::vector<unsigned char> dict;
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

class RawDeflater final {
public:
    RawDeflater(int level, const std::string& label) {
        // The same settings as the single-thread path, so that the blocks match what it
        // would have made and the sizes stay within a few bytes per block of it.
        if (deflateInit2(&m_z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw PlatformError("Cannot compress " + label + ": out of memory");
    }
    ~RawDeflater() { deflateEnd(&m_z); }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    void Compress(Block& b, const std::string& label) {
        const auto fail = [&] {
            throw PlatformError("Cannot compress " + label + ": zlib failed");
        };
        if (deflateReset(&m_z) != Z_OK)
            fail();
        if (!b.dict.empty() &&
            deflateSetDictionary(&m_z, b.dict.data(), static_cast<uInt>(b.dict.size())) != Z_OK)
            fail();
        b.crc = static_cast<std::uint32_t>(crc32_z(0, b.in.data(), b.inSize));
        // The bound covers the whole block; the sync flush's empty stored block comes on top.
        const std::size_t want = deflateBound(&m_z, static_cast<uLong>(b.inSize)) + 16;
        if (b.out.size() < want)
            b.out.resize(want);
        m_z.next_in = b.in.data();
        m_z.avail_in = static_cast<uInt>(b.inSize);
        m_z.next_out = b.out.data();
        m_z.avail_out = static_cast<uInt>(b.out.size());
        // Every block but the last ends with a sync flush: its final bits are padded to a
        // byte with an empty stored block, none of its Deflate blocks is marked final, and the
        // next block's output can follow it directly.
        const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int rc = deflate(&m_z, flush);
            if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && m_z.avail_out != 0))
                break;
            // With room left for output, anything but the end means zlib cannot go on.
            if (rc == Z_STREAM_ERROR || m_z.avail_out != 0)
                fail();
            if (m_z.avail_out == 0) {
                const std::size_t used = b.out.size();
                b.out.resize(used * 2);
                m_z.next_out = b.out.data() + used;
                m_z.avail_out = static_cast<uInt>(b.out.size() - used);
            }
        }
        b.outSize = b.out.size() - m_z.avail_out;
    }

private:
    z_stream m_z{};
};

void Work(Shared& s, int level, const std::string& label) {
    std::unique_ptr<RawDeflater> deflater;
    std::exception_ptr setupError;
    try {
        deflater = std::make_unique<RawDeflater>(level, label);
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
                    throw PlatformError("Cannot compress " + label +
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

// Keeps the last window of input seen so far, for the next block's dictionary.
void CarryWindow(std::vector<unsigned char>& window, const unsigned char* data, std::size_t size) {
    const std::size_t w = ParallelDeflate::kWindow;
    if (size >= w) {
        window.assign(data + size - w, data + size);
        return;
    }
    window.insert(window.end(), data, data + size);
    if (window.size() > w)
        window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(w));
}

} // namespace

ParallelDeflate::ParallelDeflate(int level, unsigned threads, std::size_t blockSize,
                                 std::string label)
    : m_level(level), m_threads(std::max(threads, 1u)), m_blockSize(std::max(blockSize, kWindow)),
      m_label(std::move(label)) {}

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
    std::vector<unsigned char> window;
    window.reserve(kWindow);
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
            b->dict = window;
            b->done = false;
            b->error = nullptr;
            CarryWindow(window, b->in.data(), b->inSize);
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

} // namespace platform::zipdetail
