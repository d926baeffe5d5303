/*
 * Turns a row of the ZIP file list into a release record, orders the statements of one upload into
 * a unit, and hands that unit to the cloud connection's unit executor, one upload per program at a
 * time. Failures become error-box text in two places. UploadRelease maps an AppError raised around
 * the unit into the failure wording. The UnitResult overload of UploadFailedText chooses among a
 * lost commit answer, a stop, a silent server and the message-based wording.
 */
#include "ReleaseUpload.h"

#include "AppError.h"
#include "DataSYS.h"
#include "NetworkWait.h"

QString ArchivePath(const QString& zipPath, const QString& fileName) {
    // Nothing is inserted between folder and name, so zipPath must already end in its separator.
    return TrimControl(zipPath + fileName);
}

ReleaseRecord MakeReleaseRecord(const UploadRow& row, const QString& description) {
    ReleaseRecord r;
    r.progName = row.progName;
    r.description = description;
    r.version = row.version;
    r.critical = row.critical ? QStringLiteral("Y") : QStringLiteral("N");
    r.minDBVersion = row.minDBVersion;
    r.notes = row.notes;
    return r;
}

QList<TcData::Statement> ReleaseUnit(const SqlDialect& dialect, const ReleaseRecord& record,
                                     const QString& archivePath, bool withRemoval,
                                     const TextClock& dateText, const TextClock& timeText) {
    QList<TcData::Statement> unit;
    // The removal goes first and in the same unit, so the earlier rows are only gone if the new
    // release and its bytes commit as well.
    if (withRemoval)
        unit.append({dialect.RemovalStatement(record.progName), {}});
    for (const QString& text : dialect.ReleaseStatements(record, dateText, timeText))
        unit.append({text, {}});
    // The blob statement's text is carried twice: as the statement and inside the ArchiveUpload.
    // The ArchiveUpload binds the file at archivePath to ":imgBlob" for this program and version.
    TcData::Statement blob;
    blob.text = dialect.BlobStatement(record.progName, record.version);
    blob.archive = ArchiveUpload{blob.text, QStringLiteral(":imgBlob"), record.progName,
                                 record.version, archivePath};
    unit.append(std::move(blob));
    return unit;
}

TcData::UnitResult UploadRelease(TcData& data, const ReleaseRecord& record,
                                 const QString& archivePath, bool withRemoval,
                                 const TransferProgress& progress,
                                 const std::function<void()>& waiting) {
    try {
        // Lambdas rather than fixed strings, so the date and time are read when each piece asks
        // for them, not once at the start.
        const TextClock dateText = [] { return DateText(0); };
        const TextClock timeText = [] { return TimeText(); };
        TcData::UnitOptions options;
        // Keyed by program name: a second upload of the same program waits, calling waiting, until
        // the first is done.
        options.serializeProgram = record.progName;
        options.progress = progress;
        options.waiting = waiting;
        return data.cloud_ExecUnit(
            ReleaseUnit(data.CloudDialect(), record, archivePath, withRemoval, dateText, timeText),
            options);
    } catch (const AppError& e) {
        // A stop while the unit could not yet start (waiting for another writer) is a stop.
        if (TransferStopRequested()) {
            // A fabricated result with only stopped set, so the stop wording is used instead of
            // the error's message.
            TcData::UnitResult stopped;
            stopped.stopped = true;
            throw AppError(UploadFailedText(record.progName, stopped));
        }
        // Any other error keeps connectionLost false, giving the plain "nothing of it was kept"
        // wording with the exception's message as the reason.
        throw AppError(UploadFailedText(record.progName, e.message()));
    }
}

QString UploadFailedText(const QString& progName, const QString& databaseMessage,
                         bool connectionLost, bool reopened) {
    // A blank or whitespace-only message is shown as "no reason given".
    const QString why = databaseMessage.trimmed().isEmpty() ? QStringLiteral("no reason given")
                                                            : databaseMessage.trimmed();
    if (connectionLost)
        return QStringLiteral("The upload of ") + progName +
               QStringLiteral(" to the cloud FAILED: the connection to the cloud database was "
                              "lost during the upload. Nothing of it was kept, and the cloud "
                              "still holds the release it had before; ") +
               (reopened ? QStringLiteral("the connection has been opened again, so the upload "
                                          "can be repeated. Reason: ")
                         : QStringLiteral("the connection could not be opened again yet, and the "
                                          "next command tries again. Reason: ")) +
               why;
    return QStringLiteral("The upload of ") + progName +
           QStringLiteral(" to the cloud FAILED: nothing of it was kept, and the cloud still "
                          "holds the release it had before. Reason: ") +
           why;
}

QString UploadFailedText(const QString& progName, const TcData::UnitResult& result) {
    const QString why = result.error.trimmed().isEmpty() ? QStringLiteral("no reason given")
                                                         : result.error.trimmed();
    // Checked first: after a lost commit answer the text cannot claim that nothing was kept,
    // whatever else the result says.
    if (result.outcomeUnknown)
        return QStringLiteral("The upload of ") + progName +
               QStringLiteral(" to the cloud may not have gone through: the connection to the "
                              "cloud database was lost after the tool asked the server to "
                              "commit it, before the server answered. The cloud holds either "
                              "the new release whole or the one it had before; refresh the "
                              "cloud list to see which. Reason: ") +
               why;
    if (result.stopped)
        return QStringLiteral("The upload of ") + progName +
               QStringLiteral(" to the cloud was STOPPED: nothing of it was kept, and the cloud "
                              "still holds the release it had before.") +
               (result.connectionLost ? QStringLiteral(" The connection was given up; the next "
                                                       "command opens it again.")
                                      : QString());
    // A lost, not reopened connection whose reason the server's silence explains says the
    // connection was given up. It does not promise that the next command merely tries again.
    if (result.connectionLost && !result.reopened && IsServerSilence(why))
        return QStringLiteral("The upload of ") + progName +
               QStringLiteral(" to the cloud FAILED: nothing of it was kept, and the cloud still "
                              "holds the release it had before. The connection was given up and "
                              "the next command opens it again. Reason: ") +
               why;
    // Everything else uses the message-based wording. For example, connectionLost with reopened
    // gives "the connection has been opened again, so the upload can be repeated".
    return UploadFailedText(progName, why, result.connectionLost, result.reopened);
}
