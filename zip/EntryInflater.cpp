#include "zip/EntryInflater.h"

#include "platform/PlatformError.h"
#include "zip/ZipSupport.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace zip::detail {

namespace {

constexpr std::size_t kStreamBuffer = 1 << 20;
// Deflate's window: how far back a stream continued by zlib may refer.
constexpr std::size_t kWindow = 32 * 1024;
// The empty stored block that ends each piece, as it lies on its byte boundary.
constexpr unsigned char kPieceEnd[4] = {0x00, 0x00, 0xFF, 0xFF};
// An empty stored block marked final: put after a piece, it makes the piece a whole stream.
constexpr unsigned char kFinalEmptyBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

std::mutex g_limitsLock;
InflateLimits g_limits;
std::atomic<std::uint64_t> g_whole{0};
std::atomic<std::uint64_t> g_pieces{0};
std::atomic<std::uint64_t> g_streamed{0};

// A buffer that keeps its room from one use to the next and does not clear what it hands out
// (it is written over at once).
class RawBuffer final {
  public:
    unsigned char* Get(std::size_t size) {
        if (size > m_capacity || !m_data) {
            m_data.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
            m_capacity = size;
        }
        return m_data.get();
    }

  private:
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_capacity = 0;
};

class ZlibInflater final {
  public:
    explicit ZlibInflater(const std::string& label) {
        if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK)
            throw platform::PlatformError("Cannot extract " + label + ": out of memory");
    }
    ~ZlibInflater() { inflateEnd(&m_z); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    z_stream& z() { return m_z; }

  private:
    z_stream m_z{};
};

} // namespace

struct EntryInflater::Impl {
    std::string label;
    InflateLimits limits;
    libdeflate_decompressor* decompressor = nullptr;
    RawBuffer in;
    RawBuffer out;
    std::vector<unsigned char> zin;
    std::vector<unsigned char> zout;

    // Where the entry stands: the next compressed byte, how many are left, what was made.
    struct Run {
        std::uint64_t position = 0;
        std::uint64_t remaining = 0;
        std::uint64_t size = 0;
        const ReadAt* read = nullptr;
        const Sink* sink = nullptr;
        const Refuse* refuse = nullptr;
        Result result;
        std::vector<unsigned char> tail; // the last kWindow bytes made

        void Emit(const unsigned char* data, std::size_t n, bool keepTail) {
            result.crc = Crc32(result.crc, data, n);
            (*sink)(data, n);
            result.written += n;
            if (!keepTail)
                return;
            if (n >= kWindow) {
                tail.assign(data + n - kWindow, data + n);
            } else {
                tail.insert(tail.end(), data, data + n);
                if (tail.size() > kWindow)
                    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kWindow));
            }
        }
        std::size_t RoomLeft(std::size_t cap) const {
            return static_cast<std::size_t>(std::min<std::uint64_t>(cap, size - result.written));
        }
    };

    libdeflate_decompressor* Decompressor() {
        if (!decompressor)
            decompressor = libdeflate_alloc_decompressor();
        if (!decompressor)
            throw platform::PlatformError("Cannot extract " + label + ": out of memory");
        return decompressor;
    }
    // libdeflate on `n` bytes as one stream: true when it ends exactly there and made at most
    // `room` bytes, then in `made`.
    bool WholeStream(const unsigned char* data, std::size_t n, unsigned char* to, std::size_t room,
                     std::size_t& made) {
        std::size_t used = 0;
        made = 0;
        const libdeflate_result rc =
            libdeflate_deflate_decompress_ex(Decompressor(), data, n, to, room, &used, &made);
        return rc == LIBDEFLATE_SUCCESS && used == n;
    }

    bool Whole(Run& r);
    bool Pieces(Run& r);
    void Stream(Run& r);
};

bool EntryInflater::Impl::Whole(Run& r) {
    const auto inSize = static_cast<std::size_t>(r.remaining);
    const auto outSize = static_cast<std::size_t>(r.size);
    unsigned char* data = in.Get(inSize);
    unsigned char* made = out.Get(outSize);
    (*r.read)(r.position, data, inSize);
    std::size_t n = 0;
    if (!WholeStream(data, inSize, made, outSize, n) || n != outSize)
        return false;
    r.Emit(made, n, false);
    r.position += inSize;
    r.remaining = 0;
    g_whole += n;
    return true;
}

