/*
 * Shared low-level helpers for the zip code: little-endian field writers and readers over byte
 * buffers, DOS timestamp conversion, UTF-8 and CP437 name handling, path and message formatting,
 * CRC-32 through libdeflate, and a move-only File wrapper over a Win32 handle or a POSIX
 * descriptor. ByteReader keeps a sticky failure state, so a caller can parse a whole record and
 * check once at the end. File methods throw platform::PlatformError built from the file's label
 * and the last system error, while Discard is the silent counterpart of Close. TempPathBeside,
 * CreateNew, Replace, CheckReplaceable and SyncFolder supply the pieces for writing under a
 * temporary name and then renaming over the final one.
 */
#include "zip/ZipSupport.h"
#include "platform/Utf8.h"

#include "platform/PlatformError.h"
#include "platform/SystemMessage.h"

#include <libdeflate.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zip::detail {

// ---- byte fields --------------------------------------------------------------------------

void ByteWriter::U16(std::uint16_t v) {
    // Low byte first, and the cast keeps only the low 8 bits, so 0x1234 appends 0x34 and then
    // 0x12.
    m_data.push_back(static_cast<unsigned char>(v));
    m_data.push_back(static_cast<unsigned char>(v >> 8));
}

// Built from two U16 calls so the low half goes first and the whole value stays little-endian.
void ByteWriter::U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
}

void ByteWriter::U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
}

void ByteWriter::Bytes(std::string_view bytes) {
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
}

// Checks that count bytes remain without consuming them. The subtraction cannot wrap because the
// shown methods never move m_pos past the end. After one failure m_ok stays false and m_pos sits
// at the end, so every later read also fails and yields zero or empty.
bool ByteReader::Take(std::size_t count) {
    if (!m_ok || count > m_data.size() - m_pos) {
        m_ok = false;
        m_pos = m_data.size();
        return false;
    }
    return true;
}

// Both bytes are promoted to int before the shift, so the high byte is not lost by << 8.
std::uint16_t ByteReader::U16() {
    if (!Take(2))
        return 0;
    const auto v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
}

// On short data the missing halves read as 0 and the reader is marked failed, so the value is
// meaningful only while the reader is still good.
std::uint32_t ByteReader::U32() {
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | (hi << 16);
}

std::uint64_t ByteReader::U64() {
    const std::uint64_t lo = U32();
    const std::uint64_t hi = U32();
    return lo | (hi << 32);
}

// The view points into the reader's buffer and is valid only while that buffer lives.
std::string_view ByteReader::Bytes(std::size_t count) {
    if (!Take(count))
        return {};
    std::string_view v(reinterpret_cast<const char*>(m_data.data() + m_pos), count);
    m_pos += count;
    return v;
}

// Skipping past the end fails the reader exactly as a read would.
void ByteReader::Skip(std::size_t count) {
    if (Take(count))
        m_pos += count;
}

// ---- dates and names ----------------------------------------------------------------------

DosDateTime ToDosDateTime(std::time_t t) {
    // DOS time packs hour<<11 | minute<<5 | second/2, and DOS date packs (year-1980)<<9 | month<<5
    // | day. A failed local-time conversion or any year before 1980 gives the earliest encodable
    // stamp.
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0)
        return {0, (1 << 5) | 1};
#else
    if (localtime_r(&t, &tm) == nullptr)
        return {0, (1 << 5) | 1};
#endif
    const int year = tm.tm_year + 1900;
    if (year < 1980)
        return {0, (1 << 5) | 1}; // 1980-01-01 00:00:00
    // The year field has 7 bits (1980 + 127), so later years clamp to the last encodable stamp,
    // 2107-12-31 23:59:58.
    if (year > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    DosDateTime d;
    // Seconds keep 2-second resolution. For 14:37:45, (14<<11)|(37<<5)|22 = 29878, which reads
    // back as 14:37:44.
    d.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    d.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return d;
}

