// Directory search, file tests and the regional-settings store.
#include "FsTempDir.h"
#include "platform/DirSearch.h"
#include "platform/RegionalSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

using TempDir = FsTempDir;

// Writes n bytes of 'x' in binary mode; n of 0 leaves an empty file.
void WriteBytes(const fs::path& file, std::size_t n) {
    std::ofstream out(file, std::ios::binary);
    out << std::string(n, 'x');
}

// Sets an environment variable for the scope and puts the old value back after.
class ScopedEnv {
public:
    // A nullopt value unsets the variable. Only the pointer to the name is kept, so the name must
    // outlive the object; the tests pass string literals.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(name, value);
    }
    // Puts back the value seen at construction, or unsets the variable when it had none.
    ~ScopedEnv() { Set(m_name, m_old); }

private:
    static void Set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // Here an empty value removes the variable, so nullopt and "" both end with it unset.
        _putenv_s(name, value ? value->c_str() : "");
#else
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
#endif
    }

    const char* m_name;
    std::optional<std::string> m_old;
};

// A symbolic link, where this system lets a test make one (MinGW's std::filesystem has none,
// and Windows asks for a privilege besides).
bool MakeLink(const fs::path& target, const fs::path& link, bool folder = false) {
    // The error_code overloads turn a refused link into false rather than an exception.
    std::error_code ec;
    if (folder)
        fs::create_directory_symlink(target, link, ec);
    else
        fs::create_symlink(target, link, ec);
    return !ec;
}

} // namespace

