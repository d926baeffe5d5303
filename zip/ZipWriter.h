#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zip {

// Writes a standard ZIP archive (PKWARE APPNOTE) with Deflate entries, streamed in one pass
// with bounded buffers. The archive is written under a temporary name in the target's folder
// and moved over the target only by Close(); an archive abandoned before Close() (an error,
// or destruction) leaves the earlier file of that name, or nothing.
// Every failure raises platform::PlatformError with a text naming the file.
class ZipWriter {
  public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a new archive that will replace `archive`. Fails when the folder is missing or
    // the file cannot be created.
    void Create(const std::filesystem::path& archive);
    // Adds a file compressed with Deflate, named entryName (UTF-8), or the file's own name
    // when entryName is empty. The file is read with others allowed to read it, not write it.
    void AddFile(const std::filesystem::path& source, const std::string& entryName = {});
    // Writes the central directory and moves the archive into place.
    void Close();
    // Drops an unfinished archive (also done by the destructor).
    void Abandon();

    // Deflate level used (1..9, libdeflate's, which compare with zlib's); 6 by default.
    void SetLevel(int level);
    // Writes the ZIP64 fields and end records even where the 32-bit ones would do, as they
    // are written for entries and offsets of 4 GiB and more; lets that layout be checked
    // without writing gigabytes.
    void SetForceZip64(bool force);

    // Every file is compressed by libdeflate in blocks of kParallelBlockSize, each on its own,
    // joined into one ordinary Deflate stream: the same bytes whatever the number of threads.
    // A block cannot refer to the one before it; at 1 MiB that costs about 0.1 % in size
    // (at libdeflate's level 6, 0.8 % smaller than zip -6 on program files all the same).
    // A file of at least kParallelMinSize bytes has its blocks compressed on several threads;
    // up to one block there is nothing to share out.
    static constexpr std::size_t kParallelBlockSize = 1024 * 1024;
    static constexpr std::uint64_t kParallelMinSize = kParallelBlockSize + kParallelBlockSize / 8;
    // Threads compressing one large file: 0 (the default) takes one per core, at most 8;
    // 1 compresses one block at a time.
    void SetThreads(unsigned threads);
    // Files from this size on are compressed on several threads (kParallelMinSize by default).
    void SetParallelMinSize(std::uint64_t bytes);

    // Called on the thread that calls AddFile while the file is compressed, with the bytes of
    // it compressed so far and its size when it was opened: after every piece of up to
    // kParallelBlockSize and, while waiting for the other threads, every 50 ms or so; so a
    // window that runs the packing on its own thread can repaint meanwhile. It must not use
    // this writer. Whatever it throws abandons the archive, as any other failure does.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t size)>;
    void SetProgress(Progress progress);

    // Called by Close() with the archive complete and closed under its temporary name, before
    // it takes the target's name: what the archive holds can be read back and judged there.
    // Whatever it throws abandons the archive, so the target keeps its earlier file, or none.
    using BeforeReplace = std::function<void(const std::filesystem::path& finished)>;
    void SetBeforeReplace(BeforeReplace check);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zip
