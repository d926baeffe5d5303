// Entries whose CRC and sizes follow their data in a data descriptor (general purpose bit 3),
// as zip, Python and Java write them when the output is a pipe. A reader that streams the
// archive trusts the descriptor, one that seeks trusts the central directory: when the two
// disagree the archive means two things, and the entry is refused before anything is written.
#include "ZipTestSupport.h"

#include "platform/PlatformError.h"
#include "zip/ZipReader.h"

#include <functional>

using namespace ziptest;

namespace {

void Le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// How the descriptor of the crafted entry is written; the deltas make it lie.
struct DescriptorShape {
    bool signature = true;
    bool zip64 = false; // a ZIP64 field in the local header and 8-byte sizes in the descriptor
    bool present = true;
    std::uint32_t crcDelta = 0;
    std::uint64_t compressedDelta = 0;
    std::uint64_t sizeDelta = 0;
    bool narrowSizes = false; // 4-byte sizes even though the entry is ZIP64
};

// "good.txt" stored plainly, then "late.txt" stored with bit 3 and a descriptor.
std::string ArchiveWithDescriptor(const DescriptorShape& d, const std::string& data) {
    struct Item {
        std::string name, data;
        bool descriptor;
        std::uint32_t offset = 0;
    };
    std::vector<Item> items{{"good.txt", "before\n", false}, {"late.txt", data, true}};
    std::string out, central;
    for (Item& it : items) {
        const std::uint32_t crc = Crc32Of(it.data);
        const auto size = static_cast<std::uint32_t>(it.data.size());
        const bool zip64 = it.descriptor && d.zip64;
        it.offset = static_cast<std::uint32_t>(out.size());
        Le(out, 0x04034b50, 4);
        Le(out, zip64 ? 45 : 20, 2);
        Le(out, it.descriptor ? 0x0008 : 0, 2);
        Le(out, 0, 2);                       // stored
        Le(out, 0, 2);                       // time
        Le(out, (1 << 5) | 1, 2);            // 1980-01-01
        Le(out, it.descriptor ? 0 : crc, 4); // not known yet when the header is written
        Le(out, it.descriptor ? (zip64 ? 0xFFFFFFFF : 0) : size, 4);
        Le(out, it.descriptor ? (zip64 ? 0xFFFFFFFF : 0) : size, 4);
        Le(out, it.name.size(), 2);
        Le(out, zip64 ? 20 : 0, 2);
        out += it.name;
        if (zip64) {
            Le(out, 0x0001, 2);
            Le(out, 16, 2);
            Le(out, 0, 8);
            Le(out, 0, 8);
        }
        out += it.data;
        if (it.descriptor && d.present) {
            if (d.signature)
                Le(out, 0x08074b50, 4);
            Le(out, crc + d.crcDelta, 4);
            const int width = zip64 && !d.narrowSizes ? 8 : 4;
            Le(out, size + d.compressedDelta, width);
            Le(out, size + d.sizeDelta, width);
        }
        Le(central, 0x02014b50, 4);
        Le(central, 20, 2);
        Le(central, zip64 ? 45 : 20, 2);
        Le(central, it.descriptor ? 0x0008 : 0, 2);
        Le(central, 0, 2);
        Le(central, 0, 2);
        Le(central, (1 << 5) | 1, 2);
        Le(central, crc, 4);
        Le(central, size, 4);
        Le(central, size, 4);
        Le(central, it.name.size(), 2);
        Le(central, 0, 2 * 4);
        Le(central, 0, 4); // external attributes
        Le(central, it.offset, 4);
        central += it.name;
    }
    const auto cdOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Le(out, 0x06054b50, 4);
    Le(out, 0, 4);
    Le(out, items.size(), 2);
    Le(out, items.size(), 2);
    Le(out, central.size(), 4);
    Le(out, cdOffset, 4);
    Le(out, 0, 2);
    return out;
}

std::string ErrorOf(const fs::path& archive, const fs::path& target) {
    try {
        zip::ExtractAll(archive, target);
    } catch (const platform::PlatformError& e) {
        return e.what();
    }
    return "(no error)";
}

struct DescriptorCase {
    const char* label;
    DescriptorShape shape;
    const char* refusal; // nullptr: the entry extracts
    friend void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.label; }
};

