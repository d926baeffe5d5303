/*
 * Reads the four-part file version from a PE image's VS_FIXEDFILEINFO by walking its headers,
 * section table and resource tree through a ByteSource. PeVersionReader::Parse drives everything
 * in order. It checks the DOS, COFF and optional headers and loads the section table into
 * m_sections. It then maps the resource directory's RVA to a file range (m_treeOffset,
 * m_treeSize). FindVersionEntry walks the type, name and language levels through ReadDirectory,
 * which records each directory in m_visited. The chosen data entry is mapped, and ParseVersionInfo
 * decodes its block. The first failure stops the walk with a one-line reason in m_error.
 */
#include "PeVersion.h"

#include "ByteSource.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// Layouts follow Microsoft's "PE Format" page (DOS header, COFF header, optional header, section
// table, .rsrc section) and the VS_VERSIONINFO / VS_FIXEDFILEINFO pages. Every number taken from
// the file is untrusted: each read goes through a range check that cannot overflow, and the
// resource tree is walked exactly three levels (type, name, language) with each directory
// visited once.

namespace pe {
namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVersionResourceId = 1;
constexpr std::uint16_t kLangNeutral = 0x0000;
constexpr std::uint16_t kLangUsEnglish = 0x0409;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoSize = 52; // sizeof(VS_FIXEDFILEINFO)
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kNameIsStringBit = 0x80000000u;
constexpr std::uint32_t kMaxVersionBlock = 0xFFFF; // wLength is a WORD

// Filled from each 40-byte section header: VirtualAddress at 12, VirtualSize at 8, SizeOfRawData
// at 16 and PointerToRawData at 20. MapRva uses them to turn RVAs into file offsets.
struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawPointer = 0;
};

// A place in the file for an RVA, with how many bytes of the section's data follow it there.
struct FilePlace {
    std::uint64_t offset = 0;
    // Bytes from offset to the end of the section's raw data or of the file, whichever comes
    // first.
    std::uint64_t available = 0;
};

// One 8-byte IMAGE_RESOURCE_DIRECTORY_ENTRY. Offset() strips the subdirectory bit and is relative
// to the start of the resource directory, which is how FetchTree takes it.
struct ResourceEntry {
    std::uint32_t name = 0;   // an ID, or kNameIsStringBit | offset of a name string
    std::uint32_t target = 0; // kSubdirectoryBit | directory offset, or a data entry offset
    bool IsId() const { return (name & kNameIsStringBit) == 0; }
    bool IsDirectory() const { return (target & kSubdirectoryBit) != 0; }
    std::uint32_t Offset() const { return target & ~kSubdirectoryBit; }
};

// The second language FindVersionEntry tries. On Windows it is the user's UI language.
std::uint16_t UserLanguage() {
#ifdef _WIN32
    return GetUserDefaultUILanguage();
#else
    // No per-user UI language to ask for; the tool's users work in US English.
    return kLangUsEnglish;
#endif
}

// Meant for one Run: it keeps the section table, the resource tree's range and the visited
// directories as state between the steps of Parse.
class PeVersionReader {
  public:
    explicit PeVersionReader(ByteSource& source) : m_source(source) {}

    // Exactly one of version and error is set.
    PeVersionResult Run() {
        PeVersionResult result;
        FileVersion version;
        if (Parse(version))
            result.version = version;
        else
            result.error = m_error;
        return result;
    }

  private:
    // Returns false so that callers can write return Fail(...) and stop at the first error.
    bool Fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // The bytes [offset, offset + length) of the file, or false when they are not all there.
    bool Fetch(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& buffer) {
        return m_source.Read(offset, length, buffer);
    }