TEST(DirSearch, EveryEntryInCaseInsensitiveNameOrder) {
    TempDir dir;
    const fs::path& d = dir.path();
    for (const char* name :
         {"CORPAY.EXE", "corapp.exe", "Zeta", "_under", ".hidden", "10", "9", "a.txt", "A.txt"})
        WriteBytes(d / name, 1);
    // A folder that holds "a.txt" and "A.txt" apart (Windows' folders hold one of them).
    const bool caseSensitive = platform::ListDirectory(d).size() == 9;
    // Made after the count above, so that count of 9 covers the files only.
    fs::create_directory(d / "sub");
    // Both links count only when both were made; the two are then added to or left out of the
    // expected list together.
    const bool links = MakeLink(d / "sub", d / "linkdir", true) && MakeLink(d / "nowhere", d / "dangling");

    std::vector<std::string> names;
    std::vector<bool> folders;
    for (const platform::DirEntry& e : platform::ListDirectory(d)) {
        names.push_back(e.name);
        folders.push_back(e.isDirectory);
    }
    // Upper-cased comparison, as NTFS orders names: '_' comes after the letters.
    std::vector<std::string> expected = {".hidden", "10",         "9",          "A.txt",
                                         "a.txt",   "corapp.exe", "CORPAY.EXE", "dangling",
                                         "linkdir", "sub",        "Zeta",       "_under"};
    // "linkdir" is a folder here, so the listing follows a link to its target, while "dangling"
    // has no target and is not a folder. "10" comes before "9" because names compare by character,
    // not by number.
    std::vector<bool> expectedFolders = {false, false, false, false, false, false,
                                         false, false, true,  true,  false, false};
    if (!links) {
        // Indices 7 and 8 hold "dangling" and "linkdir".
        expected.erase(expected.begin() + 7, expected.begin() + 9);
        expectedFolders.erase(expectedFolders.begin() + 7, expectedFolders.begin() + 9);
    }
    // Runs after the link erase, which removes only higher indices, so "A.txt" is still at index
    // 3; erasing it first would move the links to 6 and 7.
    if (!caseSensitive) {
        expected.erase(expected.begin() + 3);
        expectedFolders.erase(expectedFolders.begin() + 3);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(folders, expectedFolders);
    // A missing folder and a plain file ("Zeta") both list as empty rather than failing.
    EXPECT_TRUE(platform::ListDirectory(d / "missing").empty());
    EXPECT_TRUE(platform::ListDirectory(d / "Zeta").empty());
}

TEST(DirSearch, LastWriteTimeInUnixSeconds) {
    TempDir dir;
    const fs::path file = dir.path() / "CORTAX.EXE";
    WriteBytes(file, 3);
    const std::int64_t when = 1709640000; // 2024-03-05 12:00:00 UTC
    // A whole number of seconds, so the file-clock round trip can be compared exactly.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(when))));
    const auto entries = platform::ListDirectory(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lastWriteUnixSeconds, when);
}

TEST(DirSearch, FileSizeOf) {
    TempDir dir;
    const fs::path& d = dir.path();
    WriteBytes(d / "CORPAY.EXE", 1234);
    WriteBytes(d / "empty", 0);
    WriteBytes(d / "a?c", 5);
    WriteBytes(d / "star*", 5);
    // A folder with a program's name, which must not count as a file.
    fs::create_directory(d / "CORDATA.EXE");
    const bool links =
        MakeLink(d / "CORPAY.EXE", d / "link.exe") && MakeLink(d / "nowhere", d / "dangling");
    struct Case {
        const char* name;
        std::int64_t size;
        bool link = false;
    } cases[] = {
        {"CORPAY.EXE", 1234}, {"empty", 0},       {"missing", -1},
        {"CORDATA.EXE", -1},  {"*.EXE", -1},      {"CORPAY.EX?", -1},
        {"a?c", -1},          {"star*", -1},      {"link.exe", 1234, true},
        {"dangling", -1, true},
    };
    for (const Case& c : cases) {
        // Link cases run only where both links could be made.
        if (links || !c.link) {
            EXPECT_EQ(platform::FileSizeOf(d / c.name), c.size) << c.name;
        }
    }
}

TEST(DirSearch, FileSizeBeyondFourGigabytes) {
    TempDir dir;
    const fs::path file = dir.path() / "CORBIG.EXE";
    WriteBytes(file, 0);
    // 5 << 30 is 5368709120, plus 1 gives 5368709121, a size beyond 32 bits.
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 1; // sparse
    fs::resize_file(file, size);
    EXPECT_EQ(platform::FileSizeOf(file), static_cast<std::int64_t>(size));
}

TEST(DirSearch, ExistenceFollowsLinks) {
    TempDir dir;
    const fs::path& d = dir.path();
    WriteBytes(d / "file", 1);
    fs::create_directory(d / "folder");
    // Every link case needs a link, so one that cannot be made skips the whole test.
    if (!MakeLink(d / "file", d / "filelink") || !MakeLink(d / "folder", d / "folderlink", true) ||
        !MakeLink(d / "nowhere", d / "dangling"))
        GTEST_SKIP() << "symbolic links cannot be made here (MinGW's std::filesystem has none)";
    struct Case {
        const char* name;
        bool file;
        bool folder;
    } cases[] = {
        {"file", true, false},       {"folder", false, true},    {"filelink", true, false},
        {"folderlink", false, true}, {"dangling", false, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::FileExists(d / c.name), c.file) << c.name;
        EXPECT_EQ(platform::DirectoryExists(d / c.name), c.folder) << c.name;
    }
}

TEST(RegionalSettings, StoreRoundTripsAndOutlivesTheWriter) {
#ifdef _WIN32
    GTEST_SKIP() << "not on Windows: the settings go to the system there (tests/windows checks "
                    "them through GetLocaleInfoW)";
#endif
    TempDir dir;
    // Points the store at the temporary folder, so it starts empty and is removed with it.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    const fs::path store = dir.path() / "corvane" / "regional-settings.ini";
    EXPECT_EQ(platform::RegionalSettingsStorePath(), store);
    EXPECT_EQ(platform::GetSystemDefaultLCID(), 0x0409u);

    const std::uint32_t lcid = 0x0409;
    // A key never written reads as an empty string, before the store exists.
    EXPECT_EQ(platform::GetLocaleInfo(lcid, platform::LOCALE_SSHORTDATE), "");
    ASSERT_TRUE(platform::SetLocaleInfo(lcid, platform::LOCALE_SDATE, "/"));
    ASSERT_TRUE(platform::SetLocaleInfo(lcid, platform::LOCALE_SSHORTDATE, "dd.MM.yyyy"));
    ASSERT_TRUE(platform::SetLocaleInfo(lcid, platform::LOCALE_STIMEFORMAT, "HH:mm:ss"));
    // Writing a key a second time replaces it; the read below expects the later value.
    ASSERT_TRUE(platform::SetLocaleInfo(lcid, platform::LOCALE_SSHORTDATE, "yyyy/MM/dd"));
    // A second locale keeps its own value for the same key.
    ASSERT_TRUE(platform::SetLocaleInfo(0x0407, platform::LOCALE_SDATE, "."));
    // Blanks and quotes at the ends come back exactly.
    ASSERT_TRUE(platform::SetLocaleInfo(lcid, 4100, " 'x\" "));
    EXPECT_TRUE(fs::exists(store));

    EXPECT_EQ(platform::GetLocaleInfo(lcid, platform::LOCALE_SDATE), "/");
    EXPECT_EQ(platform::GetLocaleInfo(lcid, platform::LOCALE_SSHORTDATE), "yyyy/MM/dd");
    EXPECT_EQ(platform::GetLocaleInfo(lcid, platform::LOCALE_STIMEFORMAT), "HH:mm:ss");
    EXPECT_EQ(platform::GetLocaleInfo(lcid, 4100), " 'x\" ");
    EXPECT_EQ(platform::GetLocaleInfo(0x0407, platform::LOCALE_SDATE), ".");

    // A value that cannot be one line is refused and changes nothing.
    EXPECT_FALSE(platform::SetLocaleInfo(lcid, platform::LOCALE_SDATE, "a\nb"));
    EXPECT_EQ(platform::GetLocaleInfo(lcid, platform::LOCALE_SDATE), "/");

    // Written through a temporary file that does not stay behind.
    std::vector<std::string> files;
    // The whole listing is compared, so any file left beside the store fails the test.
    for (const auto& e : fs::directory_iterator(store.parent_path()))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"regional-settings.ini"});
}

TEST(RegionalSettings, StoreFallsBackToHomeConfig) {
#ifdef _WIN32
    GTEST_SKIP() << "not on Windows: the settings go to the system there, not to a file";
#endif
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    // With the variable unset, empty, or set to a relative path, the store goes under
    // $HOME/.config in each case.
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/path"}}) {
        // Scoped to one pass, so each value is put back before the next is set.
        ScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(platform::RegionalSettingsStorePath(),
                  dir.path() / ".config" / "corvane" / "regional-settings.ini");
    }
}