std::time_t FromDosDateTime(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // A zero or out-of-range month (a 4-bit field holds 0..15) and a zero day come from malformed
    // stamps. They are forced to January and the 1st so mktime gets a usable date.
    if (tm.tm_mon < 0 || tm.tm_mon > 11)
        tm.tm_mon = 0;
    if (tm.tm_mday == 0)
        tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Decodes each sequence in turn. Lead bytes 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4 start 2-, 3- and
// 4-byte forms. Stray continuation bytes, 0xC0/0xC1 (which could only start overlong forms) and
// 0xF5 and above are refused.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The continuation bytes must fit. With two bytes left and extra = 2, size - i = 2 <= 2,
        // so a truncated sequence is refused.
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which is at least 0x800 and so
            // accepted. E0 80 80 gives 0, an overlong form, which the check below refuses.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// Indexed by byte - 0x80, so the 128 entries cover every byte 0x80–0xFF exactly once. Bytes below
// 0x80 never reach the table.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

} // namespace

// The reserve is only a lower bound, because each high byte becomes a multi-byte UTF-8 sequence
// and out grows past bytes.size().
std::string Cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        platform::AppendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
    }
    return out;
}

// u8string yields the path's UTF-8 bytes, and copying them into std::string keeps them unchanged
// whatever the platform's native path encoding.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return {u.begin(), u.end()};
}

// Going through u8string makes the bytes read as UTF-8 rather than in the process's narrow
// encoding.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + Utf8(path) + "\"";
}

// Control bytes (below 0x20 and 0x7F) print as \xNN, so a newline in a name shows as \x0A and the
// message stays on one line. Bytes 0x80 and above pass through as they are.
std::string QuotedName(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The temporary file sits in the same folder as final, so moving it into place is a rename inside
// one folder. The leading dot hides it from ordinary Unix listings. The process id plus a
// process-wide atomic counter keep concurrent threads and processes from choosing the same name.
// For example, "a.txt" in process 4242 first becomes ".a.txt.tmp-4242-1".
std::filesystem::path TempPathBeside(const std::filesystem::path& final) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    std::string name = Utf8(final.filename());
    // Keep the temporary name within the 255 bytes file systems allow.
    if (name.size() > 120)
        name = "zip";
    const std::string temp =
        "." + name + ".tmp-" + std::to_string(pid) + "-" + std::to_string(++counter);
    return final.parent_path() / PathFromUtf8(temp);
}

// crc is the running value. Start with 0 and pass each chunk the previous result to checksum data
// in pieces.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

// ---- files --------------------------------------------------------------------------------

File::~File() {
    // Closes silently. A caller that needs close errors reported must call Close first.
    Discard();
}

// The source is left without a handle, so its destructor closes nothing.
File::File(File&& other) noexcept : m_label(std::move(other.m_label)) {
#ifdef _WIN32
    m_handle = std::exchange(other.m_handle, nullptr);
#else
    m_fd = std::exchange(other.m_fd, -1);
#endif
}

// The self-assignment check keeps Discard from closing the very handle about to be taken over.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Discard();
        m_label = std::move(other.m_label);
#ifdef _WIN32
        m_handle = std::exchange(other.m_handle, nullptr);
#else
        m_fd = std::exchange(other.m_fd, -1);
#endif
    }
    return *this;
}

// Always throws, producing a message such as "Cannot write <label>: <system text>".
void File::Fail(const char* verb) const {
    throw platform::PlatformError(std::string("Cannot ") + verb + " " + m_label + ": " +
                                  LastSystemError());
}

#ifdef _WIN32

namespace {

// The Unix epoch expressed in FILETIME's 100-nanosecond ticks.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

} // namespace

