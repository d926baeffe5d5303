#include "TestDownload.h"

#include "AppError.h"
#include "DataCMN.h"
#include "Dialogs.h"
#include "NetworkWait.h"
#include "PathUtil.h"
#include "zip/ZipReader.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlRecord>

#include <functional>

Located LocateStoredArchive(TcData& data, const QString& progName, StoredArchive& found,
                            QString& error) {
    SelectedRows rows;
    if (!data.cloud_SelectRows(data.CloudBackend().LocateArchiveText(progName), rows, &error))
        return Located::Failed;
    // The statement has no order: the first row is taken.
    if (rows.rows.isEmpty())
        return Located::None;
    const QList<QVariant>& first = rows.rows.first();
    found.recId = first.value(0).toLongLong();
    found.size = first.value(1).isNull() ? 0 : first.value(1).toLongLong(); // no archive: 0
    found.version = first.value(2).toString();
    return Located::Found;
}

QString NoArchiveText(const QString& progName, qint64 size) {
    return QStringLiteral("The cloud holds no usable archive for ") + progName +
           QStringLiteral(": the stored archive is ") + QString::number(size) +
           QStringLiteral(" bytes. Nothing was downloaded or unpacked.");
}

QString DownloadFailedText(const QString& progName, const QString& reason, bool stopped) {
    if (stopped)
        return QStringLiteral("The download of ") + progName +
               QStringLiteral(" from the cloud was STOPPED: nothing was saved or unpacked.");
    const QString why =
        reason.trimmed().isEmpty() ? QStringLiteral("no reason given") : reason.trimmed();
    return QStringLiteral("The download of ") + progName +
           QStringLiteral(" from the cloud FAILED: nothing was saved or unpacked. Reason: ") + why;
}

DownloadResult TestDownload(TcData& data, const QString& archiveName, const QString& progName,
                            const QString& exePath, const TransferProgress& progress) {
    const QString tempArchive = exePath + QStringLiteral("Temp") + QDir::separator() + archiveName;
    const QString upgrades = exePath + QStringLiteral("Upgrades") + QDir::separator();
    const QString folder = QFileInfo(tempArchive).absolutePath();
    const auto fail = [&tempArchive](const QString& why) {
        throw AppError(QStringLiteral("Cannot save the downloaded archive ") + tempArchive +
                       QStringLiteral(": ") + why);
    };

    // The command's reads as well as its transfer can be stopped, from a clear start.
    ClearTransferStop();
    for (int attempt = 0;; ++attempt) {
        StoredArchive stored;
        QString error;
        switch (LocateStoredArchive(data, progName, stored, error)) {
        case Located::None:
            return DownloadResult::NoRelease;
        case Located::Failed:
            ShowErrorBox(LookupErrorText(QStringLiteral("vcSysProgRelease"), error));
            return DownloadResult::QueryFailed;
        case Located::Found:
            break;
        }
        if (stored.size < kSmallestArchive) {
            // Whatever an earlier download left under this name is not this release.
            ShowErrorBox(NoArchiveText(progName, stored.size));
            return DownloadResult::NoArchive;
        }
        if (!QFileInfo(folder).isDir())
            throw AppError(QStringLiteral("Cannot save the downloaded archive: the folder ") +
                           QDir::toNativeSeparators(folder) + QStringLiteral(" does not exist"));

        // Written under a temporary name and renamed over the target only when every byte is
        // out, so an interrupted download never leaves a half archive to unpack.
        QSaveFile file(tempArchive);
        if (!file.open(QIODevice::WriteOnly))
            fail(file.errorString());
        const QString why = data.cloud_FetchArchive(stored, file, progress);
        if (!why.isEmpty()) {
            // The file's own failure, or the server's: each says what failed.
            const bool fileFailed = file.error() != QFileDevice::NoError;
            file.cancelWriting();
            if (fileFailed)
                fail(why);
            if (TransferStopRequested())
                throw AppError(DownloadFailedText(progName, QString(), true));
            // A server that stopped answering is not asked for a login now: the next command
            // opens the connection again.
            QString reopenWhy;
            if (!IsServerSilence(why) && attempt == 0 && data.cloud_RecoverLost(&reopenWhy))
                continue;
            throw AppError(DownloadFailedText(
                progName, reopenWhy.isEmpty() ? why : why + QLatin1Char(' ') + reopenWhy, false));
        }
        if (!file.commit())
            fail(file.errorString());
        break;
    }
    zip::ExtractAll(ToFsPath(tempArchive), ToFsPath(upgrades));
    return DownloadResult::Unpacked;
}
