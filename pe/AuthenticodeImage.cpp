/*
 * Locates the parts of a PE file that Authenticode treats specially and reads them through a
 * ByteSource. FindSignatureLayout must run first: it fills a PeSignatureLayout with the CheckSum
 * offset, the certificate directory entry's offset, and the table's offset and size.
 * ReadCertificateTable and ForEachDigestedPiece then consume that layout. The first splits the
 * table into WIN_CERTIFICATE entries and copies out the PKCS#7 payloads; the second streams the
 * bytes to be hashed, skipping the CheckSum and the directory entry and stopping at the table.
 * Failures come back as an error text or false, not as exceptions.
 */
#include "AuthenticodeImage.h"

#include <algorithm>

// Layouts follow Microsoft's "PE Format" page (the optional header's CheckSum, data directory
// 4, and "The Attribute Certificate Table") and its "Windows Authenticode Portable Executable
// Signature Format" paper.

namespace pe {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint32_t kWinCertificateHeader = 8;
// Real tables hold a few KiB to a few dozen; anything near this is not a signature.
constexpr std::uint64_t kMaxTableSize = 16u << 20;
// Payloads beyond this count are not collected; the table walk simply stops there.
constexpr std::size_t kMaxSignatures = 16;
// The largest read ForEachDigestedPiece makes at once, so a huge image is hashed with one 1 MiB
// buffer.
constexpr std::size_t kPieceSize = 1u << 20;

} // namespace

std::string FindSignatureLayout(ByteSource& source, PeSignatureLayout& layout) {
    std::vector<std::uint8_t> buffer;
    if (!source.Read(0, 64, buffer) || buffer[0] != 'M' || buffer[1] != 'Z')
        return "not a PE file (no MZ header)";
    // e_lfanew is taken as is; the next Read rejects any offset whose 24 bytes are not inside the
    // source.
    const std::uint64_t pe = ByteCursor(buffer).U32(0x3C);
    if (!source.Read(pe, 24, buffer) || buffer[0] != 'P' || buffer[1] != 'E' || buffer[2] != 0 ||
        buffer[3] != 0)
        return "not a PE file (no PE signature where the DOS header points)";
    // SizeOfOptionalHeader, at offset 20 of the 24 bytes that hold the PE signature and COFF
    // header.
    const std::uint16_t optionalSize = ByteCursor(buffer).U16(20);
    const std::uint64_t optional = pe + 24;
    if (!source.Read(optional, 2, buffer))
        return "the optional header is cut off";
    const std::uint16_t magic = ByteCursor(buffer).U16(0);
    std::uint64_t countAt = 0;
    if (magic == kPe32Magic)
        countAt = 92;
    else if (magic == kPe32PlusMagic)
        countAt = 108;
    else
        return "the optional header's magic number is neither PE32 nor PE32+";
    const std::uint64_t directories = countAt + 4;
    if (optionalSize < directories || !source.Read(optional + countAt, 4, buffer))
        return "the optional header is too short for its data directories";
    const std::uint32_t count = ByteCursor(buffer).U32(0);
    // The layout is overwritten only once the headers are known good; after a later error it may
    // hold partial values.
    layout = {};
    layout.checksumOffset = optional + 64;
    // Example for PE32 with the optional header at 0x98: CheckSum at 0xD8, the data directories at
    // 0xF8, and entry 4 at 0xF8 + 32 = 0x118.
    layout.directoryOffset = optional + directories + 8 * kCertificateDirectory;
    // For PE32 this needs more than 4 directories and an optional header of at least 96 + 40 = 136
    // bytes.
    if (count <= kCertificateDirectory ||
        optionalSize < directories + 8 * (kCertificateDirectory + 1))
        return {}; // no certificate directory: unsigned, the whole file is the image
    if (!source.Read(layout.directoryOffset, 8, buffer))
        return "the data directories are cut off";
    ByteCursor entry(buffer);
    layout.tableOffset = entry.U32(0);
    layout.tableSize = entry.U32(4);
    if (layout.tableSize == 0) {
        // An offset with a zero size is dropped, so the layout reads as unsigned.
        layout.tableOffset = 0;
        return {};
    }
    // A table that overlaps the headers would make the digest ranges overlap the signature itself.
    if (layout.tableOffset < layout.directoryOffset + 8)
        return "the certificate table lies inside the headers";
    if (layout.tableSize > kMaxTableSize)
        return "the certificate table claims " + std::to_string(layout.tableSize) + " bytes";
    if (!Fits(layout.tableOffset, layout.tableSize, source.Size()))
        return "the certificate table runs past the end of the file (the file is truncated)";
    return {};
}

std::string ReadCertificateTable(ByteSource& source, const PeSignatureLayout& layout,
                                 std::vector<std::vector<std::uint8_t>>& signatures) {
    std::vector<std::uint8_t> table;
    if (!source.Read(layout.tableOffset, layout.tableSize, table))
        return "the certificate table cannot be read";
    ByteCursor entries(table);
    std::size_t at = 0;
    // The loop ends because each step advances at least 8 bytes: a length below the header size is
    // rejected before the step.
    while (table.size() - at >= kWinCertificateHeader && signatures.size() < kMaxSignatures) {
        const std::uint32_t length = entries.U32(at);
        const std::uint16_t type = entries.U16(at + 6);
        // The length covers the 8-byte header, so the payload is [at + 8, at + length); entries of
        // other types are skipped.
        if (length < kWinCertificateHeader || length > table.size() - at)
            return "a certificate table entry claims " + std::to_string(length) + " bytes where " +
                   std::to_string(table.size() - at) + " are left";
        if (type == kWinCertTypePkcsSignedData)
            signatures.emplace_back(table.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                    table.begin() + static_cast<std::ptrdiff_t>(at + length));
        // Entries start on 8-byte boundaries.
        const std::size_t next = (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
        // The last entry may lack its padding; stop rather than step past the table.
        if (next > table.size() - at)
            break;
        at += next;
    }
    return {};
}

bool ForEachDigestedPiece(ByteSource& source, const PeSignatureLayout& layout,
                          const std::function<void(std::span<const std::uint8_t>)>& sink) {
    // With no table the digest runs to the end of the file.
    const std::uint64_t end = layout.tableSize ? layout.tableOffset : source.Size();
    struct Range {
        std::uint64_t from, to;
    };
    // Example with CheckSum at 0xD8 and the entry at 0x118: [0, 0xD8), [0xDC, 0x118) and [0x120,
    // end) are hashed.
    const Range ranges[] = {
        {0, layout.checksumOffset},
        {layout.checksumOffset + 4, layout.directoryOffset},
        {layout.directoryOffset + 8, end},
    };
    std::vector<std::uint8_t> piece;
    piece.reserve(kPieceSize);
    for (const Range& r : ranges) {
        // Clipping to end keeps a range from reaching into the certificate table.
        const std::uint64_t to = std::min(r.to, end);
        for (std::uint64_t at = r.from; at < to;) {
            const std::uint64_t n = std::min<std::uint64_t>(kPieceSize, to - at);
            if (!source.Read(at, n, piece))
                return false;
            // The same buffer is refilled for each piece, so sink must consume or copy the bytes
            // before it returns.
            sink(piece);
            at += n;
        }
    }
    return true;
}

} // namespace pe
