/*
 * Checks one program's cloud release from end to end. It locates the stored archive, downloads it
 * into a temporary folder, and requires exactly one file named after the program with ".EXE". It
 * then unpacks that file, reads its signature and version, and compares the version's digits with
 * the stored label. Any failing step sets check.problem and returns at once, so the fields already
 * filled show how far the check got; ok is set only when every step passed.
 */
#include "ReleaseCheck.h"

#include "DataCMN.h"
#include "DataSYS.h"
#include "PathUtil.h"
#include "ProgramFileList.h"
#include "ProgramSignature.h"
#include "TestDownload.h"
#include "pe/PeVersion.h"
#include "platform/PlatformError.h"
#include "zip/ZipReader.h"

#include <QFile>
#include <QTemporaryDir>

ReleaseCheck VerifyRelease(TcData& data, const QString& progName) {
    ReleaseCheck check;
    check.progName = progName;
    StoredArchive stored;
    // On failure LocateStoredArchive fills check.problem itself; in the None case that message is
    // replaced.
    switch (LocateStoredArchive(data, progName, stored, check.problem)) {
    case Located::None:
        check.problem = QStringLiteral("no release in the cloud");
        return check;
    case Located::Failed:
        // A database error is a finding about the release all the same.
        check.found = true;
        return check;
    case Located::Found:
        break;
    }
    check.found = true;
    // The stored label is compared at the end with the digits of the version actually held.
    check.labelled = stored.version;
    if (stored.size == 0) {
        check.problem = QStringLiteral("the release holds no archive");
        return check;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        check.problem = QStringLiteral("no temporary folder: ") + work.errorString();
        return check;
    }
    const QString archive = work.filePath(QStringLiteral("release.zip"));
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly)) {
            check.problem = file.errorString();
            return check;
        }
        const QString why = data.cloud_FetchArchive(stored, file);
        if (!why.isEmpty()) {
            check.problem = QStringLiteral("download failed: ") + why;
            return check;
        }
    }
    const QString expected = progName + QStringLiteral(".EXE");
    try {
        // Directory entries are not counted; inside keeps the last file's name and is used only
        // when exactly one file was found.
        int files = 0;
        QString inside;
        for (const zip::ZipEntryInfo& e : zip::ListZipEntries(ToFsPath(archive))) {
            if (e.isDirectory)
                continue;
            ++files;
            inside = QString::fromStdString(e.name);
        }
        if (files != 1) {
            check.problem = QStringLiteral("the archive holds %1 files, not one").arg(files);
            return check;
        }
        // The names are compared in ASCII upper case, so "prog.exe" matches "PROG.EXE".
        if (UpperAscii(inside) != UpperAscii(expected)) {
            check.problem = QStringLiteral("the archive holds %1, not %2").arg(inside, expected);
            return check;
        }
        const QString out = work.filePath(QStringLiteral("unpacked"));
        // The unpacked copy lives inside work, so it goes away with the temporary folder when the
        // function returns.
        zip::ExtractAll(ToFsPath(archive), ToFsPath(out));
        const QString program = out + QLatin1Char('/') + inside;
        // Before the version, so that a release that fails on its version still tells whether
        // it was signed.
        check.signatureReport = files::ProgramSignature(program);
        check.signatureRead = true;
        check.signature = files::SignatureText(check.signatureReport);
        check.signatureOk = pe::SignatureAccepted(check.signatureReport.state);
        const pe::PeVersionResult version = pe::ReadPeVersionFile(ToFsPath(program));
        if (!version.version) {
            check.problem = QStringLiteral("%1 inside has no version information").arg(inside);
            return check;
        }
        check.holds =
            VersionText(version.version->major, version.version->minor, version.version->release);
    } catch (const platform::PlatformError& e) {
        check.problem = QString::fromUtf8(e.what());
        return check;
    }
    const QString digits = files::VersionDigits(check.holds);
    // The held version's digits must equal the stored label exactly; otherwise the problem names
    // the label, the version and its digits.
    if (digits != check.labelled) {
        check.problem =
            QStringLiteral("labelled %1, holds %2 (%3)").arg(check.labelled, check.holds, digits);
        return check;
    }
    check.ok = true;
    return check;
}