// When the system has no text for the code, the numeric code is reported instead.
std::string LastSystemError() {
    const DWORD code = GetLastError();
    const std::string text = platform::SystemMessage(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// CREATE_NEW fails if the path already exists, so an existing file is never overwritten. Other
// openers may read but not write while this handle is open.
File File::CreateNew(const std::filesystem::path& path, std::string label) {
    File f;
    f.m_label = std::move(label);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        f.Fail("create");
    f.m_handle = h;
    return f;
}

File File::OpenRead(const std::filesystem::path& path, std::string label, bool shareReadOnly) {
    File f;
    f.m_label = std::move(label);
    std::error_code ec;
    // Checked before opening so a folder gets its own message. If the check itself fails, ec
    // absorbs the error and the open reports the problem.
    if (std::filesystem::is_directory(path, ec))
        throw platform::PlatformError("Cannot read " + f.m_label + ": it is a folder, not a file");
    const DWORD share = shareReadOnly ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        f.Fail("open");
    f.m_handle = h;
    return f;
}

bool File::IsOpen() const {
    return m_handle != nullptr;
}

// The write time is converted from ticks to Unix seconds (ticks since the epoch ÷ 10^7), and times
// before the epoch become 0. Anything that is not a directory counts as regular, and only four
// attribute bits are kept.
FileInfo File::Info() const {
    BY_HANDLE_FILE_INFORMATION bhfi{};
    if (!GetFileInformationByHandle(m_handle, &bhfi))
        Fail("read");
    FileInfo info;
    info.size = (std::uint64_t{bhfi.nFileSizeHigh} << 32) | bhfi.nFileSizeLow;
    const std::uint64_t ft = (std::uint64_t{bhfi.ftLastWriteTime.dwHighDateTime} << 32) |
                             bhfi.ftLastWriteTime.dwLowDateTime;
    info.modified = ft > kUnixEpochAsFileTime
                        ? static_cast<std::time_t>((ft - kUnixEpochAsFileTime) / 10000000ULL)
                        : 0;
    info.isDirectory = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isRegular = !info.isDirectory;
    info.dosAttributes = bhfi.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    return info;
}

// A single call reads at most 1 GiB so the count fits a DWORD. It may return fewer bytes than
// asked, and 0 at end of file.
std::size_t File::Read(void* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(m_handle, buffer, want, &got, nullptr))
        Fail("read");
    return got;
}

// Repeats positioned reads until size bytes arrive or the file ends, so a result below size means
// end of file. OVERLAPPED carries the 64-bit position as two 32-bit halves.
std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = size - done;
        const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(m_handle, static_cast<char*>(buffer) + done, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            Fail("read");
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Loops because WriteFile may accept fewer bytes than asked, and each call is capped at 1 GiB.
void File::Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(m_handle, p, want, &put, nullptr))
            Fail("write");
        p += put;
        size -= put;
    }
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    // A positioned write on a synchronous handle moves the file pointer: put it back.
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(m_handle, zero, &here, FILE_CURRENT))
        Fail("write");
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!WriteFile(m_handle, data, static_cast<DWORD>(size), &put, &ov) || put != size)
        Fail("write");
    if (!SetFilePointerEx(m_handle, here, nullptr, FILE_BEGIN))
        Fail("write");
}

void File::Sync() {
    if (!FlushFileBuffers(m_handle))
        Fail("write");
}

// Unix seconds × 10^7 plus the epoch offset gives FILETIME ticks, so modified = 0 maps to
// kUnixEpochAsFileTime. Only the last-write time is set.
void File::SetModified(std::time_t modified) {
    const std::uint64_t ft =
        static_cast<std::uint64_t>(modified) * 10000000ULL + kUnixEpochAsFileTime;
    FILETIME t{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    SetFileTime(m_handle, nullptr, nullptr, &t);
}

// Does nothing on Windows.
void File::SetUnixMode(std::uint32_t) {}

void File::Close() {
    if (!m_handle)
        return;
    // The handle is cleared before closing, so a throw from Fail cannot lead Discard to close it a
    // second time.
    HANDLE h = std::exchange(m_handle, nullptr);
    if (!CloseHandle(h))
        Fail("write");
}

void File::Discard() noexcept {
    if (m_handle)
        CloseHandle(std::exchange(m_handle, nullptr));
}

void File::Replace(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::string& label) {
    // MOVEFILE_REPLACE_EXISTING lets an existing to be overwritten. MOVEFILE_WRITE_THROUGH makes
    // the call return only after the move is flushed to disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw platform::PlatformError("Cannot save " + label + ": " + LastSystemError());
}

void File::CheckReplaceable(const std::filesystem::path& path, const std::string& label) {
    // Opening for deletion succeeds only when every other opener allows it, which is what
    // MoveFileExW will need at the end.
    HANDLE h =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing file needs no replacing and is accepted. Any other failure, such as another
        // program holding the file without delete sharing, is raised before any writing starts.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return;
        throw platform::PlatformError("Cannot create " + label + ": " + LastSystemError());
    }
    CloseHandle(h);
}

