#pragma once
// Bounded access to the untrusted bytes of a file or of memory, for the readers of PE files:
// a cursor over bytes already read that cannot read past them, and a source that reads ranges
// of the whole image on demand.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace pe {

// offset + length <= size, without overflow.
inline constexpr bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return !(offset + length < offset || offset + length > size);
}

// A bounded view of untrusted bytes. A read outside the view yields 0 and clears ok(), which
// the caller tests once after a group of reads.
class ByteCursor {
  public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint64_t size() const { return m_bytes.size(); }
    bool ok() const { return m_ok; }
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return Fits(offset, length, m_bytes.size());
    }

    std::uint16_t U16(std::uint64_t offset) {
        if (!Has(offset, 2))
            return Bad<std::uint16_t>();
        return static_cast<std::uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8));
    }
    std::uint32_t U32(std::uint64_t offset) {
        if (!Has(offset, 4))
            return Bad<std::uint32_t>();
        return static_cast<std::uint32_t>(m_bytes[offset]) |
               static_cast<std::uint32_t>(m_bytes[offset + 1]) << 8 |
               static_cast<std::uint32_t>(m_bytes[offset + 2]) << 16 |
               static_cast<std::uint32_t>(m_bytes[offset + 3]) << 24;
    }
    std::uint8_t U8(std::uint64_t offset) {
        if (!Has(offset, 1))
            return Bad<std::uint8_t>();
        return m_bytes[offset];
    }
    // A view of [offset, offset + length); an empty, failed view when it does not fit.
    ByteCursor Sub(std::uint64_t offset, std::uint64_t length) {
        if (!Has(offset, length)) {
            m_ok = false;
            ByteCursor bad;
            bad.m_ok = false;
            return bad;
        }
        return ByteCursor(m_bytes.subspan(offset, length));
    }

  private:
    template <typename T> T Bad() {
        m_ok = false;
        return T{};
    }

    std::span<const std::uint8_t> m_bytes;
    bool m_ok = true;
};

// Where the image's bytes come from: memory, or a file read piecewise.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // The bytes [offset, offset + length), or false when they are not all there.
    virtual bool Read(std::uint64_t offset, std::uint64_t length,
                      std::vector<std::uint8_t>& out) = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) override {
        if (!Fits(offset, length, m_bytes.size()))
            return false;
        out.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        return true;
    }

  private:
    std::span<const std::uint8_t> m_bytes;
};

class FileSource final : public ByteSource {
  public:
    // error() is set when the file cannot be opened.
    explicit FileSource(const std::filesystem::path& file);
    const std::string& error() const { return m_error; }
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) override;

  private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
    std::string m_error;
};

} // namespace pe
