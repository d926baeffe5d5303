/*
 * Finds a PE file's Authenticode certificate table and hands a digest the bytes a signature
 * covers, reading through a ByteSource so the file is never loaded whole. FindSignatureLayout runs
 * first and fills the checksum, directory-entry and table offsets that ReadCertificateTable and
 * ForEachDigestedPiece take. Every read goes through ReadAt, which refuses a range past the
 * source's size before reading.
 */
#include "AuthenticodeImage.h"

#include <algorithm>
#include <array>

// Layouts follow Microsoft's "PE Format" page (the optional header's CheckSum, data directory
// 4, and "The Attribute Certificate Table") and its "Windows Authenticode Portable Executable
// Signature Format" paper.

namespace platform {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint32_t kWinCertificateHeader = 8;
// Real tables hold a few KiB to a few dozen; anything near this is not a signature.
constexpr std::uint64_t kMaxTableSize = 16u << 20;
// ReadCertificateTable stops scanning once it holds this many PKCS#7 entries, and any later
// entries are left unread without an error.
constexpr std::size_t kMaxSignatures = 16;
// ForEachDigestedPiece reuses one buffer of this size, so at most 1 MiB is held at a time.
constexpr std::size_t kPieceSize = 1u << 20;

// Little-endian reads: the caller must already know that at+1 (or at+3) lies inside b.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Compares offset before subtracting, so size() - offset cannot wrap. For example, with size 100,
// offset 96 and 8 bytes, 8 > 4 fails.
bool ReadAt(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset > source.size() || into.size() > source.size() - offset)
        return false;
    return source.Read(offset, into);
}

} // namespace

// A size that cannot be found becomes 0, so every later ReadAt fails instead of reading.
FileByteSource::FileByteSource(const std::filesystem::path& file) : m_in(file, std::ios::binary) {
    std::error_code ec;
    m_size = std::filesystem::file_size(file, ec);
    if (ec)
        m_size = 0;
}

bool FileByteSource::Read(std::uint64_t offset, std::span<std::uint8_t> into) {
    // clear() drops the eof or fail bit left by an earlier short read, which would otherwise make
    // this seek and read do nothing.
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(offset));
    m_in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
    return m_in.gcount() == static_cast<std::streamsize>(into.size());
}

