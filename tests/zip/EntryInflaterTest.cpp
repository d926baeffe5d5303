// An entry's Deflate data inflated whole, by pieces, or streamed: the same bytes and CRC-32 as
// zlib alone makes of it, or the same refusal, whatever the packer and whatever the damage;
// and the fast ways taken where they apply. (The entry's CRC-32 and size are checked by the
// reader around it.)
#include "ZipTestSupport.h"

#include "platform/PlatformError.h"
#include "zip/EntryInflater.h"
#include "zip/ParallelDeflate.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <algorithm>
#include <functional>
#include <optional>

using namespace ziptest;
using zip::detail::EntryInflater;
using zip::detail::InflateCounts;
using zip::detail::InflateLimits;
using zip::detail::ParallelDeflate;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// As the tool packs: 1 MiB blocks joined into one stream.
std::string PackedByUs(const std::string& bytes) {
    // Hands ParallelDeflate the input from position at onwards and collects what it writes. The
    // reader returns how many bytes it copied, which is 0 once at reaches the end.
    std::size_t at = 0;
    std::string out;
    ParallelDeflate(6, 2, kMiB, "test")
        .Run(
            [&](unsigned char* buffer, std::size_t size) {
                const std::size_t n = std::min(size, bytes.size() - at);
                std::copy_n(bytes.data() + at, n, buffer);
                at += n;
                return n;
            },
            [&](const unsigned char* data, std::size_t size) {
                out.append(reinterpret_cast<const char*>(data), size);
            },
            [](std::uint64_t) {});
    return out;
}

// What one inflation gave. operator== leaves out made, so the fast way and the zlib-only way
// compare equal when only the way they took differs.
struct Outcome {
    std::string bytes;
    std::uint32_t crc = 0;
    std::string refusal; // empty when inflated
    InflateCounts made;  // bytes made each way
    bool operator==(const Outcome& o) const {
        return bytes == o.bytes && crc == o.crc && refusal == o.refusal;
    }
};

// Low limits, so that a few MiB show what entries of hundreds of MiB do.
const InflateLimits kLimits{256 * 1024, 2 * kMiB, 2 * kMiB};

// Runs one EntryInflater over data from offset 0, with size as the recorded plain size. The
// counters are global, so the difference between before and after gives the bytes this call made
// each way.
Outcome Inflate(const std::string& data, std::uint64_t size, bool byPieces) {
    Outcome o;
    const InflateCounts before = EntryInflater::Counts();
    EntryInflater inflater("test", kLimits);
    try {
        const auto r = inflater.Inflate(
            0, data.size(), size,
            [&](std::uint64_t offset, void* buffer, std::size_t n) {
                // The inflater must never ask for bytes past the end of the packed data.
                ASSERT_LE(offset + n, data.size());
                std::copy_n(data.data() + offset, n, static_cast<char*>(buffer));
            },
            [&](const unsigned char* p, std::size_t n) {
                o.bytes.append(reinterpret_cast<const char*>(p), n);
            },
            [](const std::string& why) { throw platform::PlatformError(why); }, byPieces);
        o.crc = r.crc;
    } catch (const platform::PlatformError& e) {
        o.refusal = e.what();
        o.bytes.clear();
    }
    const InflateCounts after = EntryInflater::Counts();
    o.made = {after.whole - before.whole, after.pieces - before.pieces,
              after.streamed - before.streamed};
    return o;
}

