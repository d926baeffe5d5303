// Our private-profile reader against GetPrivateProfileStringW on generated files: each file is
// looked up under several names, and both must return the same text. Where they knowingly
// differ the row says so and why, and checks our side alone. The tool's own Windows branch
// (IniFile::FromFile, which hands the file to the system) must always agree with the system.
#include "WindowsTestSupport.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// One query against a case's file: section, key and the default passed to both readers. Leaving
// ours and why null means our reader must return exactly what the system returns.
struct Lookup {
    std::string section, key, defaultValue;
    // Set where our reader knowingly differs from the system: what ours returns.
    const char* ours = nullptr;
    // Streamed into both failure messages of a differing row, so a failing row says why the
    // difference was accepted.
    const char* why = nullptr;
};

// The bytes are written to disk unchanged, so each case controls line endings, byte order marks
// and encoding exactly.
struct IniCase {
    const char* label;
    std::string bytes;
    std::vector<Lookup> lookups;
};

// Prefixes the FF FE byte order mark and writes each wchar_t as its low byte, then its high byte.
// Only the low 16 bits are kept, which covers every code unit where wchar_t is 16 bits, as on
// Windows. For example, L"A" becomes FF FE 41 00.
std::string Utf16Le(const std::wstring& text) {
    std::string out = "\xFF\xFE"s;
    for (const wchar_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    }
    return out;
}

std::vector<IniCase> Cases() {
    // Longer than the 2048-character buffer below, so the system cuts the value. Our reader must
    // cut it at the same 2047 characters.
    const std::string longValue(3000, 'v');
    return {
        {"CRLF lines",
         "[Common]\r\nHost=dbserver01\r\nUser=corvane\r\n[Till]\r\nConnector=SQLite\r\n",
         {{"Common", "Host", "-"},
          {"Common", "User", "-"},
          {"Till", "Connector", "-"},
          {"Till", "Host", "none"},
          {"Nowhere", "Host", "none"}}},
        {"LF and CR only lines",
         "[Common]\nHost=a\rUser=b\n\r\nPswd=c",
         {{"Common", "Host", "-"}, {"Common", "User", "-"}, {"Common", "Pswd", "-"}}},
        {"blanks around names and values",
         "  [ Common ]  \r\n\t Host \t=  dbserver01  \r\n",
         {{"Common", "Host", "-"}, {" Common ", " Host ", "-"}}},
        {"names are not case-sensitive",
         "[COMMON]\r\nhOsT=x\r\n",
         {{"common", "HOST", "-"}, {"Common", "Host", "-"}}},
        {"first section and first key win",
         "[Common]\r\nHost=first\r\nHost=second\r\n[Common]\r\nUser=later\r\n",
         {{"Common", "Host", "-"}, {"Common", "User", "none"}}},
        {"one pair of outer quotes",
         "[Q]\r\nA=\"quoted\"\r\nB='single'\r\nC=\"open\r\nD=\"x\"y\"\r\nE=\"\"\r\n",
         {{"Q", "A", "-"}, {"Q", "B", "-"}, {"Q", "C", "-"}, {"Q", "D", "-"}, {"Q", "E", "-"}}},
        {"comments",
         "[C]\r\n;Host=commented\r\nUser=a ; not a comment\r\n",
         {{"C", "Host", "none"},
          {"C", ";Host", "none", "none",
           "the system takes a line starting with ';' as a key whose name starts with ';'; ours "
           "skips it as a comment. Only a lookup of such a name tells them apart, and the tool "
           "makes none"},
          {"C", "User", "-"}}},
        {"equals signs in the value",
         "[E]\r\nConnect=Driver={x};Server=a=b\r\n",
         {{"E", "Connect", "-"}}},
        {"empty value", "[E]\r\nUser=\r\nPswd=   \r\n", {{"E", "User", "-"}, {"E", "Pswd", "-"}}},
        {"defaults lose trailing blanks and quotes",
         "[D]\r\n",
         {{"D", "Missing", "default   "}, {"D", "Missing", "\"quoted\""}, {"D", "Missing", ""}}},
        {"value cut to 2047 characters", "[L]\r\nLong=" + longValue + "\r\n", {{"L", "Long", "-"}}},
        {"UTF-16LE with BOM",
         Utf16Le(L"[Common]\r\nHost=\u20ac-server\r\nUser=J\u00fcrgen\r\n"),
         {{"Common", "Host", "-"}, {"Common", "User", "-"}}},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF[Common]\r\nHost=caf\xC3\xA9\r\n",
         {{"Common", "Host", "-"}}},
        {"Windows-1252 without BOM",
         "[Common]\r\nHost=caf\xE9 \x80 \x93x\x94\r\n",
         {{"Common", "Host", "-"}}},
        {"UTF-8 without BOM",
         "[Common]\r\nHost=caf\xC3\xA9\r\n",
         {{"Common", "Host", "-", "caf\xC3\xA9",
           "a file without BOM is ANSI to Windows; ours takes valid UTF-8 as UTF-8, which is how "
           "the tool's own files and those edited on Linux are written"}}},
        {"text after the closing bracket",
         "[Common] trailing\r\nHost=a\r\n",
         {{"Common", "Host", "-"}}},
        {"a key without equals sign",
         "[K]\r\nHost\r\nHost=later\r\nUser=u\r\n",
         {{"K", "Host", "none"}, {"K", "User", "-"}}},
    };
}

