#pragma once
#include <string>
#include <string_view>

namespace platform {

// Windows only: the text in the system's ANSI code page, "?" for every character the code page
// cannot hold. Windows would put a look-alike in place of some of them ("a" for "ā"); the tool
// keeps the file honest about what was lost, as its other builds do with Windows-1252.
std::string ToAnsiCodePage(std::u16string_view text);

} // namespace platform
