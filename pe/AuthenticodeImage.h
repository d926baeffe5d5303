#pragma once
// The parts of a PE file that an Authenticode signature covers and the one it lives in: the
// checksum and the certificate table's directory entry are left out of the image's digest, and
// the certificate table itself (the file's last part) holds the signatures.
#include "ByteSource.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pe {

struct PeSignatureLayout {
    std::uint64_t checksumOffset = 0;  // the optional header's CheckSum, 4 bytes
    std::uint64_t directoryOffset = 0; // the certificate table's data directory entry, 8 bytes
    std::uint64_t tableOffset = 0;     // the certificate table (a file offset, not an RVA)
    std::uint64_t tableSize = 0;       // 0: unsigned
};

// Finds the layout from the DOS, COFF and optional headers. Empty error on success.
std::string FindSignatureLayout(ByteSource& source, PeSignatureLayout& layout);

// The PKCS#7 signatures of the certificate table's WIN_CERTIFICATE entries of type
// WIN_CERT_TYPE_PKCS_SIGNED_DATA, in table order. Empty error on success.
std::string ReadCertificateTable(ByteSource& source, const PeSignatureLayout& layout,
                                 std::vector<std::vector<std::uint8_t>>& signatures);

// Feeds the bytes the image's Authenticode digest covers to sink, in order and in bounded
// pieces: everything before the certificate table except the checksum and the directory entry.
// For an unsigned image that is the whole file. False when a read fails.
bool ForEachDigestedPiece(ByteSource& source, const PeSignatureLayout& layout,
                          const std::function<void(std::span<const std::uint8_t>)>& sink);

} // namespace pe
