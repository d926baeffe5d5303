// The rest of platform/ on Windows: folder listing as NTFS gives it, file sizes, and the
// regional settings written through SetLocaleInfoW and read back as the suite's programs will.
#include "WindowsTestSupport.h"
#include "platform/Com.h"
#include "platform/DirSearch.h"
#include "platform/RegionalSettings.h"

#include <gtest/gtest.h>

#include <windows.h>
// windows.h maps these to their W forms; here they are platform/'s functions.
#undef SetLocaleInfo
#undef GetLocaleInfo

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(PlatformOnWindows, ListingIsCaseInsensitiveAndKeepsHiddenFilesAndFolders) {
    wintest::ScratchFolder dir;
    wintest::WriteBytes(dir.path() / "corpay.exe", "x");
    wintest::WriteBytes(dir.path() / "CORMAIN.EXE", "xx");
    wintest::WriteBytes(dir.path() / "Backup" / "old.exe", "x");
    wintest::WriteBytes(dir.path() / u8"Überweisung.exe", "x");
    const fs::path hidden = dir.path() / "hidden.dat";
    wintest::WriteBytes(hidden, "x");
    ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));

    std::vector<std::string> names;
    for (const platform::DirEntry& e : platform::ListDirectory(dir.path())) {
        names.push_back(e.name + (e.isDirectory ? "/" : ""));
        if (e.name == "CORMAIN.EXE") {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            ASSERT_TRUE(
                GetFileAttributesExW((dir.path() / e.name).c_str(), GetFileExInfoStandard, &data));
            const ULONGLONG ticks = (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                    data.ftLastWriteTime.dwLowDateTime;
            EXPECT_EQ(e.lastWriteUnixSeconds,
                      static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Backup/", "CORMAIN.EXE", "corpay.exe", "hidden.dat",
                                               "\xC3\x9C"
                                               "berweisung.exe"}));
}

TEST(PlatformOnWindows, FileSizes) {
    wintest::ScratchFolder dir;
    wintest::WriteBytes(dir.path() / "CORPAY.EXE", std::string(12345, 'x'));
    fs::create_directories(dir.path() / "Folder");
    EXPECT_EQ(platform::FileSizeOf(dir.path() / "CORPAY.EXE"), 12345);
    EXPECT_EQ(platform::FileSizeOf(dir.path() / "corpay.exe"), 12345)
        << "names are not case-sensitive";
    EXPECT_EQ(platform::FileSizeOf(dir.path() / "MISSING.EXE"), -1);
    EXPECT_EQ(platform::FileSizeOf(dir.path() / "Folder"), -1);
    EXPECT_EQ(platform::FileSizeOf(dir.path() / "*.EXE"), -1);
    EXPECT_TRUE(platform::FileExists(dir.path() / "CORPAY.EXE"));
    EXPECT_FALSE(platform::FileExists(dir.path() / "Folder"));
    EXPECT_TRUE(platform::DirectoryExists(dir.path() / "Folder"));
}

// The tool sets the date and time formats the suite expects at start-up; another program
// reading them through GetLocaleInfoW sees the new values.
TEST(PlatformOnWindows, RegionalSettingsReachTheSystem) {
    platform::ComInitialize();
    const std::uint32_t lcid = platform::GetSystemDefaultLCID();
    // Windows' LCTYPE numbers, which platform/ takes as they are.
    struct Item {
        LCTYPE type;
        std::string value;
    };
    const std::vector<Item> items{
        {LOCALE_SSHORTDATE, "dd/MM/yyyy"}, {LOCALE_SDATE, "/"}, {LOCALE_STIMEFORMAT, "HH:mm:ss"}};
    for (const Item& i : items) {
        SCOPED_TRACE(i.value);
        const std::string before = platform::GetLocaleInfo(lcid, i.type);
        ASSERT_TRUE(platform::SetLocaleInfo(lcid, i.type, i.value));
        EXPECT_EQ(platform::GetLocaleInfo(lcid, i.type), i.value);
        wchar_t buffer[128] = {};
        const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, i.type, buffer, 128);
        EXPECT_EQ(wintest::Utf8(std::wstring_view(buffer, n > 0 ? n - 1 : 0)), i.value);
        if (!before.empty())
            platform::SetLocaleInfo(lcid, i.type, before);
    }
    platform::ComUninitialize();
}

} // namespace
