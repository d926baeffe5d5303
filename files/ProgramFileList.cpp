/*
 * Lists a folder's program files with their date, version, size and description, and derives an
 * archive name and version digits from the rows the user ticked. A file whose version cannot be
 * read shows an error box and gets "0.0.0", and the scan goes on.
 */
#include "ProgramFileList.h"

#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "PathUtil.h"
#include "pe/PeVersion.h"
#include "platform/DirSearch.h"

#include <QDateTime>

namespace files {

// Matches case-insensitively, for example "corpay.exe".
bool IsProgramFileName(const QString& name) {
    if (name.size() < 4)
        return false;
    const QString upper = UpperAscii(name);
    return upper.startsWith(QLatin1String("COR")) && upper.endsWith(QLatin1String("EXE"));
}

QString GetEXEFileVersion(const QString& path) {
    const pe::PeVersionResult r = pe::FileVersionOf(ToFsPath(path));
    if (r.version)
        return VersionText(r.version->major, r.version->minor, r.version->release);
    ShowErrorBox(QStringLiteral("Error Reading Version Info for File: ") + path);
    return QStringLiteral("0.0.0");
}

// "2.1.0" becomes "210".
QString VersionDigits(const QString& text) {
    QString r = text;
    r.remove(QLatin1Char('.'));
    return r;
}

// Truncates: 1572864 bytes gives 1.
qint64 WholeMegabytes(qint64 bytes) {
    return bytes / (1024 * 1024);
}

QString MegabyteText(qint64 bytes) {
    return QString::number(WholeMegabytes(bytes)) + QStringLiteral(" Meg");
}

QList<ProgramFileRow> ScanProgramFiles(const QString& folder) {
    QList<ProgramFileRow> rows;
    for (const platform::DirEntry& e : platform::ListDirectory(ToFsPath(folder))) {
        const QString name = QString::fromStdString(e.name);
        if (!IsProgramFileName(name))
            continue;
        ProgramFileRow row;
        row.name = name;
        row.dateText =
            DateTimeText(QDateTime::fromSecsSinceEpoch(e.lastWriteUnixSeconds).toLocalTime());
        // The folder and name are joined as they stand, so the folder must already end with a
        // separator.
        const QString path = folder + name;
        row.version = GetEXEFileVersion(path);
        row.sizeBytes = platform::FileSizeOf(ToFsPath(path));
        // GetProgramDescription fills sPgmDescription, which the next line reads, so the two must
        // stay in this order.
        GetProgramDescription(name);
        row.description = sPgmDescription;
        rows.append(row);
    }
    return rows;
}

// The first ticked row that yields a non-blank name is used. "corpay.exe" with "2.1.0" drops
// ".exe" and "cor" to give "PAY" and "210", while "CORVANE.EXE" keeps the whole stem, "CORVANE".
// Without such a row the result is nullopt.
std::optional<ArchiveFields> ArchiveFieldsFromTicks(const QList<TickRow>& rows) {
    QString candidate;
    QString version;
    for (const TickRow& row : rows) {
        // A ticked "COR.EXE" yields an empty stem after the prefix is dropped, so the next ticked
        // row is still tried.
        if (!row.ticked || !TrimControl(candidate).isEmpty())
            continue;
        version = row.version;
        candidate = row.name.left(qMax<qsizetype>(0, row.name.size() - 4));
        if (UpperAscii(TrimControl(row.name)) != QLatin1String("CORVANE.EXE"))
            candidate = candidate.mid(3);
    }
    if (TrimControl(candidate).isEmpty())
        return std::nullopt;
    return ArchiveFields{UpperAscii(candidate), VersionDigits(version)};
}

} // namespace files
