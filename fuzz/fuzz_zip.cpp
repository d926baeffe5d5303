// The ZIP reader on any bytes: the listing, then extraction into a fresh folder three levels
// below this process's sandbox. Whatever the archive holds, nothing may appear outside that
// folder, no temporary file may be left behind, and no link may be created.
#include "platform/PlatformError.h"
#include "zip/ZipReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Finding(const std::string& what, const fs::path& where) {
    std::fprintf(stderr, "fuzz_zip: %s: %s\n", what.c_str(), where.string().c_str());
    std::abort();
}

const fs::path& Sandbox() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "corupd-fuzz-zip.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Sandbox(), ec);
        });
        return fs::path(pattern);
    }();
    return dir;
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A folder above the target holds only the way down to it ("..", however spelt, would add
// something here).
void ExpectOnly(const fs::path& dir, const std::set<std::string>& allowed) {
    for (const std::string& name : Names(dir))
        if (!allowed.count(name))
            Finding("written outside the target folder", dir / name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = Sandbox() / "in.zip";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    std::set<std::uint64_t> listedSizes;
    try {
        for (const zip::ZipEntryInfo& e : zip::ListZipEntries(archive))
            listedSizes.insert(e.uncompressedSize);
    } catch (const platform::PlatformError&) {
    }
    const fs::path a = Sandbox() / "a", b = a / "b", c = b / "c", target = c / "target";
    fs::create_directories(c); // once: later inputs find it
    bool extracted = false;
    try {
        zip::ExtractAll(archive, target);
        extracted = true;
    } catch (const platform::PlatformError&) {
    }

    ExpectOnly(Sandbox(), {"in.zip", "a"});
    ExpectOnly(a, {"b"});
    ExpectOnly(b, {"c"});
    ExpectOnly(c, {"target"});
    if (fs::exists(fs::symlink_status(target))) {
        if (fs::is_symlink(fs::symlink_status(target)))
            Finding("the target was made a link", target);
        const std::string temporaryMark = ".tmp-" + std::to_string(getpid()) + "-";
        for (auto it = fs::recursive_directory_iterator(target);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink())
                Finding("a link was created", it->path());
            if (it->path().filename().string().find(temporaryMark) != std::string::npos)
                Finding("a temporary file was left behind", it->path());
            // A whole extraction writes each file as the central directory lists it.
            if (extracted && it->is_regular_file() && !listedSizes.count(it->file_size()))
                Finding("a file's size is none the archive lists", it->path());
        }
    }
    fs::remove_all(target);
    return 0;
}