    bool Parse(FileVersion& version) {
        std::vector<std::uint8_t> buf;
        // The size test comes first so that a short file gets this message rather than a read
        // failure.
        if (m_source.Size() < 64 || !Fetch(0, 64, buf))
            return Fail("not a PE file: shorter than a DOS header");
        ByteCursor dos(buf);
        if (dos.U8(0) != 'M' || dos.U8(1) != 'Z')
            return Fail("not a PE file: no MZ signature");
        // e_lfanew is untrusted; Fetch rejects it when 24 bytes do not fit there.
        const std::uint64_t peOffset = dos.U32(0x3C);

        if (!Fetch(peOffset, 24, buf))
            return Fail("not a PE file: the PE header lies outside the file");
        ByteCursor coff(buf);
        if (coff.U32(0) != 0x00004550) // "PE\0\0"
            return Fail("not a PE file: no PE signature");
        // Widened to 32 bits so the section table's size, up to 65535 * 40 bytes, is computed in
        // 64 bits below.
        const std::uint32_t sectionCount = coff.U16(6);
        const std::uint32_t optionalSize = coff.U16(20);

        const std::uint64_t optionalOffset = peOffset + 24;
        // The whole optional header is read at once. Fewer than 2 bytes cannot even hold the
        // magic.
        if (optionalSize < 2 || !Fetch(optionalOffset, optionalSize, buf))
            return Fail("truncated PE file: the optional header runs past the end of the file");
        ByteCursor optional(buf);
        std::uint64_t countAt = 0, directoriesAt = 0;
        switch (optional.U16(0)) {
        case 0x10B: // PE32
            countAt = 92;
            directoriesAt = 96;
            break;
        case 0x20B: // PE32+
            countAt = 108;
            directoriesAt = 112;
            break;
        default:
            return Fail("not a PE file: unknown optional header magic");
        }
        // A count past the header's end clears ok() instead of reading outside the buffer.
        const std::uint32_t directoryCount = optional.U32(countAt);
        if (!optional.ok())
            return Fail("malformed PE file: the optional header is too small");
        // IMAGE_DIRECTORY_ENTRY_RESOURCE is entry 2.
        if (directoryCount < 3 || !optional.Has(directoriesAt + 2 * 8, 8))
            return Fail("no version resource: the image has no resource directory");
        // Only the resource directory's RVA is used; its bounds come from the section that holds
        // it, not from the directory's Size field.
        const std::uint32_t resourceRva = optional.U32(directoriesAt + 2 * 8);
        if (resourceRva == 0)
            return Fail("no version resource: the image has no resource directory");

        // The section table starts right after the optional header, at the size the COFF header
        // declares, not at a size implied by the magic.
        if (!Fetch(optionalOffset + optionalSize, std::uint64_t{sectionCount} * 40, buf))
            return Fail("truncated PE file: the section table runs past the end of the file");
        ByteCursor table(buf);
        m_sections.clear();
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = std::uint64_t{i} * 40;
            m_sections.push_back(
                {table.U32(at + 12), table.U32(at + 8), table.U32(at + 16), table.U32(at + 20)});
        }
        // One ok() test covers every field read in the loop.
        if (!table.ok())
            return Fail("truncated PE file: the section table runs past the end of the file");

        FilePlace tree;
        if (!MapRva(resourceRva, tree))
            return Fail("malformed PE file: the resource directory lies outside the file's "
                        "sections");
        // Every later tree read is bounded by this range, so a directory offset cannot leave the
        // resource section's data in the file.
        m_treeOffset = tree.offset;
        m_treeSize = tree.available;

        ResourceEntry entry;
        if (!FindVersionEntry(entry))
            return false;

        // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an RVA), Size, CodePage, Reserved.
        if (!FetchTree(entry.Offset(), 16, buf))
            return Fail("malformed resource directory: a data entry lies outside the resource "
                        "section");
        ByteCursor dataEntry(buf);
        // OffsetToData is an RVA, not tree-relative, so it is mapped through the sections again.
        const std::uint32_t dataRva = dataEntry.U32(0);
        const std::uint32_t dataSize = dataEntry.U32(4);
        FilePlace data;
        if (!MapRva(dataRva, data))
            return Fail("malformed version resource: its data lies outside the file's sections");
        if (dataSize > data.available)
            return Fail("malformed version resource: its size runs past the end of its section");
        // A VS_VERSIONINFO block is at most a WORD long, so nothing past that is needed.
        const std::uint64_t wanted = std::min<std::uint64_t>(dataSize, kMaxVersionBlock);
        // Example: a dataSize of 0x20000 reads only 0xFFFF bytes; ParseVersionInfo then bounds
        // itself by wLength.
        if (!Fetch(data.offset, wanted, buf))
            return Fail("truncated PE file: the version resource runs past the end of the file");
        return ParseVersionInfo(ByteCursor(buf), version);
    }

    // The first section whose virtual range holds the RVA decides. The range is VirtualSize, or
    // the raw size when that is 0. Example: VA 0x3000, VirtualSize 0x800, SizeOfRawData 0x600,
    // PointerToRawData 0x1400. For RVA 0x3100, delta 0x100 gives offset 0x1500 and available
    // 0x1A00 - 0x1500 = 0x500 in a large enough file. For RVA 0x3700, delta 0x700 is at least
    // 0x600, so it maps to nothing.
    bool MapRva(std::uint32_t rva, FilePlace& place) const {
        for (const Section& s : m_sections) {
            const std::uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
            // The subtraction is done only after rva >= virtualAddress, so it cannot wrap.
            if (rva < s.virtualAddress || rva - s.virtualAddress >= span)
                continue;
            const std::uint64_t delta = rva - s.virtualAddress;
            if (delta >= s.rawSize)
                return false; // in the section's zero-filled tail: nothing in the file
            place.offset = std::uint64_t{s.rawPointer} + delta;
            const std::uint64_t rawEnd = std::uint64_t{s.rawPointer} + s.rawSize;
            const std::uint64_t fileEnd = std::min<std::uint64_t>(rawEnd, m_source.Size());
            if (place.offset >= fileEnd)
                return false;
            place.available = fileEnd - place.offset;
            return true;
        }
        return false;
    }

    // A read inside the resource section, offsets relative to the resource directory.
    bool FetchTree(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& buf) {
        // Checked against the tree's size first, then read at its absolute file offset.
        if (!Fits(offset, length, m_treeSize))
            return false;
        return Fetch(m_treeOffset + offset, length, buf);
    }

    bool ReadDirectory(std::uint32_t offset, std::vector<ResourceEntry>& entries) {
        // Any offset seen before fails, including a subdirectory that points back at the root
        // (offset 0). This bounds the walk even on a crafted tree.
        if (!m_visited.insert(offset).second)
            return Fail("malformed resource directory: it loops back on itself");
        std::vector<std::uint8_t> buf;
        if (!FetchTree(offset, 16, buf))
            return Fail("malformed resource directory: a directory lies outside the resource "
                        "section");
        ByteCursor header(buf);
        // NumberOfNamedEntries plus NumberOfIdEntries, at most 131070 entries or about 1 MiB of
        // entries.
        const std::uint64_t count = std::uint64_t{header.U16(12)} + header.U16(14);
        if (!FetchTree(std::uint64_t{offset} + 16, count * 8, buf))
            return Fail("malformed resource directory: its entries run past the end of the "
                        "resource section");
        ByteCursor list(buf);
        entries.clear();
        for (std::uint64_t i = 0; i < count; ++i)
            entries.push_back({list.U32(i * 8), list.U32(i * 8 + 4)});
        return true;
    }

    // The first entry with that numeric ID. Entries named by a string never match.
    static const ResourceEntry* FindId(const std::vector<ResourceEntry>& entries,
                                       std::uint32_t id) {
        for (const ResourceEntry& e : entries)
            if (e.IsId() && e.name == id)
                return &e;
        return nullptr;
    }

    // Walks exactly three levels from the root. m_visited is cleared so that a second call starts
    // fresh.
    bool FindVersionEntry(ResourceEntry& found) {
        m_visited.clear();
        std::vector<ResourceEntry> types, names, languages;
        if (!ReadDirectory(0, types))
            return false;
        const ResourceEntry* type = FindId(types, kRtVersion);
        if (!type)
            return Fail("no version resource");
        if (!type->IsDirectory())
            return Fail("malformed resource directory: the version type holds no name level");
        if (!ReadDirectory(type->Offset(), names))
            return false;
        // As Windows does, only the version resource with ID 1 counts.
        const ResourceEntry* name = FindId(names, kVersionResourceId);
        if (!name)
            return Fail("no version resource with ID 1");
        if (!name->IsDirectory())
            return Fail("malformed resource directory: the version resource holds no language "
                        "level");
        if (!ReadDirectory(name->Offset(), languages))
            return false;

        const ResourceEntry* chosen = nullptr;
        // Tried in this order: neutral, the user's language, US English. Example: with only 0x0407
        // and 0x0409 present, a Windows user whose UI language is 0x0407 gets 0x0407. Elsewhere
        // 0x0409 is chosen.
        for (const std::uint16_t lang : {kLangNeutral, UserLanguage(), kLangUsEnglish}) {
            chosen = FindId(languages, lang);
            if (chosen)
                break;
        }
        if (!chosen) {
            // Otherwise the first language given by ID, in directory order.
            const auto first = std::find_if(languages.begin(), languages.end(),
                                            [](const ResourceEntry& e) { return e.IsId(); });
            if (first == languages.end())
                return Fail("no version resource: its language level is empty");
            chosen = &*first;
        }
        // A language entry must point at a data entry, not at a further directory.
        if (chosen->IsDirectory())
            return Fail("malformed resource directory: deeper than three levels");
        found = *chosen;
        return true;
    }

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits,
    // then VS_FIXEDFILEINFO. Resources made by 16-bit tools lack wType and hold the key in
    // 8-bit characters; VerQueryValue reads both.
    bool ParseVersionInfo(ByteCursor data, FileVersion& version) {
        // wLength and wValueLength. A cursor shorter than 4 bytes fails the ok() test.
        const std::uint32_t blockLength = data.U16(0);
        const std::uint32_t valueLength = data.U16(2);
        if (!data.ok())
            return Fail("malformed version resource: shorter than its header");
        if (blockLength > data.size())
            return Fail("malformed version resource: its block is longer than the resource");
        // From here on, the key and the fixed information must lie inside wLength, not merely
        // inside the resource.
        ByteCursor block = data.Sub(0, blockLength);

        static constexpr char kKey[] = "VS_VERSION_INFO";
        constexpr std::uint64_t keyChars = sizeof(kKey); // with the terminator
        std::uint64_t valueOffset = 0;
        // keyChars is 16 (15 letters and the NUL). A 16-bit key starts after wType at 6 and ends
        // at 38, aligned to 40; an 8-bit key starts at 4 and ends at 20, already aligned.
        if (KeyMatches(block, 6, 2, kKey))
            valueOffset = 6 + keyChars * 2;
        else if (KeyMatches(block, 4, 1, kKey))
            valueOffset = 4 + keyChars;
        else
            return Fail("malformed version resource: no VS_VERSION_INFO block");
        valueOffset = (valueOffset + 3) & ~std::uint64_t{3};

        // wValueLength is in bytes, compared with the 52 of VS_FIXEDFILEINFO.
        if (valueLength == 0)
            return Fail("the version resource holds no fixed file information");
        if (valueLength < kFixedInfoSize)
            return Fail("the fixed file information is shorter than VS_FIXEDFILEINFO");
        if (!block.Has(valueOffset, kFixedInfoSize))
            return Fail("the fixed file information runs past the end of its block");
        ByteCursor fixed = block.Sub(valueOffset, kFixedInfoSize);
        // dwSignature must match before any version field is trusted.
        if (fixed.U32(0) != kFixedInfoSignature)
            return Fail("the fixed file information has a wrong signature");
        // dwFileVersionMS and dwFileVersionLS, after dwSignature and dwStrucVersion.
        const std::uint32_t ms = fixed.U32(8);
        const std::uint32_t ls = fixed.U32(12);
        if (!fixed.ok())
            return Fail("the fixed file information runs past the end of its block");
        // Example: MS 0x0002000A and LS 0x00030001 give 2.10.3.1.
        version.major = static_cast<std::uint16_t>(ms >> 16);
        version.minor = static_cast<std::uint16_t>(ms & 0xFFFF);
        version.release = static_cast<std::uint16_t>(ls >> 16);
        version.build = static_cast<std::uint16_t>(ls & 0xFFFF);
        return true;
    }

    // The NUL-terminated key at offset, in characters of `width` bytes, equals `key`.
    static bool KeyMatches(ByteCursor block, std::uint64_t offset, std::uint64_t width,
                           const char* key) {
        // Ends within the key's length: at the key's NUL, c either equals 0 and matches, or
        // differs and fails. The cursor is a copy, so a failed 16-bit try leaves the caller's
        // block usable for the 8-bit try.
        for (std::uint64_t i = 0;; ++i) {
            const std::uint64_t at = offset + i * width;
            const std::uint32_t c = width == 2 ? block.U16(at) : block.U8(at);
            if (!block.ok() || c != static_cast<unsigned char>(key[i]))
                return false;
            if (c == 0)
                return true;
        }
    }

    ByteSource& m_source;
    std::string m_error;
    std::vector<Section> m_sections;
    std::uint64_t m_treeOffset = 0;
    std::uint64_t m_treeSize = 0;
    std::set<std::uint32_t> m_visited;
};

} // namespace

