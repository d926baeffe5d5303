#pragma once
// Windows' own text for a system or COM result code.
#include <cstdint>
#include <string>

namespace platform {

// FormatMessageW's text for the code in UTF-8, without its line end and closing full stop;
// empty when the system has none (and always off Windows).
std::string SystemMessage(std::uint32_t code);

} // namespace platform
