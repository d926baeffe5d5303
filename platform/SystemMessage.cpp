/*
 * Fetches the system's own text for a result code through FormatMessageW on Windows, converts it
 * from UTF-16 to UTF-8 and trims its line end and full stop; elsewhere the text is empty.
 */
#include "SystemMessage.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

#ifdef _WIN32

std::string SystemMessage(std::uint32_t code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0,
                                             nullptr, nullptr);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr,
                                nullptr);
        }
    }
    // The buffer FormatMessageW allocated must be released with LocalFree.
    if (text)
        LocalFree(text);
    // Strips any trailing mix of CR, LF and '.', so "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

#else

std::string SystemMessage(std::uint32_t) {
    return {};
}

#endif

} // namespace platform