// For each case, the bytes go to a file of their own. They are parsed by our reader from memory
// and read through FromFile, and every lookup is compared with GetPrivateProfileStringW on that
// same file.
TEST(IniAgainstSystem, OurReaderAgreesWithGetPrivateProfileString) {
    wintest::ScratchFolder dir;
    int index = 0;
    for (const IniCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        // The running index starts at 1, so the cases write case1.ini, case2.ini and so on, and no
        // case reads another's file.
        const std::filesystem::path file = dir.path() / ("case" + std::to_string(++index) + ".ini");
        wintest::WriteBytes(file, c.bytes);
        // Our reader; FromFile on Windows hands the file to the system itself.
        const platform::IniFile ours = platform::IniFile::FromBytes(c.bytes);
        const platform::IniFile throughSystem = platform::IniFile::FromFile(file);
        for (const Lookup& l : c.lookups) {
            SCOPED_TRACE("[" + l.section + "] " + l.key + " (default \"" + l.defaultValue + "\")");
            // The system copies at most size minus one characters plus a terminator. These 2048
            // characters are therefore where the 2047 limit of the long-value case comes from.
            std::wstring buffer(2048, L'\0');
            const DWORD n = GetPrivateProfileStringW(
                wintest::Wide(l.section).c_str(), wintest::Wide(l.key).c_str(),
                wintest::Wide(l.defaultValue).c_str(), buffer.data(),
                static_cast<DWORD>(buffer.size()), file.c_str());
            // n excludes the terminator, so the view holds just the returned text. It is converted
            // to UTF-8 to compare with the std::string results of IniFile::Get.
            const std::string system = wintest::Utf8(std::wstring_view(buffer.data(), n));
            const std::string mine = ours.Get(l.section, l.key, l.defaultValue);
            // Checked on every lookup, including the rows where our reader is allowed to differ,
            // because the Windows branch must always match the system.
            EXPECT_EQ(throughSystem.Get(l.section, l.key, l.defaultValue), system);
            if (l.ours) {
                EXPECT_EQ(mine, l.ours) << l.why;
                // Keeps the recorded difference honest: if both sides come to return the same
                // text, this fails and the row's exception can be dropped.
                EXPECT_NE(mine, system) << "they agree now: " << l.why;
            } else {
                EXPECT_EQ(mine, system);
            }
        }
    }
}

} // namespace