std::string FindSignatureLayout(ByteSource& source, PeSignatureLayout& layout) {
    std::array<std::uint8_t, 64> dos{};
    if (!ReadAt(source, 0, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return "not a PE file (no MZ header)";
    // e_lfanew is widened to 64 bits, so pe + 24 and the offsets built on it cannot overflow.
    const std::uint64_t pe = U32(dos, 0x3C);
    std::array<std::uint8_t, 24> coff{};
    if (!ReadAt(source, pe, coff) || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 ||
        coff[3] != 0)
        return "not a PE file (no PE signature where the DOS header points)";
    // SizeOfOptionalHeader follows the 4-byte signature and the first 16 COFF bytes, and the
    // optional header starts right after those 24 bytes.
    const std::uint16_t optionalSize = U16(coff, 20);
    const std::uint64_t optional = pe + 24;
    std::array<std::uint8_t, 2> magicBytes{};
    if (!ReadAt(source, optional, magicBytes))
        return "the optional header is cut off";
    const std::uint16_t magic = U16(magicBytes, 0);
    std::uint64_t countAt = 0;
    // NumberOfRvaAndSizes is at 92 in PE32 and at 108 in PE32+, whose ImageBase and stack and heap
    // sizes are 8 bytes wide. The directories start 4 bytes after it.
    if (magic == kPe32Magic)
        countAt = 92;
    else if (magic == kPe32PlusMagic)
        countAt = 108;
    else
        return "the optional header's magic number is neither PE32 nor PE32+";
    const std::uint64_t directories = countAt + 4;
    std::array<std::uint8_t, 4> countBytes{};
    if (optionalSize < directories || !ReadAt(source, optional + countAt, countBytes))
        return "the optional header is too short for its data directories";
    const std::uint32_t count = U32(countBytes, 0);
    layout = {};
    // These two offsets are set before the early returns, so the digest of an unsigned file still
    // skips the CheckSum and entry 4. In PE32, entry 4 is at optional + 96 + 32.
    layout.checksumOffset = optional + 64;
    layout.directoryOffset = optional + directories + 8 * kCertificateDirectory;
    // PE32 needs a header of at least 96 + 40 = 136 bytes to hold entry 4.
    if (count <= kCertificateDirectory ||
        optionalSize < directories + 8 * (kCertificateDirectory + 1))
        return {}; // no certificate directory: unsigned, the whole file is the image
    std::array<std::uint8_t, 8> entry{};
    if (!ReadAt(source, layout.directoryOffset, entry))
        return "the data directories are cut off";
    layout.tableOffset = U32(entry, 0);
    layout.tableSize = U32(entry, 4);
    // A zero size means no table, whatever offset the entry holds.
    if (layout.tableSize == 0) {
        layout.tableOffset = 0;
        return {};
    }
    // The offset is a file offset and must lie past this entry itself.
    if (layout.tableOffset < layout.directoryOffset + 8)
        return "the certificate table lies inside the headers";
    if (layout.tableSize > kMaxTableSize)
        return "the certificate table claims " + std::to_string(layout.tableSize) + " bytes";
    if (layout.tableOffset > source.size() || layout.tableSize > source.size() - layout.tableOffset)
        return "the certificate table runs past the end of the file (the file is truncated)";
    return {};
}

std::string ReadCertificateTable(ByteSource& source, const PeSignatureLayout& layout,
                                 std::vector<std::vector<std::uint8_t>>& signatures) {
    // The caller must pass only a layout that FindSignatureLayout accepted; only then is tableSize
    // bounded by kMaxTableSize and the file size.
    std::vector<std::uint8_t> table(layout.tableSize);
    if (!ReadAt(source, layout.tableOffset, table))
        return "the certificate table cannot be read";
    std::size_t at = 0;
    // Each entry has an 8-byte header: dwLength at 0, wRevision at 4 and wCertificateType at 6.
    // The scan stops when fewer than 8 bytes remain.
    while (table.size() - at >= kWinCertificateHeader && signatures.size() < kMaxSignatures) {
        const std::uint32_t length = U32(table, at);
        const std::uint16_t type = U16(table, at + 6);
        if (length < kWinCertificateHeader || length > table.size() - at)
            return "a certificate table entry claims " + std::to_string(length) + " bytes where " +
                   std::to_string(table.size() - at) + " are left";
        // Only PKCS#7 SignedData entries are kept, without their header. Entries of other types
        // are stepped over.
        if (type == kWinCertTypePkcsSignedData)
            signatures.emplace_back(table.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                    table.begin() + static_cast<std::ptrdiff_t>(at + length));
        // Entries start on 8-byte boundaries.
        const std::size_t next = (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
        // For example, a length of 1,234 rounds to 1,240. If the padding would run past the table,
        // as with an unpadded last entry, the scan ends without an error.
        if (next > table.size() - at)
            break;
        at += next;
    }
    return {};
}

bool ForEachDigestedPiece(ByteSource& source, const PeSignatureLayout& layout,
                          const std::function<void(std::span<const std::uint8_t>)>& sink) {
    // The certificate table itself is not digested. Without a table, the digest runs to the end of
    // the file.
    const std::uint64_t end = layout.tableSize ? layout.tableOffset : source.size();
    struct Range {
        std::uint64_t from, to;
    };
    // The three ranges leave out the 4-byte CheckSum and the 8-byte certificate entry, which the
    // Authenticode digest excludes.
    const Range ranges[] = {
        {0, layout.checksumOffset},
        {layout.checksumOffset + 4, layout.directoryOffset},
        {layout.directoryOffset + 8, end},
    };
    std::vector<std::uint8_t> buffer(kPieceSize);
    for (const Range& r : ranges) {
        // Clipping to end turns a range that starts past the table or the end of the file into an
        // empty one, instead of one that reads into the table.
        const std::uint64_t to = std::min(r.to, end);
        for (std::uint64_t at = r.from; at < to;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, to - at));
            const std::span<std::uint8_t> piece(buffer.data(), n);
            // A failed read returns false after the earlier pieces have already reached sink.
            if (!ReadAt(source, at, piece))
                return false;
            sink(piece);
            at += n;
        }
    }
    return true;
}

} // namespace platform
