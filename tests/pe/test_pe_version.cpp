// The PE version reader: committed fixtures, the language rule, and hostile input made from
// a good image by truncating or corrupting it.
#include "FsTempDir.h"
#include "PeImageWriter.h"
#include "TestPaths.h"
#include "pe/PeVersion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using pe::FileVersion;
using pe::ReadPeVersion;
using pe::ReadPeVersionFile;

namespace {

// Folder of committed PE fixtures; expected.tsv in it lists each fixture's name and the version it
// should give.
const fs::path kFixtures = fs::path(CORUPD_TEST_FIXTURES) / "pe";

// Reads a whole file into a byte vector; a file that cannot be opened yields an empty vector,
// which the readers then reject as not a PE image.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Through the stream buffer: a container built from istreambuf_iterators trips MinGW GCC
    // 12's -Wnull-dereference inside libstdc++.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    return {text.begin(), text.end()};
}

// Renders a result the way expected.tsv writes it: "NONE" when no version was read, otherwise the
// four parts joined by dots, e.g. 3.5.12.7.
std::string Text(const pe::PeVersionResult& r) {
    if (!r.version)
        return "NONE";
    const FileVersion& v = *r.version;
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.release) + "." + std::to_string(v.build);
}

using TempDir = FsTempDir;

// Little-endian access to an image the test is about to corrupt.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to 32 bits before its shift, because a byte of 0x80 or more shifted
    // by 24 as an int would overflow; the lower three bytes fit in an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Writes the low byte first, as PE fields are little-endian: 0x1234 becomes 34 12.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first, so 0xFFFFFFF0 is stored as F0 FF FF FF.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Where the parts of a one-section image lie, found the way a reader finds them.
struct Layout {
    // All fields are file offsets, not RVAs; this one is read from the DOS header at 0x3C.
    std::size_t pe = 0;          // "PE\0\0"
    // The 4-byte signature and the 20-byte file header come before it, hence pe + 24.
    std::size_t optional = 0;    // optional header
    // Follows the optional header, whose size is the 16-bit field at pe + 20.
    std::size_t section = 0;     // the .rsrc section header
    std::size_t tree = 0;        // resource root directory
    std::size_t typeEntry = 0;   // root entry of RT_VERSION
    std::size_t nameDir = 0;     // RT_VERSION's name directory
    std::size_t languageDir = 0; // ID 1's language directory
    std::size_t dataEntry = 0;   // IMAGE_RESOURCE_DATA_ENTRY
    std::size_t versionInfo = 0; // VS_VERSIONINFO
    std::size_t versionEnd = 0;  // first byte after it
};

// Walks the image the way a reader does, assuming the writer's shape: one section holding the
// resource tree, and RT_VERSION as the first entry at every level. Directories have a 16-byte
// header followed by 8-byte entries of ID and offset; a set top bit marks an offset to a
// subdirectory and is masked off before use.
Layout LayoutOf(const std::vector<std::uint8_t>& b) {
    Layout l;
    l.pe = U32(b, 0x3C);
    l.optional = l.pe + 24;
    l.section = l.optional + (b[l.pe + 20] | b[l.pe + 21] << 8);
    // The section's VirtualAddress lies at +12 and its PointerToRawData at +20.
    const std::uint32_t rva = U32(b, l.section + 12);
    const std::uint32_t raw = U32(b, l.section + 20);
    l.tree = raw;
    // Skips the root's 16-byte header to reach its first entry.
    l.typeEntry = l.tree + 16; // RT_VERSION (16) sorts before the manifest (24)
    l.nameDir = l.tree + (U32(b, l.typeEntry + 4) & 0x7FFFFFFF);
    // + 16 skips the directory header and + 4 skips the first entry's ID, leaving its offset
    // field.
    l.languageDir = l.tree + (U32(b, l.nameDir + 16 + 4) & 0x7FFFFFFF);
    // No mask here: a language entry points at a data entry, so its top bit is clear.
    l.dataEntry = l.tree + U32(b, l.languageDir + 16 + 4);
    // The data entry holds an RVA; subtracting the section's RVA and adding its raw offset gives
    // the file offset, e.g. RVA 0x2058 in a section at RVA 0x2000 and raw 0x400 lies at 0x458.
    l.versionInfo = raw + (U32(b, l.dataEntry) - rva);
    // The data entry's second field is the resource's size.
    l.versionEnd = l.versionInfo + U32(b, l.dataEntry + 4);
    return l;
}

