// Large files compressed on several threads: the blocks joined into one ordinary Deflate
// stream that every reader takes, the same bytes whatever the number of threads, no larger
// than zlib's at the same level, and no archive left behind when the source fails to
// read in the middle of a block or the progress hook gives up.
//
// This file also replaces read(2) for the whole test program, so that a chosen file can fail
// with EIO at a chosen offset, as a bad sector would; every other read passes through.
#undef _FORTIFY_SOURCE // its inline read() wrapper would clash with the one below
#include "ZipTestSupport.h"

#include "platform/PlatformError.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace ziptest;

#ifndef _WIN32
namespace {

// The file whose reads fail from failAt on; reads that reach across failAt stop short of it.
struct FailingSource {
    std::atomic<bool> armed{false};
    dev_t dev = 0;
    ino_t ino = 0;
    off_t failAt = 0;
};
FailingSource g_failing;

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (g_failing.armed.load(std::memory_order_acquire)) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_dev == g_failing.dev && st.st_ino == g_failing.ino) {
            const off_t at = lseek(fd, 0, SEEK_CUR);
            if (at >= g_failing.failAt) {
                errno = EIO;
                return -1;
            }
            size = std::min<size_t>(size, static_cast<size_t>(g_failing.failAt - at));
        }
    }
    return syscall(SYS_read, fd, buffer, size);
}
#endif

namespace {

constexpr std::size_t kBlock = zip::ZipWriter::kParallelBlockSize;

#ifndef _WIN32
class ReadFailsAt final {
  public:
    ReadFailsAt(const fs::path& file, off_t offset) {
        struct stat st {};
        EXPECT_EQ(stat(file.c_str(), &st), 0);
        g_failing.dev = st.st_dev;
        g_failing.ino = st.st_ino;
        g_failing.failAt = offset;
        g_failing.armed.store(true, std::memory_order_release);
    }
    ~ReadFailsAt() { g_failing.armed.store(false, std::memory_order_release); }
    ReadFailsAt(const ReadFailsAt&) = delete;
    ReadFailsAt& operator=(const ReadFailsAt&) = delete;
};
#endif

// Packs with the block path from the first byte on (threads > 1) or on one thread only.
void Pack(const fs::path& archive, const fs::path& source, unsigned threads,
          bool forceZip64 = false) {
    zip::ZipWriter w;
    w.SetThreads(threads);
    w.SetParallelMinSize(0);
    w.SetForceZip64(forceZip64);
    w.Create(archive);
    w.AddFile(source);
    w.Close();
}

// Checks with Python that the archive's one entry is a Deflate stream that ends exactly at
// its compressed size (so that no block before the last is marked final), with the sizes
// and CRC in the local header and no data descriptor, and writes its bytes to out.
const char* kPythonCheckStream = R"PY(
import struct, sys, zipfile, zlib
archive, out, zip64 = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
z = zipfile.ZipFile(archive)
[info] = z.infolist()
assert info.compress_type == zipfile.ZIP_DEFLATED, info.compress_type
assert not info.flag_bits & 8, "data descriptor"
raw = open(archive, "rb").read()
o = info.header_offset
crc, csize, usize = struct.unpack("<III", raw[o + 14:o + 26])
assert crc == info.CRC, "local CRC"
if zip64:
    assert (csize, usize) == (0xFFFFFFFF, 0xFFFFFFFF), (csize, usize)
else:
    assert (csize, usize) == (info.compress_size, info.file_size), (csize, usize)
n, e = struct.unpack("<HH", raw[o + 26:o + 30])
data = raw[o + 30 + n + e:o + 30 + n + e + info.compress_size]
d = zlib.decompressobj(-15)
got = d.decompress(data) + d.flush()
assert d.eof, "the stream has no final block"
assert not d.unused_data, "%d bytes after the final block" % len(d.unused_data)
assert got == z.read(info.filename)
open(out, "wb").write(got)
)PY";

