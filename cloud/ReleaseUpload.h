#pragma once
// One archive's upload to the cloud release table: the removal of the program's earlier rows,
// the release row and the archive bytes, committed together or not at all, so a failure at
// any step leaves the earlier release as it was.
#include "DataCMN.h"
#include "SqlDialect.h"

#include <QList>
#include <QString>
#include <functional>

// What one row of the ZIP file list says about its release, exactly as the cells hold it.
struct UploadRow {
    QString fileName; // the archive's file name
    QString progName; // "EXEName"
    QString version;  // "Version"
    bool critical = false;
    QString minDBVersion; // "DB Version", as typed
    QString notes;        // as typed
};

using TextClock = std::function<QString()>;

// The archive's path: folder and name joined, then trimmed of blanks and control characters.
QString ArchivePath(const QString& zipPath, const QString& fileName);

// The release row's values: the critical flag as "Y" or "N", the description as looked up.
ReleaseRecord MakeReleaseRecord(const UploadRow& row, const QString& description);

// The statements of one upload in the order they run: the removal (when asked for), the
// release statement(s) and the blob statement, which takes the archive from its file in
// pieces; a file that cannot be read fails the blob statement and with it the unit. The clocks
// give the upload date and time each time a piece needs them.
QList<TcData::Statement> ReleaseUnit(const SqlDialect& dialect, const ReleaseRecord& record,
                                     const QString& archivePath, bool withRemoval,
                                     const TextClock& dateText, const TextClock& timeText);

// Runs the archive's unit on the cloud connection with today's date and time, one upload of the
// program at a time. Returns the unit's outcome; an error that keeps the unit from running at
// all (the connection gone for good) raises AppError with UploadFailedText's wording.
// waiting is called again and again while another upload of the program holds it.
TcData::UnitResult UploadRelease(TcData& data, const ReleaseRecord& record,
                                 const QString& archivePath, bool withRemoval,
                                 const TransferProgress& progress = {},
                                 const std::function<void()>& waiting = {});

// The error box text for an upload that did not go through. A lost connection says whether it
// is open again (reopened) or whether the next command tries again.
QString UploadFailedText(const QString& progName, const QString& databaseMessage,
                         bool connectionLost = false, bool reopened = false);
// The same for a unit's outcome: also a stop by the person, and a commit whose answer was lost
// (the cloud may hold either release then, and says which after a refresh).
QString UploadFailedText(const QString& progName, const TcData::UnitResult& result);
