#include "AnsiCodePage.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace platform {

#ifdef _WIN32
std::string ToAnsiCodePage(std::u16string_view text) {
    // Character by character, each kept only when it reads back as itself: WC_NO_BEST_FIT_CHARS
    // alone is not honoured everywhere (Wine still writes "a" for "ā").
    const UINT codePage = GetACP();
    const bool utf8 = codePage == CP_UTF8; // takes no flags and no default character
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int units = (i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                           text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                              ? 2
                              : 1;
        char bytes[8];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide + i,
                                          units, bytes, sizeof bytes, utf8 ? nullptr : "?",
                                          utf8 ? nullptr : &usedDefault);
        wchar_t back[4];
        const int m = n > 0 ? MultiByteToWideChar(codePage, 0, bytes, n, back, 4) : 0;
        if (n <= 0 || usedDefault || m != units ||
            std::char_traits<wchar_t>::compare(back, wide + i, static_cast<std::size_t>(units)) != 0)
            out += '?';
        else
            out.append(bytes, static_cast<std::size_t>(n));
        i += static_cast<std::size_t>(units);
    }
    return out;
}
#else
// Other systems have no ANSI code page; the layers above convert to Windows-1252 themselves.
std::string ToAnsiCodePage(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}
#endif

} // namespace platform
