#include "ZipPackaging.h"

#include "PathUtil.h"
#include "zip/ZipWriter.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace files {

namespace {

std::string RefusalLine(const NamedSignature& program) {
    return RefusedPrograms({program}).value(0).toStdString();
}

} // namespace

SignatureRefused::SignatureRefused(NamedSignature program)
    : platform::PlatformError(RefusalLine(program)), m_program(std::move(program)) {}

ArchivePacker::ArchivePacker(const QString& archivePath)
    : m_writer(std::make_unique<zip::ZipWriter>()) {
    // A large file is packed in blocks on several threads while this thread waits for them:
    // the window repaints between blocks, as it does between files.
    m_writer->SetProgress([](std::uint64_t, std::uint64_t) { QCoreApplication::processEvents(); });
    m_writer->Create(ToFsPath(archivePath));
}

// An archive not closed is abandoned by the writer, which removes its temporary file.
ArchivePacker::~ArchivePacker() = default;

void ArchivePacker::RequireValidSignature() {
    // The one entry is read back from the archive as it will be published, so what is judged
    // is exactly what was packed; the archive is complete here but has not taken its name.
    m_writer->SetBeforeReplace([this](const std::filesystem::path& finished) {
        QString inside;
        pe::SignatureReport report = ArchivedProgramSignature(FromFsPath(finished), &inside);
        if (pe::SignatureAccepted(report.state))
            return;
        throw SignatureRefused(
            NamedSignature{inside.isEmpty() ? m_program : inside, std::move(report)});
    });
}

void ArchivePacker::AddFile(const QString& sourcePath) {
    m_program = QFileInfo(sourcePath).fileName();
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
