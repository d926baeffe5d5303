/*
 * Builds a ZIP archive in memory with every entry stored uncompressed. For each entry it appends a
 * local header and the data to the archive, and adds the matching central-directory record,
 * pointing back at that header's offset, to a second buffer. After the loop the central directory
 * follows all local data, and the end record gives its entry count, size and offset. All fields
 * are little-endian and cast to their 16- or 32-bit widths.
 */
#include "HandMadeZip.h"

#include <QtEndian>

#include <cstdint>

namespace {

// Bitwise CRC-32 with the reflected polynomial that ZIP uses: each byte takes eight shifts, and
// the polynomial is XORed in when the low bit was set. 0u - (crc & 1u) gives an all-ones mask in
// that case and zero otherwise, with no branch.
std::uint32_t Crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(QByteArray& out, std::uint16_t v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Put32(QByteArray& out, std::uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray HandMadeZip(const QList<HandMadeEntry>& entries) {
    QByteArray archive, central;
    for (const HandMadeEntry& e : entries) {
        const std::uint32_t crc = Crc32(e.data);
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const auto nameLength = static_cast<std::uint16_t>(e.name.size());
        // The offset is taken before the local header is written, so the central record can point
        // at where that header starts.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        // 1980-01-01 00:00, the earliest time the format can say.
        const std::uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1;

        Put32(archive, 0x04034b50);
        Put16(archive, 10); // version needed: stored
        Put16(archive, 0);  // flags
        Put16(archive, 0);  // method: stored
        Put16(archive, time);
        Put16(archive, date);
        Put32(archive, crc);
        Put32(archive, size);
        Put32(archive, size);
        Put16(archive, nameLength);
        Put16(archive, 0); // extra field length
        archive.append(e.name);
        archive.append(e.data);

        Put32(central, 0x02014b50);
        // Version made by: a high byte of 3 marks Unix attributes and 0 marks MS-DOS; the low byte
        // 20 is version 2.0.
        Put16(central, static_cast<std::uint16_t>(((e.unixMode ? 3 : 0) << 8) | 20));
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, time);
        Put16(central, date);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, nameLength);
        Put16(central, 0); // extra field length
        Put16(central, 0); // comment length
        Put16(central, 0); // disk number
        Put16(central, 0); // internal attributes
        // The Unix mode goes in the high half of the external attributes; 0 leaves them empty, as
        // for an MS-DOS entry.
        Put32(central, e.unixMode << 16);
        Put32(central, offset);
        central.append(e.name);
    }
    const auto centralOffset = static_cast<std::uint32_t>(archive.size());
    archive.append(central);
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<std::uint16_t>(entries.size()));
    Put16(archive, static_cast<std::uint16_t>(entries.size()));
    Put32(archive, static_cast<std::uint32_t>(central.size()));
    Put32(archive, centralOffset);
    Put16(archive, 0); // comment length
    return archive;
}