struct BlockCase {
    const char* label;
    enum Kind { Random, Compressible, Zeros, RepeatedChunk } kind;
    std::size_t size;
    bool zip64 = false;
    friend void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.label; }
};

std::string BytesOf(const BlockCase& c) {
    switch (c.kind) {
    case BlockCase::Random:
        return RandomBytes(c.size, 21);
    case BlockCase::Compressible:
        return CompressibleBytes(c.size);
    case BlockCase::Zeros:
        return std::string(c.size, '\0');
    case BlockCase::RepeatedChunk:
        break;
    }
    // Only Deflate's window links one copy of the chunk to the next: each block pays for the
    // whole chunk again.
    const std::string chunk = RandomBytes(20000, 22);
    std::string s;
    while (s.size() < c.size)
        s += chunk;
    s.resize(c.size);
    return s;
}

class ZipParallelBlocks : public ScratchTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ZipParallelBlocks, OneStreamReadByEveryReaderAndIndependentOfThreads) {
    const BlockCase& c = GetParam();
    const std::string bytes = BytesOf(c);
    const fs::path source = m_dir / "CORPAY.EXE";
    WriteFile(source, bytes);

    struct Packed {
        unsigned threads;
        fs::path archive;
    };
    const std::vector<Packed> packed = {
        {1, m_dir / "one.zip"}, {2, m_dir / "two.zip"}, {5, m_dir / "five.zip"}};
    for (const Packed& p : packed) {
        SCOPED_TRACE(std::to_string(p.threads) + " threads");
        Pack(p.archive, source, p.threads, c.zip64);
        const auto entries = zip::ListZipEntries(p.archive);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].method, 8);
        EXPECT_EQ(entries[0].uncompressedSize, bytes.size());
        EXPECT_EQ(entries[0].crc32, Crc32Of(bytes));
        const fs::path out = m_dir / ("out" + std::to_string(p.threads));
        zip::ExtractAll(p.archive, out);
        EXPECT_EQ(ReadFile(out / "CORPAY.EXE"), bytes);
    }

    // The blocks depend on the input alone, not on the threads or on which one finished first.
    EXPECT_EQ(ReadFile(m_dir / "one.zip"), ReadFile(m_dir / "two.zip"));
    EXPECT_EQ(ReadFile(m_dir / "two.zip"), ReadFile(m_dir / "five.zip"));

    // Within a few per cent of zlib's one stream at the same level (what zip -6 writes), but
    // where a block would have found its matches in the one before it. (On word salad like
    // this libdeflate's level 6 is 3 % larger than zlib's; on program files it is smaller, see
    // ProgramFilesNoLargerThanZlibs.)
    if (c.kind != BlockCase::RepeatedChunk) {
        const auto ours = zip::ListZipEntries(m_dir / "two.zip")[0].compressedSize;
        const std::uint64_t zlib = ZlibDeflate(bytes).size();
        const std::uint64_t blocks = bytes.size() / kBlock + 1;
        EXPECT_LE(ours, zlib + zlib / 20 + 8 * blocks)
            << "zlib -6 " << zlib << " bytes, ours " << ours << " bytes";
    }

    if (HaveTool("unzip")) {
        EXPECT_EQ(RunShell("unzip -tqq " + ShellQuote((m_dir / "two.zip").string())), 0);
    }
    if (HaveTool("7z")) {
        EXPECT_EQ(RunShell("7z t -bso0 -bsp0 " + ShellQuote((m_dir / "two.zip").string())), 0);
    }
    if (HaveTool("python3")) {
        const fs::path out = m_dir / "python.out";
        ASSERT_EQ(RunShell("python3 -c " + ShellQuote(kPythonCheckStream) + " " +
                           ShellQuote((m_dir / "two.zip").string()) + " " +
                           ShellQuote(out.string()) + (c.zip64 ? " 1" : " 0")),
                  0);
        EXPECT_EQ(ReadFile(out), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ZipParallelBlocks,
    ::testing::Values(BlockCase{"Empty", BlockCase::Compressible, 0},
                      BlockCase{"OneByte", BlockCase::Compressible, 1},
                      BlockCase{"OneBlockLessOne", BlockCase::Compressible, kBlock - 1},
                      BlockCase{"OneBlock", BlockCase::Compressible, kBlock},
                      BlockCase{"OneBlockAndOne", BlockCase::Compressible, kBlock + 1},
                      BlockCase{"TwoBlocksExactly", BlockCase::Random, 2 * kBlock},
                      BlockCase{"ManyBlocksCompressible", BlockCase::Compressible,
                                9 * kBlock + 4321},
                      BlockCase{"ManyBlocksIncompressible", BlockCase::Random, 5 * kBlock + 77},
                      BlockCase{"ManyBlocksOfZeros", BlockCase::Zeros, 6 * kBlock + 3},
                      BlockCase{"MatchesAcrossBlocks", BlockCase::RepeatedChunk, 7 * kBlock + 999},
                      BlockCase{"Zip64Records", BlockCase::Compressible, 3 * kBlock + 5, true}),
    [](const auto& p) { return std::string(p.param.label); });

using ZipParallel = ScratchTest;

// This test program is a program file like those the tool packs: code, data, relocations.
fs::path ThisProgram() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path);
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