class ZipDataDescriptor : public ScratchTest,
                          public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(ZipDataDescriptor, AgreesWithCentralDirectoryOrIsRefused) {
    const DescriptorCase& c = GetParam();
    const fs::path archive = m_dir / "a.zip";
    WriteFile(archive, ArchiveWithDescriptor(c.shape, "the entry's data\n"));
    const fs::path target = m_dir / "out";
    const std::string text = ErrorOf(archive, target);
    if (!c.refusal) {
        EXPECT_EQ(text, "(no error)");
        EXPECT_EQ(ReadFile(target / "late.txt"), "the entry's data\n");
        if (HaveTool("unzip")) {
            EXPECT_EQ(RunShell("unzip -tqq " + ShellQuote(archive.string())), 0);
        }
        return;
    }
    EXPECT_NE(text.find("entry \"late.txt\""), std::string::npos) << text;
    EXPECT_NE(text.find(archive.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    // Refused before the first entry was written: the target is not even created.
    EXPECT_EQ(Tree(m_dir), std::set<std::string>{"a.zip"});
}

constexpr const char* kDisagrees = "its data descriptor does not match the central directory";

INSTANTIATE_TEST_SUITE_P(
    Crafted, ZipDataDescriptor,
    ::testing::Values(
        DescriptorCase{"Signed", {}, nullptr},
        DescriptorCase{"Unsigned", {.signature = false}, nullptr},
        DescriptorCase{"Zip64Signed", {.zip64 = true}, nullptr},
        DescriptorCase{"Zip64Unsigned", {.signature = false, .zip64 = true}, nullptr},
        DescriptorCase{"CrcDiffers", {.crcDelta = 1}, kDisagrees},
        DescriptorCase{"UnsignedCrcDiffers", {.signature = false, .crcDelta = 1}, kDisagrees},
        DescriptorCase{"CompressedSizeDiffers", {.compressedDelta = 1}, kDisagrees},
        DescriptorCase{"SizeDiffers", {.sizeDelta = 1}, kDisagrees},
        DescriptorCase{"Zip64CrcDiffers", {.zip64 = true, .crcDelta = 1}, kDisagrees},
        DescriptorCase{
            "Zip64SizeAboveFourGiB", {.zip64 = true, .sizeDelta = 1ULL << 32}, kDisagrees},
        // Too short for 8-byte sizes: it reaches into the central directory.
        DescriptorCase{"Zip64WithNarrowSizes",
                       {.zip64 = true, .narrowSizes = true},
                       "data descriptor runs past"},
        DescriptorCase{"Missing", {.present = false}, "data descriptor runs past"}),
    [](const auto& p) { return std::string(p.param.label); });

// Info-ZIP writing to a pipe: a signed descriptor with 4-byte sizes for a named file, and
// with 8-byte sizes (a ZIP64 field in the local header) for standard input, whose size zip
// cannot know. Sound, they extract; with the descriptor's CRC spoilt, they are refused.
using ZipStreamedArchive = ScratchTest;

TEST_F(ZipStreamedArchive, InfoZipDescriptorsAreRead) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    WriteFile(m_dir / "CORPAY.INI", "[Setup]\nVersion=5.0.2.3\n");
    const std::string dir = ShellQuote(m_dir.string());
    const std::vector<std::pair<std::string, std::string>> producers{
        {"named.zip", "cd " + dir + " && zip -q - CORPAY.INI | cat > named.zip"},
        {"stdin.zip", "cd " + dir + " && zip -q - - < CORPAY.INI | cat > stdin.zip"}};
    for (const auto& [name, command] : producers) {
        SCOPED_TRACE(name);
        ASSERT_EQ(RunShell(command), 0);
        const fs::path archive = m_dir / name;
        std::string bytes = ReadFile(archive);
        ASSERT_TRUE(GetU32(bytes, 6) & 0x0008) << "zip wrote no data descriptor";
        zip::ExtractAll(archive, m_dir / ("out-" + name));

        const std::size_t signature = bytes.find("PK\x07\x08");
        ASSERT_NE(signature, std::string::npos);
        PutU32(bytes, signature + 4, GetU32(bytes, signature + 4) ^ 0x100);
        WriteFile(archive, bytes);
        const fs::path target = m_dir / ("spoilt-" + name);
        EXPECT_NE(ErrorOf(archive, target).find(kDisagrees), std::string::npos);
        EXPECT_FALSE(fs::exists(target));
    }
}

} // namespace
