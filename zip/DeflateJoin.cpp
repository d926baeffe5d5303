#include "zip/DeflateJoin.h"

#include <array>
#include <bit>
#include <cstring>

namespace zip::detail {

namespace {

// Bits are taken least significant first (RFC 1951, 3.1.1). The buffer is refilled eight bytes
// at a time while they are there; past the end it is filled with zeros, which are counted, so
// a stream that runs over its end is recognised by its position.
static_assert(std::endian::native == std::endian::little, "the bit reader loads words as they lie");

class BitReader final {
  public:
    BitReader(const unsigned char* data, std::size_t size)
        : m_start(data), m_next(data), m_end(data + size) {}

    // Leaves at least 56 bits in the buffer.
    void Refill() {
        if (m_end - m_next >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, m_next, sizeof word); // little-endian: the first byte lowest
            // Bits of a byte only partly taken in come in again next time at the same place.
            m_buffer |= word << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            std::uint64_t byte = 0;
            if (m_next < m_end)
                byte = *m_next++;
            else
                ++m_overrun;
            m_buffer |= byte << m_count;
            m_count += 8;
        }
    }
    std::uint32_t Peek(unsigned bits) const {
        return static_cast<std::uint32_t>(m_buffer & ((std::uint64_t{1} << bits) - 1));
    }
    // Callers take at most what the last Refill left (56 bits).
    void Drop(unsigned bits) {
        m_buffer >>= bits;
        m_count -= bits;
    }
    std::uint32_t Take(unsigned bits) {
        const std::uint32_t v = Peek(bits);
        Drop(bits);
        return v;
    }
    std::uint64_t Position() const {
        return (static_cast<std::uint64_t>(m_next - m_start) + m_overrun) * 8 - m_count;
    }
    bool PastEnd() const {
        return m_overrun != 0 && Position() > static_cast<std::uint64_t>(m_end - m_start) * 8;
    }
    // Continues at a whole byte (a stored block's data).
    bool SeekByte(std::uint64_t byte) {
        if (byte > static_cast<std::uint64_t>(m_end - m_start))
            return false;
        m_next = m_start + byte;
        m_buffer = 0;
        m_count = 0;
        m_overrun = 0;
        return true;
    }

  private:
    const unsigned char* m_start;
    const unsigned char* m_next;
    const unsigned char* m_end;
    std::uint64_t m_buffer = 0;
    unsigned m_count = 0;
    std::uint64_t m_overrun = 0;
};

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kTableBits = 11;
constexpr unsigned kLitLenCodes = 288;
constexpr unsigned kDistCodes = 32;

constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What one symbol asks of the walker: how many bits it takes, its own code and extra bits
// together, and what follows it.
enum Kind : std::uint16_t { kLiteral = 0, kLength = 1, kEndOfBlock = 2, kSlow = 3 };
constexpr std::uint16_t Entry(unsigned bits, Kind kind) {
    return static_cast<std::uint16_t>(bits | (kind << 5));
}
constexpr unsigned EntryBits(std::uint16_t e) {
    return e & 31u;
}
constexpr Kind EntryKind(std::uint16_t e) {
    return static_cast<Kind>(e >> 5);
}

// A canonical Huffman code: a table for codes of up to kTableBits bits, and the counts and
// sorted symbols to decode longer ones a bit at a time.
struct Code {
    std::array<std::uint16_t, 1u << kTableBits> table{};
    std::array<std::uint16_t, kMaxCodeLength + 1> count{};
    std::array<std::uint16_t, kLitLenCodes> symbol{};
};

using SymbolEntry = std::uint16_t (*)(unsigned symbol, unsigned length);

std::uint16_t LitLenEntry(unsigned symbol, unsigned length) {
    if (symbol < 256)
        return Entry(length, kLiteral);
    if (symbol == 256)
        return Entry(length, kEndOfBlock);
    if (symbol - 257 < kLengthExtra.size())
        return Entry(length + kLengthExtra[symbol - 257], kLength);
    return Entry(0, kSlow); // 286 and 287 never occur in valid data
}

std::uint16_t DistEntry(unsigned symbol, unsigned length) {
    if (symbol < kDistExtra.size())
        return Entry(length + kDistExtra[symbol], kLiteral);
    return Entry(0, kSlow);
}

std::uint16_t PrecodeEntry(unsigned symbol, unsigned length) {
    return static_cast<std::uint16_t>(length | (symbol << 5));
}

// False when the lengths over-subscribe the code. An incomplete code is allowed, as zlib
// allows it; its missing codes fail when they are met.
bool Build(Code& c, const std::uint8_t* lengths, unsigned n, SymbolEntry entry) {
    c.count.fill(0);
    for (unsigned s = 0; s < n; ++s)
        ++c.count[lengths[s]];
    c.count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - c.count[len];
        if (left < 0)
            return false;
    }
    std::array<std::uint16_t, kMaxCodeLength + 2> offset{};
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        offset[len + 1] = static_cast<std::uint16_t>(offset[len] + c.count[len]);
        code = (code + c.count[len - 1]) << 1;
        next[len] = code;
    }
    c.table.fill(Entry(0, kSlow));
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0)
            continue;
        c.symbol[offset[len]++] = static_cast<std::uint16_t>(s);
        if (len > kTableBits) {
            ++next[len];
            continue;
        }
        std::uint32_t reversed = 0;
        for (std::uint32_t v = next[len]++, i = 0; i < len; ++i, v >>= 1)
            reversed = (reversed << 1) | (v & 1);
        const std::uint16_t e = entry(s, len);
        for (std::uint32_t i = reversed; i < c.table.size(); i += 1u << len)
            c.table[i] = e;
    }
    return true;
}

