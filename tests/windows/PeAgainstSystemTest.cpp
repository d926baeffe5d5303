// Our version reader, and the tool's own Windows branch, against Windows' GetFileVersionInfoW and
// VerQueryValueW on PE files the project's writer makes: 32- and 64-bit, the extremes of the
// version words, each rule of the language choice, images without a version or without its
// fixed part. All must agree.
#include "PeImageWriter.h"
#include "WindowsTestSupport.h"
#include "pe/PeVersion.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pe::FileVersion;

std::optional<FileVersion> SystemVersion(const std::filesystem::path& file) {
    DWORD handle = 0;
    // A size of 0 means there is no version information or it could not be read. The handle is
    // only an output and goes unused.
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The query path "\\" names the root block, the VS_FIXEDFILEINFO. 0xFEEF04BD is its standard
    // signature, and a block without it counts as no version.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                       HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
}

// Turns both sides into text, so an absent version compares equal only to an absent one. A
// mismatch then prints both values readably.
std::string Text(const std::optional<FileVersion>& v) {
    if (!v)
        return "NONE";
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->release) + "." + std::to_string(v->build);
}

struct PeCase {
    const char* label;
    pewriter::PeImageOptions options;
};

// Sets only the bitness and the four version words. Every other option keeps the PeImageOptions
// default, and the image is 64-bit unless asked otherwise.
pewriter::PeImageOptions Versioned(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                   std::uint16_t d, bool pe32Plus = true) {
    pewriter::PeImageOptions o;
    o.pe32Plus = pe32Plus;
    o.versionWords[0] = a;
    o.versionWords[1] = b;
    o.versionWords[2] = c;
    o.versionWords[3] = d;
    return o;
}

// Works on a copy, so a case built with Versioned is changed without sharing state. The lambdas in
// Cases capture nothing, so they convert to this function pointer.
pewriter::PeImageOptions With(pewriter::PeImageOptions o,
                              void (*change)(pewriter::PeImageOptions&)) {
    change(o);
    return o;
}

// Each moreLanguages entry adds a second language block with a version of its own. The label names
// the block expected to win, but the test takes the expected value only from the system.
std::vector<PeCase> Cases() {
    return {
        {"PE32+", Versioned(5, 2, 3, 4)},
        {"PE32", Versioned(5, 2, 3, 4, false)},
        {"all zero", Versioned(0, 0, 0, 0)},
        {"all 65535", Versioned(65535, 65535, 65535, 65535)},
        {"mixed words", Versioned(10, 123, 4, 0)},
        {"German only",
         With(Versioned(3, 5, 12, 7), [](pewriter::PeImageOptions& o) { o.language = 0x0407; })},
        {"language neutral",
         With(Versioned(3, 5, 12, 7), [](pewriter::PeImageOptions& o) { o.language = 0x0000; })},
        {"German and US English: English", With(Versioned(1, 0, 0, 7),
                                                [](pewriter::PeImageOptions& o) {
                                                    o.language = 0x0407;
                                                    o.moreLanguages = {{0x0409, {2, 0, 0, 9}}};
                                                })},
        {"neutral and US English: neutral", With(Versioned(1, 0, 0, 7),
                                                 [](pewriter::PeImageOptions& o) {
                                                     o.language = 0x0000;
                                                     o.moreLanguages = {{0x0409, {2, 0, 0, 9}}};
                                                 })},
        {"German and French: the first", With(Versioned(4, 0, 0, 1),
                                              [](pewriter::PeImageOptions& o) {
                                                  o.language = 0x0407;
                                                  o.moreLanguages = {{0x040C, {4, 0, 0, 2}}};
                                              })},
        {"no fixed part",
         With(Versioned(1, 2, 3, 4), [](pewriter::PeImageOptions& o) { o.withFixedInfo = false; })},
        {"no version resource", pewriter::PeImageOptions{}},
        {"padded to 3 MiB",
         With(Versioned(7, 1, 0, 3), [](pewriter::PeImageOptions& o) { o.padTo = 3u << 20; })},
    };
}

// Builds each image in memory and writes it to caseN.exe. Three of our paths then have to match
// the system: the file reader, the in-memory reader and FileVersionOf, which the tool uses on
// Windows.
TEST(PeAgainstSystem, OurReaderAgreesWithGetFileVersionInfo) {
    wintest::ScratchFolder dir;
    int index = 0;
    for (const PeCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path file = dir.path() / ("case" + std::to_string(++index) + ".exe");
        const std::vector<std::uint8_t> image = pewriter::MakePeImage(c.options);
        wintest::WriteBytes(file, {reinterpret_cast<const char*>(image.data()), image.size()});
        const std::optional<FileVersion> system = SystemVersion(file);
        EXPECT_EQ(Text(pe::ReadPeVersionFile(file).version), Text(system));
        EXPECT_EQ(Text(pe::ReadPeVersion(image).version), Text(system));
        // What the tool itself asks on Windows.
        EXPECT_EQ(Text(pe::FileVersionOf(file).version), Text(system));
    }
}

// The PE files of the committed fixtures, as the system reads them (they were written by the
// same writer, so this holds them to the system once more, byte for byte as committed).
TEST(PeAgainstSystem, CommittedFixturesAgree) {
    // CORUPD_TEST_FIXTURES is a path defined at build time, and only the .exe files of its pe
    // folder are checked.
    const std::filesystem::path fixtures = std::filesystem::path(CORUPD_TEST_FIXTURES) / "pe";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        if (entry.path().extension() != ".exe")
            continue;
        ++seen;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(Text(pe::ReadPeVersionFile(entry.path()).version),
                  Text(SystemVersion(entry.path())));
    }
    // Without this count, a missing or empty fixture folder would pass without a single check.
    EXPECT_GT(seen, 0) << "no fixtures in " << fixtures.string();
}

} // namespace