// The default language 0x0409 is US English, the language the reader prefers off Windows.
pewriter::PeImageOptions VersionOptions(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                        std::uint16_t d, std::uint16_t language = 0x0409) {
    pewriter::PeImageOptions o;
    o.versionWords[0] = a;
    o.versionWords[1] = b;
    o.versionWords[2] = c;
    o.versionWords[3] = d;
    o.language = language;
    return o;
}

} // namespace

TEST(PeVersion, CommittedFixturesGiveTheirExpectedVersionsFromFileAndMemory) {
    std::ifstream tsv(kFixtures / "expected.tsv");
    ASSERT_TRUE(tsv) << "missing " << (kFixtures / "expected.tsv");
    std::string line;
    int rows = 0;
    while (std::getline(tsv, line)) {
        std::istringstream fields(line);
        std::string name, expected;
        fields >> name >> expected;
        SCOPED_TRACE(name);
        const auto fromFile = ReadPeVersionFile(kFixtures / name);
        EXPECT_EQ(Text(fromFile), expected);
        // An error is reported exactly when no version is found, so the two must agree in every
        // row.
        EXPECT_EQ(fromFile.error.empty(), expected != "NONE");
        const std::vector<std::uint8_t> bytes = ReadAll(kFixtures / name);
        EXPECT_EQ(Text(ReadPeVersion(bytes)), expected);
        EXPECT_TRUE(pe::LooksLikePeFile(kFixtures / name));
        ++rows;
    }
    // A lower bound, so a table that has emptied or lost rows does not pass silently.
    EXPECT_GE(rows, 7);
}

