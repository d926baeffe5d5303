// The private-profile reader on any bytes, then lookups of names taken from the input itself,
// so the fuzzer reaches the matching of sections and keys as well as the decoding.
#include "platform/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The first "[name]" and the first "name=" after it, as a person would look them up.
void NamesIn(std::string_view text, std::string& section, std::string& key) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos)
        return;
    const std::size_t close = text.find(']', open);
    if (close == std::string_view::npos)
        return;
    section = text.substr(open + 1, close - open - 1);
    const std::size_t eq = text.find('=', close);
    if (eq == std::string_view::npos)
        return;
    const std::size_t lineStart = text.find_last_of("\r\n", eq);
    const std::size_t from = lineStart == std::string_view::npos ? close + 1 : lineStart + 1;
    if (from <= eq)
        key = text.substr(from, eq - from);
}

// The reader promises UTF-8 whatever the file's encoding was.
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const platform::IniFile ini = platform::IniFile::FromBytes(bytes);
    std::string section, key;
    NamesIn(bytes, section, key);
    for (const auto& [s, k] : {std::pair<std::string_view, std::string_view>{section, key},
                               {"Common", "Host"},
                               {"Setup", "Version"},
                               {section, ""},
                               {"", key}}) {
        const std::string value = ini.Get(s, k, "the default");
        if (!IsUtf8(value))
            std::abort();
    }
    return 0;
}