TEST_F(ZipParallel, ProgramFilesNoLargerThanZlibs) {
    const fs::path program = ThisProgram();
    const std::string bytes = ReadFile(program);
    ASSERT_GT(bytes.size(), 2 * kBlock) << program.string();
    Pack(m_dir / "self.zip", program, 2);
    const auto ours = zip::ListZipEntries(m_dir / "self.zip")[0].compressedSize;
    const std::uint64_t zlib = ZlibDeflate(bytes).size();
    EXPECT_LE(ours, zlib) << "zlib -6 " << zlib << " bytes, ours " << ours << " bytes";
}

TEST_F(ZipParallel, LargeAndSmallFilesInOneArchive) {
    const std::string small = "MZ small program\n";
    const std::string large = CompressibleBytes(4 * kBlock + 100);
    const std::string random = RandomBytes(3 * kBlock + 1, 23);
    WriteFile(m_dir / "src" / "a.txt", small);
    WriteFile(m_dir / "src" / "b.exe", large);
    WriteFile(m_dir / "src" / "c.dll", random);
    const fs::path archive = m_dir / "multi.zip";
    zip::ZipWriter w;
    w.SetThreads(3);
    w.SetParallelMinSize(kBlock); // a.txt on one thread, the others in blocks
    w.Create(archive);
    w.AddFile(m_dir / "src" / "a.txt");
    w.AddFile(m_dir / "src" / "b.exe");
    w.AddFile(m_dir / "src" / "c.dll");
    w.AddFile(m_dir / "src" / "a.txt", "again/a.txt");
    w.Close();

    zip::ExtractAll(archive, m_dir / "out");
    EXPECT_EQ(Tree(m_dir / "out"),
              (std::set<std::string>{"a.txt", "again/", "again/a.txt", "b.exe", "c.dll"}));
    EXPECT_EQ(ReadFile(m_dir / "out" / "a.txt"), small);
    EXPECT_EQ(ReadFile(m_dir / "out" / "again" / "a.txt"), small);
    EXPECT_EQ(ReadFile(m_dir / "out" / "b.exe"), large);
    EXPECT_EQ(ReadFile(m_dir / "out" / "c.dll"), random);
    if (HaveTool("unzip")) {
        EXPECT_EQ(RunShell("unzip -tqq " + ShellQuote(archive.string())), 0);
    }
}

struct ReadFailure {
    const char* label;
    unsigned threads;
    std::int64_t failAt;
    friend void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.label; }
};

