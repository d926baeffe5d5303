// The ZIP writer and reader through the Windows branch of their file layer (CreateFileW with
// share modes, MoveFileExW, file times): a round trip with non-ASCII names and a ZIP64 layout,
// a replaced earlier file, and a target file another program holds open.
#include "WindowsTestSupport.h"
#include "platform/PlatformError.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace fs = std::filesystem;
using wintest::ReadBytes;
using wintest::WriteBytes;

namespace {

// Makes the same bytes for the same seed, with each step advancing x by a multiply-add. About one
// byte in seven is taken from the bits of x; the rest are one of 'a' to 'd', so the data
// compresses only partly.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) % 7 == 0 ? (x >> 8) : 'a' + (x >> 20) % 4);
    }
    return s;
}

TEST(ZipOnWindows, RoundTripKeepsNamesDataAndTimes) {
    wintest::ScratchFolder dir;
    const fs::path src = dir.path() / "src";
    const std::string big = Pattern(3u << 20, 7);
    WriteBytes(src / "CORPAY.EXE", big);
    WriteBytes(src / u8"Jürgen €.txt", "non-ASCII name\r\n");
    WriteBytes(src / "empty.dat", "");
    // The same three files go through both layouts, each pass with its own archive and output
    // folder.
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64 layout" : "plain layout");
        const fs::path archive = dir.path() / (zip64 ? "z64.zip" : "plain.zip");
        zip::ZipWriter w;
        w.SetForceZip64(zip64);
        w.Create(archive);
        w.AddFile(src / "CORPAY.EXE");
        // The second argument names the entry inside the archive, so this file extracts into a sub
        // folder under a UTF-8 name built from wide text.
        w.AddFile(src / u8"Jürgen €.txt", "sub/" + wintest::Utf8(L"J\u00fcrgen \u20ac.txt"));
        w.AddFile(src / "empty.dat");
        w.Close();

        const auto entries = zip::ListZipEntries(archive);
        ASSERT_EQ(entries.size(), 3u);
        // The listing keeps the order the files were added, so index 1 is the renamed file. Its
        // name is checked as raw UTF-8 bytes.
        EXPECT_EQ(entries[1].name, "sub/J\xC3\xBCrgen \xE2\x82\xAC.txt");
        const fs::path out = dir.path() / (zip64 ? "out64" : "out");
        zip::ExtractAll(archive, out);
        EXPECT_EQ(ReadBytes(out / "CORPAY.EXE"), big);
        EXPECT_EQ(ReadBytes(out / "sub" / u8"Jürgen €.txt"), "non-ASCII name\r\n");
        EXPECT_EQ(ReadBytes(out / "empty.dat"), "");
        // DOS times have two-second steps.
        const auto age =
            fs::last_write_time(src / "CORPAY.EXE") - fs::last_write_time(out / "CORPAY.EXE");
        // The extracted time may differ from the source's time by up to two seconds in either
        // direction.
        EXPECT_LE(std::chrono::abs(age), std::chrono::seconds(2));
    }
}

TEST(ZipOnWindows, ReplacesAnEarlierFileAndLeavesNoTemporaryFile) {
    wintest::ScratchFolder dir;
    WriteBytes(dir.path() / "CORPAY.EXE", "the new upgrade");
    const fs::path archive = dir.path() / "CORPAY_5023.ZIP";
    zip::ZipWriter w;
    w.Create(archive);
    w.AddFile(dir.path() / "CORPAY.EXE");
    w.Close();
    const fs::path target = dir.path() / "Upgrades";
    // An older file already at the target must be replaced. Afterwards the listing must find only
    // CORPAY.EXE, so no temporary file from the replacement remains.
    WriteBytes(target / "CORPAY.EXE", "the earlier upgrade");
    zip::ExtractAll(archive, target);
    EXPECT_EQ(ReadBytes(target / "CORPAY.EXE"), "the new upgrade");
    int files = 0;
    for (const auto& e : fs::directory_iterator(target)) {
        ++files;
        EXPECT_EQ(e.path().filename(), "CORPAY.EXE");
    }
    EXPECT_EQ(files, 1);
}

// A program that runs holds its file open without sharing deletion: the upgrade cannot replace
// it, says which file, and leaves it as it was.
TEST(ZipOnWindows, AFileHeldOpenIsReportedAndKept) {
    wintest::ScratchFolder dir;
    WriteBytes(dir.path() / "CORPAY.EXE", "the new upgrade");
    const fs::path archive = dir.path() / "CORPAY_5023.ZIP";
    zip::ZipWriter w;
    w.Create(archive);
    w.AddFile(dir.path() / "CORPAY.EXE");
    w.Close();
    const fs::path target = dir.path() / "Upgrades";
    WriteBytes(target / "CORPAY.EXE", "the running program");
    // Because this handle shares reading only, it denies other writers and deletion, as a running
    // program would.
    HANDLE held = CreateFileW((target / "CORPAY.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // This text stays as set if ExtractAll throws nothing, so the find below then fails and prints
    // it.
    std::string text = "(no error)";
    try {
        zip::ExtractAll(archive, target);
    } catch (const platform::PlatformError& e) {
        text = e.what();
    }
    // Closed before the checks and before the scratch folder is removed, since a file still held
    // open cannot be deleted.
    CloseHandle(held);
    EXPECT_NE(text.find("CORPAY.EXE"), std::string::npos) << text;
    EXPECT_EQ(ReadBytes(target / "CORPAY.EXE"), "the running program");
}

} // namespace
