/*
 * Implements FileSource: the constructor checks the path and records either the size or an error,
 * once. Each Read afterwards seeks to and reads the requested range from the same stream.
 */
#include "ByteSource.h"

#include <system_error>

namespace pe {

FileSource::FileSource(const std::filesystem::path& file) {
    std::error_code ec;
    // A FIFO or device named like a program would block or never end; only plain files
    // (links followed) are read.
    if (!std::filesystem::is_regular_file(file, ec)) {
        m_error =
            std::filesystem::exists(file, ec) ? "not a regular file" : "the file does not exist";
        return;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        m_error = "cannot get the file's size: " + ec.message();
        return;
    }
    m_in.open(file, std::ios::binary);
    if (!m_in) {
        m_error = "cannot open the file";
        return;
    }
    // m_size stays 0 on any failure, so Size() reports an empty source.
    m_size = size;
}

bool FileSource::Read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
    if (!m_error.empty() || !Fits(offset, length, m_size))
        return false;
    out.resize(length);
    // Resets eof or fail left by an earlier read; without it the seek and the read would do
    // nothing.
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(offset));
    if (length == 0)
        return static_cast<bool>(m_in);
    m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return m_in && static_cast<std::uint64_t>(m_in.gcount()) == length;
}

} // namespace pe
