#include "zip/ZipReader.h"

#include "platform/PlatformError.h"
#include "zip/EntryInflater.h"
#include "zip/ZipSupport.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

namespace zip {

using namespace detail;

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;
// A central directory is read whole; this is room for a few million entries.
constexpr std::uint64_t kMaxCentralDirectory = 256ULL << 20;
// APPNOTE 4.3.9.3: the optional signature in front of a data descriptor.
constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;

struct Entry {
    std::string rawName;
    std::string name; // UTF-8
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    bool isDirectory = false;
    // The central record gave a size in its ZIP64 field, so a data descriptor holds 8-byte
    // sizes even when the local header carries no ZIP64 field (as Go and Java write them).
    bool zip64Sizes = false;
    // Set by validation.
    std::vector<std::string> segments;
    std::uint64_t dataOffset = 0;
};

std::string_view AsChars(const std::vector<unsigned char>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

std::uint32_t NameCrc(std::string_view bytes) {
    return Crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// APPNOTE 4.5.3: the ZIP64 extra field holds, in this order, only the values whose header
// fields are all ones.
bool ReadZip64Fields(std::string_view field, std::uint64_t& size, std::uint64_t& compressed,
                     std::uint64_t* offset) {
    ByteReader z({reinterpret_cast<const unsigned char*>(field.data()), field.size()});
    if (size == kMax32)
        size = z.U64();
    if (compressed == kMax32)
        compressed = z.U64();
    if (offset && *offset == kMax32)
        *offset = z.U64();
    return z.ok();
}

template <typename Visit> bool ForEachExtra(std::string_view extra, Visit visit) {
    ByteReader x({reinterpret_cast<const unsigned char*>(extra.data()), extra.size()});
    while (x.Remaining() >= 4) {
        const std::uint16_t id = x.U16();
        const std::uint16_t length = x.U16();
        const std::string_view field = x.Bytes(length);
        if (!x.ok())
            return false; // a torn last field: what came before still counts
        if (!visit(id, field))
            return false;
    }
    return true;
}

class Archive final {
  public:
    explicit Archive(const std::filesystem::path& path)
        : m_label("ZIP file " + Quoted(path)),
          m_file(File::OpenRead(path, m_label, /*shareReadOnly=*/false)) {
        Load();
    }

    const std::vector<Entry>& Entries() const { return m_entries; }
    std::vector<Entry>& Entries() { return m_entries; }

    void Validate(Entry& e);
    void Extract(const Entry& e, const std::filesystem::path& target);

  private:
    [[noreturn]] void Damaged(const std::string& why) const {
        throw platform::PlatformError("Cannot read " + m_label + ": " + why);
    }
    [[noreturn]] void Refuse(const Entry& e, const std::string& why) const {
        throw platform::PlatformError("Cannot extract entry " + QuotedName(e.name) + " of " +
                                      m_label + ": " + why);
    }
    void ReadExactly(std::uint64_t offset, void* buffer, std::size_t size) {
        if (m_file.ReadAt(offset, buffer, size) != size)
            Damaged("the file ends early (it may be truncated)");
    }
    void Load();
    void ParseCentralDirectory(const std::vector<unsigned char>& cd, std::uint64_t count);
    void CheckLocalHeader(Entry& e);
    void CheckDataDescriptor(const Entry& e, bool zip64);
    void ExtractFile(const Entry& e, const std::filesystem::path& dest);
    // Writes the entry's data to out and returns its CRC-32 and size; byPieces as for
    // EntryInflater::Inflate.
    EntryInflater::Result CopyData(const Entry& e, File& out, bool byPieces);

    std::string m_label;
    File m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_cdOffset = 0;
    std::vector<Entry> m_entries;
    std::vector<unsigned char> m_in;
    std::unique_ptr<EntryInflater> m_inflater;
};

void Archive::Load() {
    m_size = m_file.Info().size;
    const char* notZip = "it is not a ZIP archive, or it is truncated (no end of central "
                         "directory record)";
    if (m_size < kEndOfCentralSize)
        Damaged(notZip);

    // APPNOTE 4.3.16: the end record is the last thing in the file, followed only by a
    // comment of at most 64 KiB.
    const std::size_t tailSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(m_size, kEndOfCentralSize + kMaxCommentSize));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = m_size - tailSize;
    ReadExactly(tailStart, tail.data(), tailSize);
    std::optional<std::size_t> found;
    for (std::size_t i = tailSize - kEndOfCentralSize + 1; i-- > 0;) {
        if (tail[i] != 0x50 || tail[i + 1] != 0x4b || tail[i + 2] != 0x05 || tail[i + 3] != 0x06)
            continue;
        const std::size_t commentLength = tail[i + 20] | (tail[i + 21] << 8);
        if (i + kEndOfCentralSize + commentLength <= tailSize) {
            found = i;
            break;
        }
    }
    if (!found)
        Damaged(notZip);
    const std::uint64_t endOffset = tailStart + *found;
    ByteReader r(std::span<const unsigned char>(tail).subspan(*found));
    r.U32();
    std::uint32_t disk = r.U16();
    std::uint32_t cdDisk = r.U16();
    r.U16();
    std::uint64_t count = r.U16();
    std::uint64_t cdSize = r.U32();
    std::uint64_t cdOffset = r.U32();
    std::uint64_t cdLimit = endOffset;

    // 4.3.15: a ZIP64 locator right before the end record points at the ZIP64 end record,
    // whose values replace the 16- and 32-bit ones.
    if (endOffset >= kZip64LocatorSize) {
        unsigned char loc[kZip64LocatorSize];
        ReadExactly(endOffset - kZip64LocatorSize, loc, sizeof loc);
        ByteReader l(loc);
        if (l.U32() == kZip64LocatorSig) {
            l.U32();
            const std::uint64_t recordOffset = l.U64();
            const std::uint64_t locatorOffset = endOffset - kZip64LocatorSize;
            if (locatorOffset < kZip64EndSize || recordOffset > locatorOffset - kZip64EndSize)
                Damaged("its ZIP64 end record lies outside the file");
            unsigned char rec[kZip64EndSize];
            ReadExactly(recordOffset, rec, sizeof rec);
            ByteReader z(rec);
            if (z.U32() != kZip64EndSig)
                Damaged("its ZIP64 end record is missing");
            z.Skip(8 + 2 + 2);
            disk = z.U32();
            cdDisk = z.U32();
            z.U64();
            count = z.U64();
            cdSize = z.U64();
            cdOffset = z.U64();
            cdLimit = recordOffset;
        }
    }
    if (disk != 0 || cdDisk != 0)
        Damaged("archives split into several parts are not supported");
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset)
        Damaged("its central directory lies outside the file (it may be truncated)");
    if (cdSize > kMaxCentralDirectory)
        Damaged("its central directory is too large");
    if (count > cdSize / kCentralHeaderSize)
        Damaged("its central directory holds fewer entries than recorded");
    m_cdOffset = cdOffset;
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    ReadExactly(cdOffset, cd.data(), cd.size());
    ParseCentralDirectory(cd, count);
}

void Archive::ParseCentralDirectory(const std::vector<unsigned char>& cd, std::uint64_t count) {
    ByteReader c(cd);
    // Nothing is sized by the recorded count alone: entries are added as their records are read.
    for (std::uint64_t k = 0; k < count; ++k) {
        // APPNOTE 4.3.12.
        Entry e;
        if (c.U32() != kCentralHeaderSig)
            Damaged("its central directory is damaged at entry " + std::to_string(k + 1));
        e.madeBy = c.U16();
        c.U16();
        e.flags = c.U16();
        e.method = c.U16();
        e.time = c.U16();
        e.date = c.U16();
        e.crc = c.U32();
        e.compressedSize = c.U32();
        e.size = c.U32();
        const std::uint16_t nameLength = c.U16();
        const std::uint16_t extraLength = c.U16();
        const std::uint16_t commentLength = c.U16();
        c.U16();
        c.U16();
        e.externalAttributes = c.U32();
        e.localOffset = c.U32();
        e.rawName = std::string(c.Bytes(nameLength));
        const std::string_view extra = c.Bytes(extraLength);
        c.Skip(commentLength);
        if (!c.ok())
            Damaged("its central directory is truncated at entry " + std::to_string(k + 1));

        std::optional<std::string> unicodeName;
        bool zip64Ok = true;
        e.zip64Sizes = e.size == kMax32 || e.compressedSize == kMax32;
        ForEachExtra(extra, [&](std::uint16_t id, std::string_view field) {
            if (id == kZip64ExtraId) {
                zip64Ok = ReadZip64Fields(field, e.size, e.compressedSize, &e.localOffset);
            } else if (id == kUnicodePathExtraId && field.size() > 5 && field[0] == 1) {
                // Info-ZIP's UTF-8 name, valid only while it belongs to the plain name.
                ByteReader u({reinterpret_cast<const unsigned char*>(field.data()), field.size()});
                u.Skip(1);
                if (u.U32() == NameCrc(e.rawName))
                    unicodeName = std::string(field.substr(5));
            }
            return true;
        });
        // Unflagged names are CP437 by the APPNOTE, but zip on Unix stores the bytes of the
        // user's locale unflagged, which today is UTF-8; unzip takes such names as they are.
        const bool madeOnUnix = (e.madeBy >> 8) == kHostUnix;
        if ((e.flags & kFlagUtf8) != 0)
            e.name = e.rawName;
        else if (unicodeName)
            e.name = *unicodeName;
        else if (madeOnUnix && IsValidUtf8(e.rawName))
            e.name = e.rawName;
        else
            e.name = Cp437ToUtf8(e.rawName);
        if (!zip64Ok)
            Refuse(e, "its ZIP64 field is too short");
        e.isDirectory = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        m_entries.push_back(std::move(e));
    }
}

bool IsDriveLetter(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

void Archive::Validate(Entry& e) {
    const std::uint8_t host = static_cast<std::uint8_t>(e.madeBy >> 8);
    const std::uint32_t unixMode = e.externalAttributes >> 16;
    constexpr std::uint8_t kHostMacOs = 19;
    if (e.name.empty())
        Refuse(e, "it has no name");
    if (e.name.find('\0') != std::string::npos || e.rawName.find('\0') != std::string::npos)
        Refuse(e, "its name contains a NUL character");
    if ((e.flags & kFlagEncrypted) != 0)
        Refuse(e, "it is encrypted");
    if ((host == kHostUnix || host == kHostMacOs) && (unixMode & kUnixTypeMask) == kUnixSymlink)
        Refuse(e, "it is a symbolic link");
    if (e.method != kMethodStored && e.method != kMethodDeflated)
        Refuse(e, "it uses compression method " + std::to_string(e.method) +
                      "; only stored and Deflate entries can be extracted");
    if (e.name.front() == '/' || e.name.front() == '\\')
        Refuse(e, "its name is an absolute path");
    if (IsDriveLetter(e.name))
        Refuse(e, "its name starts with a drive letter");
    // Both slashes separate folders: archives made on Windows may use either.
    e.segments.clear();
    std::size_t start = 0;
    while (start <= e.name.size()) {
        const std::size_t end = std::min(e.name.find_first_of("/\\", start), e.name.size());
        const std::string_view seg = std::string_view(e.name).substr(start, end - start);
        if (seg == "..")
            Refuse(e, "its name leads out of the target folder");
        if (!seg.empty() && seg != ".")
            e.segments.emplace_back(seg);
        start = end + 1;
    }
    if (e.segments.empty() && !e.isDirectory)
        Refuse(e, "its name has no file name");
    if (e.method == kMethodStored && !e.isDirectory && e.compressedSize != e.size)
        Refuse(e, "it is stored, yet its recorded sizes differ");
    CheckLocalHeader(e);
}

void Archive::CheckLocalHeader(Entry& e) {
    // APPNOTE 4.3.7. What the local header says must agree with the central directory: a
    // reader that trusts the other one would see a different archive.
    if (e.localOffset > m_cdOffset || m_cdOffset - e.localOffset < kLocalHeaderSize)
        Refuse(e, "its local header lies outside the archive's data");
    unsigned char fixed[kLocalHeaderSize];
    ReadExactly(e.localOffset, fixed, sizeof fixed);
    ByteReader h(fixed);
    if (h.U32() != kLocalHeaderSig)
        Refuse(e, "its local header is missing");
    h.U16();
    const std::uint16_t flags = h.U16();
    const std::uint16_t method = h.U16();
    h.U32();
    const std::uint32_t crc = h.U32();
    std::uint64_t compressed = h.U32();
    std::uint64_t size = h.U32();
    const std::uint16_t nameLength = h.U16();
    const std::uint16_t extraLength = h.U16();
    const std::uint64_t dataOffset = e.localOffset + kLocalHeaderSize + nameLength + extraLength;
    if (dataOffset > m_cdOffset)
        Refuse(e, "its local header lies outside the archive's data");
    std::vector<unsigned char> rest(nameLength + extraLength);
    ReadExactly(e.localOffset + kLocalHeaderSize, rest.data(), rest.size());
    const std::string_view all = AsChars(rest);
    if (all.substr(0, nameLength) != e.rawName)
        Refuse(e, "its local header names another file");
    if (method != e.method || (flags & kFlagEncrypted) != (e.flags & kFlagEncrypted))
        Refuse(e, "its local header does not match the central directory");
    bool zip64Ok = true;
    bool localZip64 = false;
    ForEachExtra(all.substr(nameLength), [&](std::uint16_t id, std::string_view field) {
        if (id == kZip64ExtraId) {
            localZip64 = true;
            zip64Ok = ReadZip64Fields(field, size, compressed, nullptr);
        }
        return true;
    });
    // With a data descriptor (bit 3) the local values may be zeros, written before the
    // data was known.
    if ((flags & kFlagDataDescriptor) == 0 &&
        (!zip64Ok || crc != e.crc || compressed != e.compressedSize || size != e.size))
        Refuse(e, "its local header does not match the central directory");
    if (e.compressedSize > m_cdOffset - dataOffset)
        Refuse(e, "its data runs past the end of the archive (it may be truncated)");
    e.dataOffset = dataOffset;
    if ((flags & kFlagDataDescriptor) != 0)
        CheckDataDescriptor(e, localZip64 || e.zip64Sizes);
}

void Archive::CheckDataDescriptor(const Entry& e, bool zip64) {
    // APPNOTE 4.3.9: behind the data, the CRC and both sizes, 8 bytes each in a ZIP64 entry,
    // optionally preceded by a signature. A reader that streams the archive trusts these
    // values instead of the central directory, so they must agree as the local header must.
    const std::size_t sizeWidth = zip64 ? 8 : 4;
    const std::size_t plainSize = 4 + 2 * sizeWidth;
    const std::uint64_t at = e.dataOffset + e.compressedSize;
    const std::uint64_t room = m_cdOffset - at;
    if (room < plainSize)
        Refuse(e, "its data descriptor runs past the archive's data (it may be truncated)");
    unsigned char bytes[4 + 4 + 8 + 8];
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(room, 4 + plainSize));
    ReadExactly(at, bytes, length);
    const std::span<const unsigned char> read(bytes, length);
    const auto agrees = [&](std::size_t skip) {
        if (skip + plainSize > read.size())
            return false;
        ByteReader d(read.subspan(skip));
        const std::uint32_t crc = d.U32();
        const std::uint64_t compressed = zip64 ? d.U64() : d.U32();
        const std::uint64_t size = zip64 ? d.U64() : d.U32();
        return d.ok() && crc == e.crc && compressed == e.compressedSize && size == e.size;
    };
    // A CRC may happen to equal the signature, so the unsigned reading is tried as well.
    const bool hasSignature = ByteReader(read).U32() == kDataDescriptorSig;
    if ((hasSignature && agrees(4)) || agrees(0))
        return;
    Refuse(e, "its data descriptor does not match the central directory");
}

void Archive::Extract(const Entry& e, const std::filesystem::path& target) {
    std::filesystem::path dest = target;
    for (const std::string& seg : e.segments)
        dest /= PathFromUtf8(seg);
    std::error_code ec;
    const std::filesystem::path folder = e.isDirectory ? dest : dest.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw platform::PlatformError("Cannot create folder " + Quoted(folder) + ": " +
                                      ec.message());
    if (!e.isDirectory)
        ExtractFile(e, dest);
}

void Archive::ExtractFile(const Entry& e, const std::filesystem::path& dest) {
    const std::string destLabel = "file " + Quoted(dest);
    // The file appears under its own name only once its data checked out, so a damaged
    // entry neither leaves a partial file nor spoils the earlier one of that name.
    const std::filesystem::path temp = TempPathBeside(dest);
    for (bool byPieces = true;; byPieces = false) {
        File out = File::CreateNew(temp, destLabel);
        try {
            const EntryInflater::Result r = CopyData(e, out, byPieces);
            if (r.written != e.size)
                Refuse(e, "its data is shorter than its recorded size (the archive is damaged)");
            if (r.crc != e.crc) {
                // Pieces are found by a marker that could, however unlikely, lie inside a
                // block; before the entry is called damaged, zlib's stream has the last word.
                if (r.byPieces) {
                    out.Discard();
                    std::error_code ec;
                    std::filesystem::remove(temp, ec);
                    continue;
                }
                Refuse(e, "its CRC-32 does not match its data (the archive is damaged)");
            }
            out.SetModified(FromDosDateTime(e.date, e.time));
            const std::uint32_t unixMode = e.externalAttributes >> 16;
            if ((e.madeBy >> 8) == kHostUnix && (unixMode & 0777) != 0)
                out.SetUnixMode((unixMode & 0777) | 0600);
            out.Close();
            File::Replace(temp, dest, destLabel);
            return;
        } catch (...) {
            out.Discard();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            throw;
        }
    }
}

EntryInflater::Result Archive::CopyData(const Entry& e, File& out, bool byPieces) {
    EntryInflater::Result r;
    if (e.method == kMethodStored) {
        m_in.resize(kBufferSize);
        std::uint64_t position = e.dataOffset;
        std::uint64_t remaining = e.compressedSize;
        while (remaining > 0) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, m_in.size()));
            ReadExactly(position, m_in.data(), n);
            position += n;
            remaining -= n;
            r.crc = Crc32(r.crc, m_in.data(), n);
            out.Write(m_in.data(), n);
            r.written += n;
        }
        return r;
    }
    if (!m_inflater)
        m_inflater = std::make_unique<EntryInflater>(m_label);
    return m_inflater->Inflate(
        e.dataOffset, e.compressedSize, e.size,
        [&](std::uint64_t offset, void* buffer, std::size_t size) {
            ReadExactly(offset, buffer, size);
        },
        [&](const unsigned char* data, std::size_t size) { out.Write(data, size); },
        [&](const std::string& why) { Refuse(e, why); }, byPieces);
}

} // namespace

std::vector<ZipEntryInfo> ListZipEntries(const std::filesystem::path& archive) {
    Archive a(archive);
    std::vector<ZipEntryInfo> list;
    list.reserve(a.Entries().size());
    for (const Entry& e : a.Entries()) {
        ZipEntryInfo info;
        info.name = e.name;
        info.compressedSize = e.compressedSize;
        info.uncompressedSize = e.size;
        info.crc32 = e.crc;
        info.method = e.method;
        info.isDirectory = e.isDirectory;
        list.push_back(std::move(info));
    }
    return list;
}

void ExtractAll(const std::filesystem::path& archive, const std::filesystem::path& target) {
    Archive a(archive);
    // Every entry is checked before the first is written, so a hostile or damaged entry
    // anywhere in the archive leaves the target as it was.
    for (Entry& e : a.Entries())
        a.Validate(e);
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec)
        throw platform::PlatformError("Cannot create folder " + Quoted(target) + ": " +
                                      ec.message());
    for (const Entry& e : a.Entries())
        a.Extract(e, target);
}

} // namespace zip