TEST(PeVersion, FailuresSayWhy) {
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"noversion.exe", "no version resource"},
        {"nofixed.exe", "no fixed file information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = ReadPeVersionFile(kFixtures / c.file);
        EXPECT_FALSE(r.version);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

TEST(PeVersion, LanguageNeutralFirstThenUsEnglishThenTheFirst) {
    // Off Windows the user's language is US English.
    struct Case {
        const char* name;
        std::uint16_t language; // of the first block
        std::vector<pewriter::PeVersionLanguage> more;
        const char* expected;
    } cases[] = {
        {"neutral beats US English and German",
         0x0407,
         {{0x0000, {1, 0, 0, 0}}, {0x0409, {2, 0, 0, 0}}},
         "1.0.0.0"},
        {"US English beats the first",
         0x0407,
         {{0x0409, {2, 0, 0, 0}}, {0x040C, {4, 0, 0, 0}}},
         "2.0.0.0"},
        {"else the first in the directory", 0x040C, {{0x0407, {3, 0, 0, 0}}}, "3.0.0.0"},
        {"German only", 0x0407, {}, "7.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pewriter::PeImageOptions o = VersionOptions(7, 0, 0, 0, c.language);
        o.moreLanguages = c.more;
        EXPECT_EQ(Text(ReadPeVersion(pewriter::MakePeImage(o))), c.expected);
    }
}

// Runs for both PE32 and PE32+, each padded to 300 KiB, to check that padding after the resource
// does not disturb the reader.
TEST(PeVersion, BothImageKindsWithPaddingAfterTheResource) {
    for (const bool plus : {false, true}) {
        pewriter::PeImageOptions o = VersionOptions(12, 10, 0, 7);
        o.pe32Plus = plus;
        o.padTo = 300 * 1024;
        const auto image = pewriter::MakePeImage(o);
        EXPECT_EQ(image.size(), 300u * 1024);
        EXPECT_EQ(Text(ReadPeVersion(image)), "12.10.0.7") << (plus ? "PE32+" : "PE32");
    }
}

// Reads every prefix of the image, from empty to one byte short of whole.
TEST(PeVersion, EveryTruncationFailsOrGivesTheRightVersion) {
    for (const bool plus : {false, true}) {
        const auto image = pewriter::MakeVersionedPe(3, 5, 12, 7, plus);
        const Layout l = LayoutOf(image);
        for (std::size_t length = 0; length < image.size(); ++length) {
            const std::span<const std::uint8_t> cut(image.data(), length);
            const auto r = ReadPeVersion(cut);
            // versionEnd comes from LayoutOf, so the boundary follows wherever the writer places
            // the block.
            if (length < l.versionEnd) {
                ASSERT_FALSE(r.version) << "cut at " << length;
                ASSERT_FALSE(r.error.empty());
            } else {
                // Nothing the reader needs lies past the version block.
                ASSERT_EQ(Text(r), "3.5.12.7") << "cut at " << length;
            }
        }
    }
}

// Each case patches its own copy of a good image at an offset found by LayoutOf, then expects no
// version and an error holding the given phrase.
TEST(PeVersion, CorruptedHeadersAndResourceTreesFailWithTheirReason) {
    const auto good = pewriter::MakeVersionedPe(1, 2, 3, 4);
    const Layout layout = LayoutOf(good);
    using Patch = void (*)(std::vector<std::uint8_t>&, const Layout&);
    struct Case {
        const char* name;
        Patch patch;
        const char* error;
    } cases[] = {
        {"no MZ", [](auto& b, auto&) { b[0] = 'X'; }, "no MZ signature"},
        {"PE header offset past the end", [](auto& b, auto&) { Put32(b, 0x3C, 0xFFFFFFF0); },
         "PE header lies outside"},
        {"PE header offset wraps around", [](auto& b, auto&) { Put32(b, 0x3C, 0xFFFFFFFF); },
         "PE header lies outside"},
        {"no PE signature", [](auto& b, auto& l) { b[l.pe + 1] = 'X'; }, "no PE signature"},
        {"unknown optional header magic", [](auto& b, auto& l) { Put16(b, l.optional, 0x1234); },
         "unknown optional header magic"},
        {"optional header too big", [](auto& b, auto& l) { Put16(b, l.pe + 20, 0xFFFF); },
         "optional header runs past"},
        {"optional header too small", [](auto& b, auto& l) { Put16(b, l.pe + 20, 4); },
         "optional header is too small"},
        {"65535 sections", [](auto& b, auto& l) { Put16(b, l.pe + 6, 0xFFFF); },
         "section table runs past"},
        {"no resource directory", [](auto& b, auto& l) { Put32(b, l.optional + 112 + 16, 0); },
         "no resource directory"},
        {"resource directory outside every section",
         [](auto& b, auto& l) { Put32(b, l.optional + 112 + 16, 0x7FFF0000); },
         "outside the file's sections"},
        {"section data far past the end of the file",
         [](auto& b, auto& l) { Put32(b, l.section + 20, 0xFFFFFE00); },
         "outside the file's sections"},
        {"root directory claims 131070 entries",
         [](auto& b, auto& l) {
             // The root's named-entry count lies at +12 and its ID-entry count at +14; with both
             // at 0xFFFF, 131070 entries of 8 bytes each cannot fit.
             Put16(b, l.tree + 12, 0xFFFF);
             Put16(b, l.tree + 14, 0xFFFF);
         },
         "entries run past"},
        {"type entry loops back to the root",
         [](auto& b, auto& l) { Put32(b, l.typeEntry + 4, 0x80000000); }, "loops back"},
        {"name entry loops back to the name level",
         [](auto& b, auto& l) {
             // Points the name entry, with its subdirectory bit set, back at its own directory, so
             // following it would never end.
             Put32(b, l.nameDir + 16 + 4,
                   0x80000000 | static_cast<std::uint32_t>(l.nameDir - l.tree));
         },
         "loops back"},
        {"language entry leads to a fourth level",
         [](auto& b, auto& l) {
             // Points the language entry at the data entry as though it were a directory, adding a
             // fourth level.
             Put32(b, l.languageDir + 16 + 4,
                   0x80000000 | static_cast<std::uint32_t>(l.dataEntry - l.tree));
         },
         "deeper than three levels"},
        {"type entry points at data", [](auto& b, auto& l) { b[l.typeEntry + 7] &= 0x7F; },
         "holds no name level"},
        {"directory far outside the section",
         [](auto& b, auto& l) { Put32(b, l.typeEntry + 4, 0xFFFFFFFF); }, "directory lies outside"},
        {"data entry far outside the section",
         [](auto& b, auto& l) { Put32(b, l.languageDir + 16 + 4, 0x7FFFFFF0); },
         "data entry lies outside"},
        {"only a version resource with ID 2", [](auto& b, auto& l) { Put32(b, l.nameDir + 16, 2); },
         "no version resource with ID 1"},
        {"no RT_VERSION type", [](auto& b, auto& l) { Put32(b, l.typeEntry, 17); },
         "no version resource"},
        {"version data RVA outside every section",
         [](auto& b, auto& l) { Put32(b, l.dataEntry, 0xFFFFFFF0); },
         "outside the file's sections"},
        {"absurd version size", [](auto& b, auto& l) { Put32(b, l.dataEntry + 4, 0xFFFFFFFF); },
         "runs past the end of its section"},
        {"block longer than the resource",
         [](auto& b, auto& l) { Put16(b, l.versionInfo, 0xFFF0); }, "longer than the resource"},
        {"not a VS_VERSION_INFO block", [](auto& b, auto& l) { b[l.versionInfo + 6] = 'X'; },
         "no VS_VERSION_INFO block"},
        {"fixed info shorter than VS_FIXEDFILEINFO",
         [](auto& b, auto& l) { Put16(b, l.versionInfo + 2, 51); },
         "shorter than VS_FIXEDFILEINFO"},
        {"fixed info cut by its block", [](auto& b, auto& l) { Put16(b, l.versionInfo, 60); },
         "runs past the end of its block"},
        {"wrong signature", [](auto& b, auto& l) { b[l.versionInfo + 40] ^= 0xFF; },
         "wrong signature"},
    };
    // The untouched image must read, so each failure below comes from its patch alone.
    ASSERT_EQ(Text(ReadPeVersion(good)), "1.2.3.4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = good;
        c.patch(bad, layout);
        const auto r = ReadPeVersion(bad);
        EXPECT_FALSE(r.version);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

// A fixed seed keeps every round the same from run to run, so a failing round can be repeated.
TEST(PeVersion, RandomCorruptionNeverCrashes) {
    const auto good = pewriter::MakeVersionedPe(1, 2, 3, 4, false);
    const Layout l = LayoutOf(good);
    std::mt19937 random(20240305);
    for (int round = 0; round < 5000; ++round) {
        // Only the bytes up to the end of the version block are kept, so every flip lands in
        // something the reader parses.
        std::vector<std::uint8_t> bad(good.begin(), good.begin() + l.versionEnd);
        // Rounds cycle through one to eight overwritten bytes.
        for (int flips = 1 + round % 8; flips > 0; --flips)
            bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
        const auto r = ReadPeVersion(bad);
        // Whatever the damage, a result holds either a version or an error, never both and never
        // neither.
        EXPECT_EQ(r.version.has_value(), r.error.empty());
    }
}

TEST(PeVersion, FileReadsOnlyWhatItNeedsFromAHugeFile) {
    TempDir dir;
    const fs::path file = dir.path() / "CORHUGE.EXE";
    auto image = pewriter::MakeVersionedPe(10, 123, 4, 0);
    // The resource section claims a whole gigabyte, as a large installer's does.
    const Layout l = LayoutOf(image);
    // Sets the section's VirtualSize (+8) and SizeOfRawData (+16) to 1 GiB.
    Put32(image, l.section + 8, 0x40000000);
    Put32(image, l.section + 16, 0x40000000);
    ASSERT_TRUE(pewriter::WriteFile(file.string(), image));
    // Sparse: costs no disk, but reading all of it would take seconds.
    fs::resize_file(file, std::uintmax_t{4} << 30);

    const auto start = std::chrono::steady_clock::now();
    const auto r = ReadPeVersionFile(file);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Text(r), "10.123.4.0") << r.error;
    // The time bound holds only if the reader seeks to the version block instead of reading the
    // whole claimed section.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

TEST(PeVersion, FilesThatAreNotPeImages) {
    TempDir dir;
    const fs::path text = dir.path() / "notes.txt";
    // Starts with MZ yet is too short to be a PE image.
    std::ofstream(text) << "MZ but nothing else of a program\n";
    const fs::path empty = dir.path() / "empty.exe";
    // The temporary stream creates an empty file and closes it at once.
    std::ofstream{empty};
#ifndef _WIN32
    const fs::path fifo = dir.path() / "CORPIPE.EXE";
    // Mode 0600 lets only the owner use the pipe; the reader must turn it away without opening it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif

    struct Case {
        fs::path file;
        const char* error;
    } cases[] = {
        {text, "not a PE file"},
        {empty, "not a PE file"},
        {dir.path() / "missing.exe", "does not exist"},
        {dir.path(), "not a regular file"},
#ifndef _WIN32
        {fifo, "not a regular file"}, // opening it would block
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto r = ReadPeVersionFile(c.file);
        EXPECT_FALSE(r.version);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // Each of these files must also fail the quick PE test, not only the version reader.
        EXPECT_FALSE(pe::LooksLikePeFile(c.file));
    }
}
