/*
 * Sets a file's or folder's modification time from Unix seconds. On Windows it works through a
 * handle opened only for attribute writes, elsewhere through std::filesystem. It returns false
 * when the path cannot be opened or the time cannot be set.
 */
#include "FileTimes.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

bool SetLastWriteTime(const QString& path, std::int64_t unixSeconds) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                 FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // 100-nanosecond ticks since 1601-01-01.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    // The 64-bit tick count is split into its low and high 32-bit halves, the order FILETIME holds
    // them in.
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
    CloseHandle(h);
    return ok;
#else
    std::error_code ec;
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(unixSeconds));
    std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()),
                                     std::chrono::file_clock::from_sys(sys), ec);
    return !ec;
#endif
}
