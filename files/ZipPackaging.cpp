#include "ZipPackaging.h"

#include "PathUtil.h"
#include "zip/ZipWriter.h"

#include <QCoreApplication>

namespace files {

ArchivePacker::ArchivePacker(const QString& archivePath)
    : m_writer(std::make_unique<zip::ZipWriter>()) {
    // A large file is packed in blocks on several threads while this thread waits for them:
    // the window repaints between blocks, as it does between files.
    m_writer->SetProgress([](std::uint64_t, std::uint64_t) { QCoreApplication::processEvents(); });
    m_writer->Create(ToFsPath(archivePath));
}

// An archive not closed is abandoned by the writer, which removes its temporary file.
ArchivePacker::~ArchivePacker() = default;

void ArchivePacker::AddFile(const QString& sourcePath) {
    m_writer->AddFile(ToFsPath(sourcePath));
}

void ArchivePacker::Close() {
    m_writer->Close();
}

void PackProgramFile(const QString& sourcePath, const QString& archivePath) {
    ArchivePacker packer(archivePath);
    packer.AddFile(sourcePath);
    packer.Close();
}

} // namespace files