// The source lives on this stack frame as long as the reader that holds a reference to it.
PeVersionResult ReadPeVersion(std::span<const std::uint8_t> image) {
    MemorySource source(image);
    return PeVersionReader(source).Run();
}

PeVersionResult ReadPeVersionFile(const std::filesystem::path& file) {
    FileSource source(file);
    // A file that cannot be opened is reported without parsing.
    if (!source.error().empty())
        return {std::nullopt, source.error()};
    return PeVersionReader(source).Run();
}

#ifdef _WIN32
PeVersionResult FileVersionOf(const std::filesystem::path& file) {
    // Reads GetLastError right when called, so the code belongs to the call that just failed.
    auto failed = [](const char* call) {
        return PeVersionResult{std::nullopt, std::string(call) + " failed (error " +
                                                 std::to_string(GetLastError()) + ")"};
    };
    // The loader behind GetFileVersionInfoW wants backslashes.
    const std::wstring name = std::filesystem::path(file).make_preferred().wstring();
    DWORD ignored = 0;
    // 0 means the file has no version information or could not be read; GetLastError tells which.
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0)
        return failed("GetFileVersionInfoSizeW");
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, data.data()))
        return failed("GetFileVersionInfoW");
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The root block "\\" yields the VS_FIXEDFILEINFO.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
        return failed("VerQueryValueW");
    // A short or unsigned fixed part is no version: the same rule as our reader.
    if (length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != kFixedInfoSignature)
        return {std::nullopt, "the version resource has no valid fixed file information"};
    // The same 16-bit split as ParseVersionInfo.
    return {FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                        HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)},
            {}};
}
#else
// Without the system's version API, the reader in this file does the work.
PeVersionResult FileVersionOf(const std::filesystem::path& file) {
    return ReadPeVersionFile(file);
}
#endif

// Checks only the MZ header and the PE signature where e_lfanew points. Any failed open or read
// gives false.
bool LooksLikePeFile(const std::filesystem::path& file) {
    FileSource source(file);
    std::vector<std::uint8_t> buf;
    if (!source.error().empty() || !source.Read(0, 64, buf))
        return false;
    ByteCursor dos(buf);
    if (dos.U8(0) != 'M' || dos.U8(1) != 'Z')
        return false;
    if (!source.Read(dos.U32(0x3C), 4, buf))
        return false;
    ByteCursor signature(buf);
    return signature.U32(0) == 0x00004550 && signature.ok();
}

} // namespace pe
