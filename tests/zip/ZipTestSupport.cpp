/*
 * Implements the archive-test helpers: each test gets a scratch folder named from the process id,
 * a running counter and the test name, which TearDown makes writable again and removes. Test data
 * come from seeded generators, so every run sees the same bytes, and are checked with a bitwise
 * CRC-32 and zlib's raw Deflate, both apart from the code under test. CraftArchive builds a
 * stored-data archive record by record, while LayoutOf, GetU32 and PutU32 find and overwrite
 * fields in a one-entry archive that has no comment. Outside tools run through the shell with
 * single-quoted arguments, and FileSizeLimit lowers the process's file size limit for a scope and
 * restores it afterwards.
 */
#include "ZipTestSupport.h"

#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <cstdio>
#include <process.h>
#define getpid _getpid
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ziptest {

void ScratchTest::SetUp() {
    // Counts SetUp calls in this process, so a repeated test or two tests of the same name still
    // get different folders.
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised suite and test names contain '/', which would otherwise make nested folders.
    for (char& c : name)
        if (c == '/')
            c = '-';
    m_dir = fs::temp_directory_path() / ("corupd-zip-" + std::to_string(getpid()) + "-" +
                                         std::to_string(++counter) + "-" + name);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
}

// Uses the error_code overloads throughout, so a failed cleanup is ignored instead of throwing out
// of TearDown.
void ScratchTest::TearDown() {
    std::error_code ec;
    // Undo chmod 000 and the like before removing.
    for (auto it = fs::recursive_directory_iterator(m_dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
}

// On an unreadable file it records a non-fatal failure and returns an empty string; EXPECT is used
// because ASSERT only works in functions returning void.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << file;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders and truncates an existing file; a failed ASSERT here ends only
// this helper, not the calling test.
void WriteFile(const fs::path& file, const std::string& bytes) {
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << file;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Appends words picked by a generator seeded with 7, sometimes followed by a number below 1000,
// then cuts to size; with the fixed seed a shorter result is a prefix of a longer one.
std::string CompressibleBytes(std::size_t size) {
    static const char* words[] = {"release ",          "CORPAY ",  "version ",  "5.02.3 ", "table ",
                                  "vcSysProgRelease ", "upload\n", "critical ", "notes "};
    std::mt19937 rng(7);
    std::string s;
    // The longest word plus a three-digit number overshoots size by at most 20 bytes, which the
    // extra 32 covers.
    s.reserve(size + 32);
    while (s.size() < size) {
        s += words[rng() % 9];
        if (rng() % 5 == 0)
            s += std::to_string(rng() % 1000);
    }
    s.resize(size);
    return s;
}

std::uint32_t Crc32Of(const std::string& bytes) {
    // Reflected CRC-32: start at all ones and, per bit, shift right and XOR 0xEDB88320 when the
    // dropped bit was 1; 0u - (crc & 1u) is all ones or zero, choosing that without a branch. With
    // the final inversion an empty string gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string ZlibDeflate(const std::string& bytes, int level, int strategy, std::size_t flushEvery) {
    z_stream z{};
    // Negative window bits make zlib write raw Deflate without zlib header or checksum, as ZIP
    // entries hold it; 8 is zlib's default memory level.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    // Each sync flush adds at most a few bytes beyond the bound.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + bytes.size() / 1000 + 64,
                    '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Without flushEvery all input goes in one call; 10 bytes with flushEvery 4 go in as 4, 4 and
    // 2, sync-flushed after the first two and finished with the last. Empty input takes the last
    // branch at once.
    const std::size_t step = flushEvery ? flushEvery : bytes.size();
    for (std::size_t at = 0;; at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        z.avail_in = static_cast<uInt>(n);
        const bool last = at + n >= bytes.size();
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        if (last)
            break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Returns an empty set for a missing folder; symlinks are not followed, and a symlink to a folder
// is listed without the trailing '/'.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_directory() && !it->is_symlink())
            rel += "/";
        out.insert(rel);
    }
    return out;
}

// Flushes the test's own output first so it comes before the command's in the log. On POSIX a
// command ended by a signal gives -1; on Windows the raw system() value is returned.
int RunShell(const std::string& command) {
    std::fflush(stdout);
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// POSIX single quoting: each quote inside closes the quoted run, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool HaveTool(const std::string& name) {
#ifdef _WIN32
    // The independent readers (unzip, zip, Python's zipfile) are the host's Linux programs,
    // which a Windows program under Wine cannot start; the Linux suite runs those checks.
    static std::set<std::string> told;
    // The set makes the note appear once per tool name.
    if (told.insert(name).second)
        std::printf("note: %s is not run from the Windows build; the Linux suite checks the "
                    "archives with it\n",
                    name.c_str());
    return false;
#else
    // scripts/install-deps.sh installs every one of them: a missing one is a broken set-up,
    // which must not pass as a check that was never made.
    if (RunShell("command -v " + name + " >/dev/null 2>&1") == 0)
        return true;
    // Fails the test yet returns false, so the caller skips its check and the test ends failed
    // instead of passing unchecked.
    ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh installs it)";
    return false;
#endif
}

namespace {

void U16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void U32(std::string& s, std::uint32_t v) {
    U16(s, v & 0xFFFF);
    U16(s, v >> 16);
}

// at() makes a read past the end throw std::out_of_range instead of reading beyond the string.
std::uint16_t GetU16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                      (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

} // namespace

std::uint32_t GetU32(const std::string& b, std::size_t at) {
    return GetU16(b, at) | (static_cast<std::uint32_t>(GetU16(b, at + 2)) << 16);
}

void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes.at(offset + k) = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Writes each local header with its data and collects the matching central header, then appends
// the central directory and an end record without comment. The compressed size is always
// data.size(); the crc, size and localName overrides make the records disagree with the data.
std::string CraftArchive(const std::vector<CraftedEntry>& entries) {
    std::string out;
    std::string central;
    for (const CraftedEntry& e : entries) {
        const std::uint32_t crc = e.crc.value_or(Crc32Of(e.data));
        const auto compressed = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t size = e.size.value_or(compressed);
        const std::string localName = e.localName.value_or(e.name);
        // Taken before the local header is written, so the central header points at its signature.
        const auto offset = static_cast<std::uint32_t>(out.size());
        U32(out, 0x04034b50);
        U16(out, 20);
        U16(out, e.flags);
        U16(out, e.method);
        // Time zero and a fixed DOS date keep the output the same on every run.
        U16(out, 0);
        U16(out, (1 << 5) | 1);
        U32(out, crc);
        U32(out, compressed);
        U32(out, size);
        // The local header uses localName, so an override makes it differ from the central
        // directory's name.
        U16(out, static_cast<std::uint32_t>(localName.size()));
        U16(out, 0);
        out += localName;
        out += e.data;

        U32(central, 0x02014b50);
        U16(central, e.madeBy);
        U16(central, 20);
        U16(central, e.flags);
        U16(central, e.method);
        U16(central, 0);
        U16(central, (1 << 5) | 1);
        U32(central, crc);
        U32(central, compressed);
        U32(central, size);
        U16(central, static_cast<std::uint32_t>(e.name.size()));
        // Extra field and comment lengths, starting disk and internal attributes are all zero.
        U16(central, 0);
        U16(central, 0);
        U16(central, 0);
        U16(central, 0);
        U32(central, e.externalAttributes);
        U32(central, offset);
        central += e.name;
    }
    const auto cdOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    U32(out, 0x06054b50);
    U16(out, 0);
    U16(out, 0);
    U16(out, static_cast<std::uint32_t>(entries.size()));
    U16(out, static_cast<std::uint32_t>(entries.size()));
    U32(out, static_cast<std::uint32_t>(central.size()));
    U32(out, cdOffset);
    U16(out, 0);
    return out;
}

// Relies on the end record being the last 22 bytes, its fixed size with an empty comment; the
// central directory offset sits 16 bytes into it, the local header offset 42 bytes into the
// central header. A mismatch records a failure but the offsets read are still returned.
SingleEntryLayout LayoutOf(const std::string& archive) {
    SingleEntryLayout l;
    const std::size_t end = archive.size() - 22;
    EXPECT_EQ(GetU32(archive, end), 0x06054b50u) << "archive has a comment or no end record";
    l.centralHeader = GetU32(archive, end + 16);
    EXPECT_EQ(GetU32(archive, l.centralHeader), 0x02014b50u);
    l.localHeader = GetU32(archive, l.centralHeader + 42);
    EXPECT_EQ(GetU32(archive, l.localHeader), 0x04034b50u);
    return l;
}

#ifdef _WIN32
// Windows has no per-process file size limit; the tests that need one skip there.
FileSizeLimit::FileSizeLimit(std::uint64_t) {}
FileSizeLimit::~FileSizeLimit() {}
#else
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN); // a failing write() is wanted, not the signal's default
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    // Only the soft limit changes; its old value is kept for the destructor.
    m_previous = r.rlim_cur;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = m_previous;
    setrlimit(RLIMIT_FSIZE, &r);
}
#endif

} // namespace ziptest