// A code longer than the table, a bit at a time, as the canonical code's definition has it.
// Returns the symbol and its length, or -1 for a code that does not exist.
int DecodeSlow(const Code& c, BitReader& in, unsigned& length) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code |= static_cast<int>((in.Peek(len) >> (len - 1)) & 1);
        const int count = c.count[len];
        if (code - count < first) {
            length = len;
            return c.symbol[static_cast<std::size_t>(index + (code - first))];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// One symbol's entry, decoding long codes through the slow way.
std::uint16_t Next(const Code& c, BitReader& in, SymbolEntry entry) {
    const std::uint16_t e = c.table[in.Peek(kTableBits)];
    if (EntryKind(e) != kSlow)
        return e;
    unsigned length = 0;
    const int symbol = DecodeSlow(c, in, length);
    if (symbol < 0)
        return Entry(0, kSlow);
    return entry(static_cast<unsigned>(symbol), length);
}

struct Codes {
    Code litlen;
    Code dist;
};

const Codes& FixedCodes() {
    static const Codes codes = [] {
        Codes c;
        std::array<std::uint8_t, kLitLenCodes> l{};
        for (unsigned s = 0; s < kLitLenCodes; ++s)
            l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        Build(c.litlen, l.data(), kLitLenCodes, LitLenEntry);
        std::array<std::uint8_t, kDistCodes> d{};
        d.fill(5);
        Build(c.dist, d.data(), kDistCodes, DistEntry);
        return c;
    }();
    return codes;
}

// RFC 1951, 3.2.7.
bool ReadDynamicCodes(BitReader& in, Codes& c) {
    in.Refill();
    const unsigned nlen = in.Take(5) + 257;
    const unsigned ndist = in.Take(5) + 1;
    const unsigned ncode = in.Take(4) + 4;
    if (nlen > 286 || ndist > 30)
        return false;
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> preLengths{};
    for (unsigned i = 0; i < ncode; ++i) {
        if (i % 10 == 0)
            in.Refill(); // up to 19 lengths of 3 bits: more than one refill holds
        preLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
    }
    Code pre;
    if (!Build(pre, preLengths.data(), 19, PrecodeEntry))
        return false;

    std::array<std::uint8_t, kLitLenCodes + kDistCodes> lengths{};
    unsigned i = 0;
    while (i < nlen + ndist) {
        in.Refill();
        // The precode's codes are at most 7 bits, all within the table.
        const std::uint16_t e = pre.table[in.Peek(kTableBits)];
        const unsigned len = e & 31u;
        if (len == 0)
            return false;
        in.Drop(len);
        const unsigned symbol = e >> 5;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + in.Take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.Take(3);
        } else {
            repeat = 11 + in.Take(7);
        }
        if (i + repeat > nlen + ndist)
            return false;
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    if (lengths[256] == 0)
        return false; // no end-of-block code
    return Build(c.litlen, lengths.data(), nlen, LitLenEntry) &&
           Build(c.dist, lengths.data() + nlen, ndist, DistEntry);
}

// Walks one Huffman-coded block's symbols up to its end-of-block code. The reader is worked on
// as a local copy: the bytes it reads could alias it, which would keep it out of registers.
bool SkipSymbolsOn(BitReader& in, const Codes& c) {
    for (;;) {
        // Past the end the reader gives zeros, which may well decode as literals for ever.
        if (in.PastEnd())
            return false;
        in.Refill();
        // Literals found in the table take at most kTableBits each: three of them and then a
        // length's 20 bits fit in one refill's 56.
        std::uint16_t e = c.litlen.table[in.Peek(kTableBits)];
        if (EntryKind(e) == kLiteral) {
            in.Drop(EntryBits(e));
            e = c.litlen.table[in.Peek(kTableBits)];
            if (EntryKind(e) == kLiteral) {
                in.Drop(EntryBits(e));
                e = c.litlen.table[in.Peek(kTableBits)];
                if (EntryKind(e) == kLiteral) {
                    in.Drop(EntryBits(e));
                    continue;
                }
            }
        }
        if (EntryKind(e) == kSlow) {
            e = Next(c.litlen, in, LitLenEntry);
            if (EntryKind(e) == kSlow)
                return false;
        }
        const unsigned bits = EntryBits(e);
        switch (EntryKind(e)) {
        case kLiteral:
            in.Drop(bits);
            break;
        case kEndOfBlock:
            in.Drop(bits);
            return !in.PastEnd();
        case kLength: {
            // Up to 20 bits here and 28 for the distance: refill in between.
            in.Drop(bits);
            in.Refill();
            const std::uint16_t d = Next(c.dist, in, DistEntry);
            if (EntryKind(d) == kSlow)
                return false;
            in.Drop(EntryBits(d));
            break;
        }
        case kSlow:
            return false;
        }
    }
}

bool SkipSymbols(BitReader& reader, const Codes& c) {
    BitReader in = reader;
    const bool ok = SkipSymbolsOn(in, c);
    reader = in;
    return ok;
}

} // namespace

