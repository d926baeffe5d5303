// Packs or unpacks one archive with the tool's own ZIP writer and reader and prints the time
// and the process's peak memory, for run-zip-bench.sh to set beside zip and unzip.
//   bench_zip_cli pack [--threads N] <archive> <file> [level]
//     (N = 1: one thread, as before the blocks; without it: the writer's default, one
//     thread per core up to 8, for files from ZipWriter::kParallelMinSize on)
//   bench_zip_cli extract <archive> <folder>
//   bench_zip_cli idle
// Output: key=value pairs on one line.
#include "platform/PlatformError.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int Usage() {
    std::fputs("usage: bench_zip_cli pack [--threads N] <archive> <file> [level]\n"
               "       bench_zip_cli extract <archive> <folder>\n"
               "       bench_zip_cli idle\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::vector<char*> args(argv + 2, argv + argc);
    unsigned threads = 0;
    if (command == "pack" && args.size() >= 2 && std::string(args[0]) == "--threads") {
        threads = static_cast<unsigned>(std::atoi(args[1]));
        if (threads == 0)
            return Usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    const long idleKiB = PeakRssKiB();
    try {
        std::uintmax_t bytes = 0;
        std::uintmax_t archiveBytes = 0;
        const auto start = std::chrono::steady_clock::now();
        if (command == "pack" && (args.size() == 2 || args.size() == 3)) {
            zip::ZipWriter w;
            if (args.size() == 3)
                w.SetLevel(std::atoi(args[2]));
            w.SetThreads(threads);
            w.Create(args[0]);
            w.AddFile(args[1]);
            w.Close();
            bytes = std::filesystem::file_size(args[1]);
        } else if (command == "extract" && args.size() == 2) {
            zip::ExtractAll(args[0], args[1]);
            for (const auto& e : zip::ListZipEntries(args[0]))
                bytes += e.uncompressedSize;
        } else if (command != "idle" || !args.empty()) {
            return Usage();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (command != "idle")
            archiveBytes = std::filesystem::file_size(args[0]);
        std::printf("seconds=%.4f bytes=%ju archive_bytes=%ju mb_per_s=%.1f idle_rss_kib=%ld "
                    "peak_rss_kib=%ld\n",
                    seconds, bytes, archiveBytes, seconds > 0 ? bytes / seconds / 1e6 : 0.0,
                    idleKiB, PeakRssKiB());
    } catch (const platform::PlatformError& e) {
        std::fprintf(stderr, "bench_zip_cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
