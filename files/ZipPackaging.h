#pragma once
// Packs one program file into an archive of its own.
#include "ProgramSignature.h"
#include "platform/PlatformError.h"

#include <QString>

#include <memory>

namespace zip {
class ZipWriter;
}

namespace files {

// The program as it went into the archive is not validly signed, while signed programs are
// required: the archive was abandoned. What() is the refusal's line, "<name>: <state>".
class SignatureRefused final : public platform::PlatformError {
  public:
    explicit SignatureRefused(NamedSignature program);
    const NamedSignature& program() const { return m_program; }

  private:
    NamedSignature m_program;
};

// One archive being written. It is built under a temporary name and takes the archive's name
// only when Close() succeeds, so a failure on the way leaves the earlier archive of that name,
// or none, never a partial one. Failures raise platform::PlatformError with the writer's text.
class ArchivePacker final {
  public:
    // Starts the archive that will replace archivePath.
    explicit ArchivePacker(const QString& archivePath);
    ~ArchivePacker();
    ArchivePacker(const ArchivePacker&) = delete;
    ArchivePacker& operator=(const ArchivePacker&) = delete;

    // Signed programs only: Close() reads the program back out of the finished archive and
    // checks its signature before the archive takes its name, and raises SignatureRefused
    // unless it is valid. An earlier look at the file on disk proves nothing about what was
    // packed: the file may have been replaced since (even by a copy of the same size and
    // time), or while it was read.
    void RequireValidSignature();
    // Adds the file with Deflate, as an entry named by the file's own name.
    void AddFile(const QString& sourcePath);
    // Completes the archive and puts it in place.
    void Close();

  private:
    std::unique_ptr<zip::ZipWriter> m_writer;
    QString m_program; // the last file added, by its own name
};

// The whole of it for one file: create, add, close.
void PackProgramFile(const QString& sourcePath, const QString& archivePath);

} // namespace files