TEST(EntryInflater, EachWayTakesTheEntriesItCanAndMakesWhatZlibMakes) {
    const std::string text = CompressibleBytes(5 * kMiB + 12345);
    const std::string random = RandomBytes(3 * kMiB + 7, 41);
    struct Case {
        const char* label;
        std::string plain;
        std::string packed;
        std::function<void(const InflateCounts&)> expectWay;
    };
    // Each case states which way must make its bytes. Our packing of the large text and of the
    // random data goes by pieces, its 200000-byte prefix goes whole, and zlib's single stream is
    // streamed.
    const std::vector<Case> cases = {
        {"ours, large: by pieces", text, PackedByUs(text),
         [&](const InflateCounts& c) {
             EXPECT_EQ(c.pieces, text.size());
             EXPECT_EQ(c.streamed, 0u);
         }},
        {"ours, incompressible: by pieces", random, PackedByUs(random),
         [&](const InflateCounts& c) { EXPECT_EQ(c.pieces, random.size()); }},
        {"ours, small: whole", text.substr(0, 200000), PackedByUs(text.substr(0, 200000)),
         [](const InflateCounts& c) { EXPECT_EQ(c.whole, 200000u); }},
        {"zlib's one stream: streamed", text, ZlibDeflate(text),
         [&](const InflateCounts& c) { EXPECT_EQ(c.streamed, text.size()); }},
        {"sync flushes that keep the window: the first piece, then streamed from there", text,
         ZlibDeflate(text, 6, 0, kMiB),
         [&](const InflateCounts& c) {
             // With sync flushes every MiB, only the first MiB is made by pieces and the rest is
             // streamed.
             EXPECT_EQ(c.pieces, kMiB);
             EXPECT_EQ(c.streamed, text.size() - kMiB);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome fast = Inflate(c.packed, c.plain.size(), true);
        EXPECT_EQ(fast.refusal, "");
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch does not print megabytes.
        EXPECT_TRUE(fast.bytes == c.plain);
        EXPECT_EQ(fast.crc, Crc32Of(c.plain));
        c.expectWay(fast.made);
    }
}

TEST(EntryInflater, DamageIsRefusedAsZlibAloneRefusesIt) {
    const std::string text = CompressibleBytes(5 * kMiB + 999);
    const std::string packed = PackedByUs(text);
    // The first 00 00 FF FF is the sync flush that ends the first piece, and one byte past it is
    // that piece's end. It must lie in the first third so that the damage cases fall in different
    // places.
    const std::size_t firstPieceEnd = packed.find(std::string("\0\0\xFF\xFF", 4)) + 4;
    ASSERT_LT(firstPieceEnd, packed.size() / 3);
    struct Damage {
        const char* label;
        std::string data;
        std::uint64_t size;
    };
    auto flipped = [&](std::size_t at) {
        std::string d = packed;
        // XOR with 0x5A changes four bits of the byte, so the result always differs from the
        // original.
        d[at] = static_cast<char>(d[at] ^ 0x5A);
        return d;
    };
    const std::vector<Damage> damages = {
        {"a byte changed in the first piece", flipped(firstPieceEnd / 2), text.size()},
        {"a byte changed in the middle", flipped(packed.size() / 2), text.size()},
        {"a byte changed in the last piece", flipped(packed.size() - 20), text.size()},
        {"cut after a piece's end", packed.substr(0, firstPieceEnd), text.size()},
        {"cut in the middle", packed.substr(0, packed.size() / 2), text.size()},
        {"more bytes after the stream", packed + "tail", text.size()},
        {"recorded size too small", packed, text.size() - 1},
        {"recorded size too large", packed, text.size() + 1}, // short: the caller refuses it
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        const Outcome fast = Inflate(d.data, d.size, true);
        // The same input is inflated the fast way and by zlib alone. The refusals are compared
        // first so that a mismatch prints both texts.
        const Outcome zlibOnly = Inflate(d.data, d.size, false);
        EXPECT_EQ(fast.refusal, zlibOnly.refusal);
        EXPECT_TRUE(fast == zlibOnly);
        // Refused here, or a CRC-32 or a size that the caller refuses.
        EXPECT_TRUE(!fast.refusal.empty() || fast.crc != Crc32Of(text) ||
                    fast.bytes.size() != d.size);
    }
}

// The reader with these limits: a large entry of ours goes by pieces, and one whose CRC-32
// does not match is still refused as damaged (after zlib's stream had its look), with nothing
// left behind.
class EntryInflaterInTheReader : public ScratchTest {
  protected:
    // Saves the process-wide limits and installs the low ones; TearDown restores the saved values
    // so that later tests do not see the low limits.
    void SetUp() override {
        ScratchTest::SetUp();
        m_saved = EntryInflater::Limits();
        EntryInflater::SetLimits(kLimits);
    }
    void TearDown() override {
        EntryInflater::SetLimits(m_saved);
        ScratchTest::TearDown();
    }
    InflateLimits m_saved;
};

TEST_F(EntryInflaterInTheReader, LargeEntriesByPiecesAndTheirCrcStillChecked) {
    const std::string bytes = CompressibleBytes(4 * kMiB + 5);
    WriteFile(m_dir / "src" / "CORPAY.EXE", bytes);
    const fs::path archive = m_dir / "CORPAY_5023.ZIP";
    zip::ZipWriter w;
    w.Create(archive);
    w.AddFile(m_dir / "src" / "CORPAY.EXE");
    w.Close();

    const InflateCounts before = EntryInflater::Counts();
    zip::ExtractAll(archive, m_dir / "out");
    // Under these limits every byte of the 4 MiB entry comes from the pieces way.
    EXPECT_EQ(EntryInflater::Counts().pieces - before.pieces, bytes.size());
    EXPECT_TRUE(ReadFile(m_dir / "out" / "CORPAY.EXE") == bytes);

    std::string spoiled = ReadFile(archive);
    const SingleEntryLayout l = LayoutOf(spoiled);
    // Offsets 14 and 16 hold the CRC-32 in the local and central headers. Flipping its low bit in
    // both keeps the two headers agreeing, so only the check against the data can refuse the
    // entry.
    PutU32(spoiled, l.localHeader + 14, GetU32(spoiled, l.localHeader + 14) ^ 1);
    PutU32(spoiled, l.centralHeader + 16, GetU32(spoiled, l.centralHeader + 16) ^ 1);
    WriteFile(archive, spoiled);
    const InflateCounts retried = EntryInflater::Counts();
    try {
        zip::ExtractAll(archive, m_dir / "again");
        FAIL() << "extracted";
    } catch (const platform::PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("its CRC-32 does not match its data"),
                  std::string::npos)
            << e.what();
    }
    // The streamed count grows by the entry's full size, so zlib's stream inflated the whole entry
    // before the refusal.
    EXPECT_EQ(EntryInflater::Counts().streamed - retried.streamed, bytes.size());
    // The refusal leaves no file or folder behind in the output folder.
    EXPECT_TRUE(Tree(m_dir / "again").empty());
}

} // namespace