bool EntryInflater::Impl::Pieces(Run& r) {
    const std::size_t step = kStreamBuffer;
    // The window, a read's worth beyond it, and room for the final block put after a piece.
    const std::size_t capacity = limits.pieceWindow + step + sizeof kFinalEmptyBlock;
    unsigned char* buffer = in.Get(capacity);
    unsigned char* made = out.Get(limits.pieceOutMax);
    std::size_t begin = 0;    // buffer[begin] is the compressed byte at r.position
    std::size_t end = 0;      // bytes read so far end here
    std::size_t searched = 0; // markers before this were tried
    for (;;) {
        const bool allRead = end - begin == r.remaining;
        const unsigned char* marker = nullptr;
        if (end - searched >= sizeof kPieceEnd) {
            marker = std::search(buffer + searched, buffer + end, std::begin(kPieceEnd),
                                 std::end(kPieceEnd));
            if (marker == buffer + end)
                marker = nullptr;
        }
        if (marker) {
            const auto piece =
                static_cast<std::size_t>(marker + sizeof kPieceEnd - (buffer + begin));
            searched = static_cast<std::size_t>(marker - buffer) + 1;
            // A marker right at the end leaves the stream without a final block: not a piece.
            if (allRead && piece == end - begin)
                continue;
            unsigned char saved[sizeof kFinalEmptyBlock];
            unsigned char* after = buffer + begin + piece;
            std::memcpy(saved, after, sizeof saved);
            std::memcpy(after, kFinalEmptyBlock, sizeof kFinalEmptyBlock);
            std::size_t n = 0;
            const bool whole = WholeStream(buffer + begin, piece + sizeof kFinalEmptyBlock, made,
                                           r.RoomLeft(limits.pieceOutMax), n);
            std::memcpy(after, saved, sizeof saved);
            if (!whole)
                continue; // those bytes lay inside a block, or the piece refers to an earlier one
            r.Emit(made, n, true);
            r.result.byPieces = true;
            g_pieces += n;
            begin += piece;
            r.position += piece;
            r.remaining -= piece;
            searched = begin;
            continue;
        }
        // A marker may lie across the end of what was read.
        searched = std::max(begin, end >= sizeof kPieceEnd - 1 ? end - (sizeof kPieceEnd - 1) : 0);
        if (allRead) {
            // The last piece: all that is left is one stream with its final block.
            std::size_t n = 0;
            const std::size_t left = end - begin;
            if (!WholeStream(buffer + begin, left, made, r.RoomLeft(limits.pieceOutMax), n))
                return false;
            r.Emit(made, n, true);
            r.result.byPieces = true;
            g_pieces += n;
            r.position += left;
            r.remaining = 0;
            return true;
        }
        if (end - begin >= limits.pieceWindow)
            return false; // no piece within the window: not a stream made of pieces
        if (capacity - sizeof kFinalEmptyBlock - end < step) {
            std::memmove(buffer, buffer + begin, end - begin);
            end -= begin;
            searched -= begin;
            begin = 0;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
            {step, r.remaining - (end - begin), capacity - sizeof kFinalEmptyBlock - end}));
        (*r.read)(r.position + (end - begin), buffer + end, n);
        end += n;
    }
}

void EntryInflater::Impl::Stream(Run& r) {
    zin.resize(kStreamBuffer);
    zout.resize(kStreamBuffer);
    ZlibInflater inflater(label);
    z_stream& z = inflater.z();
    // Continuing where the pieces stopped: the data may refer to what was made before.
    if (!r.tail.empty() &&
        inflateSetDictionary(&z, r.tail.data(), static_cast<uInt>(r.tail.size())) != Z_OK)
        throw platform::PlatformError("Cannot extract " + label + ": zlib failed");
    const Refuse& refuse = *r.refuse;
    for (;;) {
        if (z.avail_in == 0 && r.remaining > 0) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(r.remaining, zin.size()));
            (*r.read)(r.position, zin.data(), n);
            r.position += n;
            r.remaining -= n;
            z.next_in = zin.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = zout.data();
        z.avail_out = static_cast<uInt>(zout.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = zout.size() - z.avail_out;
        if (produced > r.size - r.result.written)
            refuse("its data is longer than its recorded size (the archive is damaged)");
        if (produced > 0) {
            r.Emit(zout.data(), produced, false);
            g_streamed += produced;
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && r.remaining == 0)
            refuse("its compressed data ends early (the archive is damaged)");
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            refuse(std::string("its compressed data is damaged (") +
                   (z.msg ? z.msg : "zlib error") + ")");
    }
    if (z.avail_in != 0 || r.remaining != 0)
        refuse("its compressed data is shorter than its recorded size (the archive is damaged)");
}

EntryInflater::EntryInflater(std::string label, InflateLimits limits)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->label = std::move(label);
    m_impl->limits = limits;
}

EntryInflater::~EntryInflater() {
    if (m_impl->decompressor)
        libdeflate_free_decompressor(m_impl->decompressor);
}

EntryInflater::Result EntryInflater::Inflate(std::uint64_t dataOffset, std::uint64_t compressedSize,
                                             std::uint64_t size, const ReadAt& read,
                                             const Sink& sink, const Refuse& refuse,
                                             bool byPieces) {
    Impl::Run r;
    r.position = dataOffset;
    r.remaining = compressedSize;
    r.size = size;
    r.read = &read;
    r.sink = &sink;
    r.refuse = &refuse;
    const InflateLimits& limits = m_impl->limits;
    bool done = false;
    if (size <= limits.wholeMax && compressedSize <= limits.wholeMax)
        done = m_impl->Whole(r);
    else if (byPieces)
        done = m_impl->Pieces(r);
    if (!done)
        m_impl->Stream(r);
    return r.result;
}

InflateLimits EntryInflater::Limits() {
    const std::lock_guard<std::mutex> l(g_limitsLock);
    return g_limits;
}

void EntryInflater::SetLimits(const InflateLimits& limits) {
    const std::lock_guard<std::mutex> l(g_limitsLock);
    g_limits = limits;
}

InflateCounts EntryInflater::Counts() {
    return InflateCounts{g_whole.load(), g_pieces.load(), g_streamed.load()};
}

} // namespace zip::detail
