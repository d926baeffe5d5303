// Streams compressed on their own, by libdeflate at every kind of level and by zlib with every
// kind of block, joined into one: all but the last ended with a sync flush, the result read by
// zlib as one stream that ends exactly where its bytes do. And a walk over a damaged or cut
// stream finds no end rather than reading past it.
#include "ZipTestSupport.h"

#include "zip/DeflateJoin.h"

#include "TestPaths.h"

#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <vector>

using namespace ziptest;
using zip::detail::EndWithSyncFlush;
using zip::detail::FindDeflateEnd;
using zip::detail::kSyncFlushSlack;

namespace {

using Bytes = std::vector<unsigned char>;
using Compress = std::function<Bytes(const std::string&)>;

Bytes WithLibdeflate(const std::string& in, int level) {
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    Bytes out(libdeflate_deflate_compress_bound(c.get(), in.size()));
    out.resize(libdeflate_deflate_compress(c.get(), in.data(), in.size(), out.data(), out.size()));
    return out;
}

Bytes WithZlib(const std::string& in, int level, int strategy) {
    const std::string out = ZlibDeflate(in, level, strategy);
    return Bytes(out.begin(), out.end());
}

// Inflates a raw stream with zlib; `complete` says whether it ended with its final block at
// exactly its last byte.
std::string Inflate(const Bytes& in, bool& complete) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out;
    Bytes buffer(1 << 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in != 0));
    complete = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

struct Compressor {
    const char* label;
    Compress compress;
    bool storedOnly = false; // every stream ends on a byte boundary
    friend void PrintTo(const Compressor& c, std::ostream* os) { *os << c.label; }
};

class DeflateJoin : public ::testing::TestWithParam<Compressor> {};

TEST_P(DeflateJoin, PiecesJoinIntoOneStreamThatZlibReadsWhole) {
    // Every kind of input in one run: text, incompressible bytes, a long run of one byte,
    // a single byte and nothing, so that stored, fixed and dynamic blocks all end a piece and
    // the end falls on every bit of a byte.
    const std::vector<std::string> pieces = {CompressibleBytes(700 * 1000),
                                             RandomBytes(150 * 1000, 31),
                                             std::string(90 * 1000, 'A'),
                                             "x",
                                             "",
                                             CompressibleBytes(333),
                                             RandomBytes(17, 32),
                                             CompressibleBytes(5000)};
    Bytes joined;
    std::string expected;
    std::set<unsigned> endBits;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        Bytes stream = GetParam().compress(pieces[i]);
        ASSERT_FALSE(stream.empty());
        const auto end = FindDeflateEnd(stream.data(), stream.size());
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ((end->endBit + 7) / 8, stream.size()) << "the stream ends in its last byte";
        endBits.insert(static_cast<unsigned>(end->endBit % 8));
        if (i + 1 < pieces.size()) {
            const std::size_t size = stream.size();
            stream.resize(size + kSyncFlushSlack);
            const auto joinedSize = EndWithSyncFlush(stream.data(), size);
            ASSERT_TRUE(joinedSize.has_value());
            stream.resize(*joinedSize);
            // What zlib's sync flush leaves: an empty stored block on a byte boundary.
            ASSERT_GE(stream.size(), 4u);
            EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
        expected += pieces[i];
    }
    bool complete = false;
    EXPECT_EQ(Inflate(joined, complete), expected);
    EXPECT_TRUE(complete) << "no final block before the last piece, nothing after it";
    if (!GetParam().storedOnly) {
        EXPECT_GE(endBits.size(), 3u) << "the ends fell on too few bit positions to mean much";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Compressors, DeflateJoin,
    ::testing::Values(
        Compressor{"LibdeflateStoredOnly", [](const auto& s) { return WithLibdeflate(s, 0); },
                   true},
        Compressor{"LibdeflateFastest", [](const auto& s) { return WithLibdeflate(s, 1); }},
        Compressor{"LibdeflateDefault", [](const auto& s) { return WithLibdeflate(s, 6); }},
        Compressor{"LibdeflateSmallest", [](const auto& s) { return WithLibdeflate(s, 12); }},
        Compressor{"ZlibDefault", [](const auto& s) { return WithZlib(s, 6, Z_DEFAULT_STRATEGY); }},
        Compressor{"ZlibFixedCodes", [](const auto& s) { return WithZlib(s, 6, Z_FIXED); }},
        Compressor{"ZlibHuffmanOnly", [](const auto& s) { return WithZlib(s, 6, Z_HUFFMAN_ONLY); }},
        Compressor{"ZlibStored", [](const auto& s) { return WithZlib(s, 0, Z_DEFAULT_STRATEGY); },
                   true}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(DeflateJoinDamage, CutOrDamagedStreamsFindNoEndAndStayInBounds) {
    const Bytes whole = WithLibdeflate(CompressibleBytes(40 * 1000) + RandomBytes(3000, 33), 6);
    ASSERT_TRUE(FindDeflateEnd(whole.data(), whole.size()).has_value());
    // Each cut copy lies in a buffer of its own size, so that a read past it shows under
    // the sanitizers.
    for (std::size_t size = 0; size < whole.size(); size += 1 + size / 64) {
        const auto cut = std::make_unique<unsigned char[]>(size + 1);
        std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size), cut.get());
        EXPECT_FALSE(FindDeflateEnd(cut.get(), size).has_value()) << "cut at " << size;
    }
    struct Damage {
        const char* label;
        std::function<void(Bytes&)> apply;
    };
    const std::vector<Damage> damages = {
        {"reserved block type", [](Bytes& b) { b[0] |= 0x06; }},
        {"over-subscribed code lengths",
         [](Bytes& b) { std::fill(b.begin() + 2, b.begin() + 12, 0xFF); }},
        {"stored length and its complement disagree",
         [](Bytes& b) { b = {0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'}; }},
        {"stored length past the end", [](Bytes& b) { b = {0x01, 0xFF, 0x00, 0x00, 0xFF, 'a'}; }},
        {"a non-final empty stored block and nothing after",
         [](Bytes& b) {
             b = {0x00, 0x00, 0x00, 0xFF, 0xFF};
         }},
    };
    for (const Damage& d : damages) {
        Bytes b = whole;
        d.apply(b);
        const auto copy = std::make_unique<unsigned char[]>(b.size());
        std::copy(b.begin(), b.end(), copy.get());
        EXPECT_FALSE(FindDeflateEnd(copy.get(), b.size()).has_value()) << d.label;
    }
}

// Found by fuzzing: a dynamic block's header that declares all 19 code length codes holds
// 57 bits of them, one more than a refill; the walk took them all from one and shifted by a
// negative count (seen by the sanitizers).
TEST(DeflateJoinDamage, AllNineteenCodeLengthCodesReadWithinTheBuffer) {
    const std::string bytes =
        ReadFile(fs::path(CORUPD_TEST_FIXTURES) / "deflate" / "nineteen-code-length-codes.bin");
    ASSERT_EQ(((static_cast<unsigned char>(bytes[1]) >> 5) | (bytes[2] & 1) << 3) + 4, 19)
        << "the fixture's first block declares 19 code length codes";
    const auto copy = std::make_unique<unsigned char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const auto end = FindDeflateEnd(copy.get(), bytes.size());
    if (end) {
        EXPECT_LE(end->endBit, bytes.size() * 8);
    }
}

} // namespace