std::optional<DeflateEnd> FindDeflateEnd(const unsigned char* data, std::size_t size) {
    BitReader in(data, size);
    Codes dynamic;
    for (;;) {
        const std::uint64_t header = in.Position();
        in.Refill();
        const bool final = in.Take(1) != 0;
        const unsigned type = in.Take(2);
        bool ok = false;
        if (type == 0) {
            // Stored: LEN and NLEN from the next whole byte, then LEN bytes as they are.
            const std::uint64_t byte = (in.Position() + 7) / 8;
            ok = in.SeekByte(byte);
            if (ok) {
                in.Refill();
                const std::uint32_t len = in.Take(16);
                const std::uint32_t nlen = in.Take(16);
                ok = len == (~nlen & 0xFFFFu) && in.SeekByte(byte + 4 + len);
            }
        } else if (type == 1) {
            ok = SkipSymbols(in, FixedCodes());
        } else if (type == 2) {
            ok = ReadDynamicCodes(in, dynamic) && SkipSymbols(in, dynamic);
        }
        if (!ok || in.PastEnd())
            return std::nullopt;
        if (final)
            return DeflateEnd{header, in.Position()};
    }
}

std::optional<std::size_t> EndWithSyncFlush(unsigned char* data, std::size_t size) {
    const std::optional<DeflateEnd> end = FindDeflateEnd(data, size);
    if (!end)
        return std::nullopt;
    data[end->finalHeaderBit / 8] &= static_cast<unsigned char>(~(1u << (end->finalHeaderBit % 8)));
    // The stored block's three header bits (zeros) go right after the end; whatever of them
    // does not fit in the last byte spills into one more zero byte. Then come LEN and NLEN.
    std::size_t n = static_cast<std::size_t>(end->endBit / 8);
    const unsigned used = static_cast<unsigned>(end->endBit % 8);
    if (used != 0) {
        data[n] &= static_cast<unsigned char>((1u << used) - 1);
        ++n;
    }
    if (used == 0 || used > 5)
        data[n++] = 0;
    static constexpr unsigned char kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + n, kEmptyStored, sizeof kEmptyStored);
    return n + sizeof kEmptyStored;
}

} // namespace zip::detail