// Does nothing on Windows.
void File::SyncFolder(const std::filesystem::path&) noexcept {}

#else

// Reads errno, so it must run before anything else can change errno.
std::string LastSystemError() {
    return std::system_category().message(errno);
}

File File::CreateNew(const std::filesystem::path& path, std::string label) {
    File f;
    f.m_label = std::move(label);
    // O_EXCL with O_CREAT fails if anything, even a symbolic link, already exists at path. The
    // process umask trims the 0666 mode.
    f.m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.m_fd < 0)
        f.Fail("create");
    return f;
}

File File::OpenRead(const std::filesystem::path& path, std::string label, bool shareReadOnly) {
    File f;
    f.m_label = std::move(label);
    // O_NONBLOCK so that a FIFO in place of the file cannot hang the open.
    f.m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (f.m_fd < 0)
        f.Fail("open");
    struct stat st {};
    if (::fstat(f.m_fd, &st) != 0)
        f.Fail("open");
    if (S_ISDIR(st.st_mode))
        throw platform::PlatformError("Cannot read " + f.m_label + ": it is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw platform::PlatformError("Cannot read " + f.m_label + ": it is not a regular file");
    // Blocking mode is restored so later reads wait for data instead of failing.
    const int flags = ::fcntl(f.m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(f.m_fd, F_SETFL, flags & ~O_NONBLOCK);
    // Only EWOULDBLOCK, meaning another process holds an exclusive lock, refuses the open. Other
    // flock failures are ignored, and the advisory shared lock lasts until the descriptor closes.
    if (shareReadOnly && ::flock(f.m_fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw platform::PlatformError("Cannot read " + f.m_label +
                                      ": it is locked for writing by another program");
    return f;
}

bool File::IsOpen() const {
    return m_fd >= 0;
}

FileInfo File::Info() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        Fail("read");
    FileInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = st.st_mtime;
    info.isRegular = S_ISREG(st.st_mode);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.unixMode = static_cast<std::uint32_t>(st.st_mode);
    // With no owner-write permission the entry gets DOS attribute bit 0x01, the read-only flag.
    // unixMode keeps the full st_mode, file-type bits included.
    info.dosAttributes = (st.st_mode & S_IWUSR) ? 0 : 0x01;
    return info;
}

// Retries when a signal interrupts the call. The result may be shorter than size and is 0 at end
// of file.
std::size_t File::Read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            Fail("read");
    }
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("read");
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void File::Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop advances p and size by the count
        // actually written.
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("write");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file offset alone, so unlike the Windows version there is no position
        // to restore.
        const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("write");
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

void File::Sync() {
    if (::fsync(m_fd) != 0)
        Fail("write");
}

void File::SetModified(std::time_t modified) {
    // UTIME_OMIT leaves the access time as it is. Only the modification time is set, with zero
    // nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
    ::futimens(m_fd, times); // cosmetic: a file system without times keeps the file
}

void File::SetUnixMode(std::uint32_t mode) {
    ::fchmod(m_fd, static_cast<mode_t>(mode));
}

void File::Close() {
    if (m_fd < 0)
        return;
    // The descriptor is cleared before closing, so a throw cannot cause a second close.
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
        Fail("write");
}

void File::Discard() noexcept {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

void File::Replace(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::string& label) {
    // rename replaces an existing to in one step, but only within one file system.
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw platform::PlatformError("Cannot save " + label + ": " + LastSystemError());
}

// Does nothing here, since rename can replace a file even while another process holds it open.
void File::CheckReplaceable(const std::filesystem::path&, const std::string&) {}

// Syncing the folder makes the rename itself durable. An empty path (the parent of a bare file
// name) means the current directory, and failures are ignored.
void File::SyncFolder(const std::filesystem::path& folder) noexcept {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#endif

} // namespace zip::detail