class ZipParallelReadFailure : public ScratchTest,
                               public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ZipParallelReadFailure, LeavesNoArchiveAndTheWriterUsable) {
#ifdef _WIN32
    SKIP_ON_WINDOWS("a failing read is staged by standing in for read(), which the Windows "
                    "build does not call (it reads through ReadFile)");
#else
    const ReadFailure& c = GetParam();
    const fs::path source = m_dir / "tool" / "CORPAY.EXE";
    WriteFile(source, CompressibleBytes(8 * kBlock + 500));
    const fs::path zipFolder = m_dir / "ZIPFiles";
    fs::create_directories(zipFolder);
    const fs::path archive = zipFolder / "CORPAY_5023.ZIP";

    zip::ZipWriter w;
    w.SetThreads(c.threads);
    w.SetParallelMinSize(0);
    w.Create(archive);
    {
        const ReadFailsAt failing(source, c.failAt);
        try {
            w.AddFile(source);
            FAIL() << "AddFile succeeded";
        } catch (const platform::PlatformError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("Cannot read file \"" + source.string() + "\""), std::string::npos)
                << text;
            EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(Tree(zipFolder).empty());
    EXPECT_THROW(w.Close(), platform::PlatformError);

    // Nothing of the failed run is left to disturb the next archive.
    w.Create(archive);
    w.AddFile(source);
    w.Close();
    zip::ExtractAll(archive, m_dir / "out");
    EXPECT_EQ(ReadFile(m_dir / "out" / "CORPAY.EXE"), ReadFile(source));
#endif
}

INSTANTIATE_TEST_SUITE_P(Offsets, ZipParallelReadFailure,
                         ::testing::Values(ReadFailure{"InTheFirstBlock", 3, kBlock / 2},
                                           ReadFailure{"InTheThirdBlock", 3,
                                                       2 * kBlock + kBlock / 3},
                                           ReadFailure{"AfterBlocksWereWritten", 2, 7 * kBlock + 1},
                                           ReadFailure{"AtABlockBoundary", 2, 4 * kBlock},
                                           ReadFailure{"OnOneThread", 1, 2 * kBlock + kBlock / 3}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(ZipParallel, ProgressRunsOnTheCallingThreadBetweenBlocks) {
    const std::string bytes = CompressibleBytes(6 * kBlock + 10);
    WriteFile(m_dir / "CORPAY.EXE", bytes);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::uint64_t> done;
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        zip::ZipWriter w;
        w.SetThreads(threads);
        w.SetParallelMinSize(0);
        w.SetProgress([&](std::uint64_t d, std::uint64_t size) {
            elsewhere |= std::this_thread::get_id() != caller;
            EXPECT_EQ(size, bytes.size());
            done.push_back(d);
        });
        w.Create(m_dir / "p.zip");
        w.AddFile(m_dir / "CORPAY.EXE");
        w.Close();
        EXPECT_FALSE(elsewhere);
        ASSERT_GE(done.size(), 7u) << "at least once per block";
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), bytes.size());
    }
}

TEST_F(ZipParallel, ProgressThatThrowsAbandonsTheArchive) {
    struct Stop {};
    WriteFile(m_dir / "CORPAY.EXE", RandomBytes(10 * kBlock, 24));
    const fs::path zipFolder = m_dir / "ZIPFiles";
    fs::create_directories(zipFolder);
    zip::ZipWriter w;
    w.SetThreads(4);
    w.SetParallelMinSize(0);
    w.SetProgress([](std::uint64_t d, std::uint64_t) {
        if (d >= 2 * kBlock)
            throw Stop{};
    });
    w.Create(zipFolder / "CORPAY_5023.ZIP");
    EXPECT_THROW(w.AddFile(m_dir / "CORPAY.EXE"), Stop);
    EXPECT_TRUE(Tree(zipFolder).empty());
    EXPECT_THROW(w.Close(), platform::PlatformError);
}

} // namespace
