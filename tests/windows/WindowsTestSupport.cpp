/*
 * Helpers shared by the Windows tests. A scratch folder is made fresh under the temporary folder
 * and deleted with everything in it when it goes out of scope. Whole files are written and read in
 * binary mode. Text is converted between UTF-8 and UTF-16 in both directions through the Win32
 * code-page functions.
 */
#include "WindowsTestSupport.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace wintest {

ScratchFolder::ScratchFolder() {
    // This counter is shared by every scratch folder in the process. Together with the process id
    // it gives names such as corupd-win-<pid>-1, then -2, and so on.
    static unsigned counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        m_path = base / ("corupd-win-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(++counter));
        if (CreateDirectoryW(m_path.c_str(), nullptr))
            return;
        // A name left behind by an earlier process with the same id is passed over by trying the
        // next number; any other failure throws.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a scratch folder");
    }
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Through the stream buffer: a string built from istreambuf_iterators trips MinGW GCC 12's
    // -Wnull-dereference inside libstdc++.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // The first call only measures and the second fills, e.g. the 3 UTF-8 bytes of "Jü" give n =
    // 2. Empty input returns early, before either call.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

} // namespace wintest
