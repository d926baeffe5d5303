#include "ReleaseCheck.h"

#include "DataCMN.h"
#include "DataSYS.h"
#include "PathUtil.h"
#include "ProgramFileList.h"
#include "platform/PeVersion.h"
#include "platform/PlatformError.h"
#include "platform/ZipReader.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {
const QString kNoRelease = QStringLiteral("no release in the cloud");
}

bool LocateRelease(TcData& data, const QString& progName, StoredArchive& found, QString& version,
                   QString& problem) {
    QSqlQuery q;
    if (!data.cloud_Select(q, data.CloudBackend().LocateArchiveText(progName))) {
        problem = SqlErrorMessage(q.lastError());
        return false;
    }
    bool any = false;
    while (q.next()) {
        if (!any) {
            found.recId = q.value(0).toLongLong();
            found.size = q.value(1).isNull() ? 0 : q.value(1).toLongLong();
        }
        any = true;
    }
    q.finish();
    if (!any) {
        problem = kNoRelease;
        return false;
    }
    if (!data.cloud_Select(q, QStringLiteral("SELECT [Version] FROM vcSysProgRelease WHERE "
                                             "[RecID] = %1")
                                  .arg(found.recId)) ||
        !q.next()) {
        problem = q.lastError().isValid() ? SqlErrorMessage(q.lastError())
                                          : QStringLiteral("the release changed while it was "
                                                           "being checked");
        return false;
    }
    version = q.value(0).toString();
    while (q.next()) {
    }
    q.finish();
    return true;
}

ReleaseCheck VerifyRelease(TcData& data, const QString& progName) {
    ReleaseCheck check;
    check.progName = progName;
    StoredArchive stored;
    if (!LocateRelease(data, progName, stored, check.labelled, check.problem)) {
        // A database error is a finding about the release all the same.
        check.found = check.problem != kNoRelease;
        return check;
    }
    check.found = true;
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
        int files = 0;
        QString inside;
        for (const platform::ZipEntryInfo& e : platform::ListZipEntries(ToFsPath(archive))) {
            if (e.isDirectory)
                continue;
            ++files;
            inside = QString::fromStdString(e.name);
        }
        if (files != 1) {
            check.problem = QStringLiteral("the archive holds %1 files, not one").arg(files);
            return check;
        }
        if (UpperAscii(inside) != UpperAscii(expected)) {
            check.problem = QStringLiteral("the archive holds %1, not %2").arg(inside, expected);
            return check;
        }
        const QString out = work.filePath(QStringLiteral("unpacked"));
        platform::ExtractAll(ToFsPath(archive), ToFsPath(out));
        const platform::PeVersionResult version =
            platform::ReadPeVersionFile(ToFsPath(out + QLatin1Char('/') + inside));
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
    if (digits != check.labelled) {
        check.problem =
            QStringLiteral("labelled %1, holds %2 (%3)").arg(check.labelled, check.holds, digits);
        return check;
    }
    check.ok = true;
    return check;
}
