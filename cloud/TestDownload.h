#pragma once
// The test download: the cloud's archive of a program, saved in the Temp folder beside the
// tool and unpacked into the Upgrades folder beside it.
#include "DatabaseBackend.h"

#include <QString>

class TcData;

enum class DownloadResult {
    NoRelease,   // the cloud holds no row for the program: nothing shown, nothing written
    QueryFailed, // the lookup error box was shown
    NoArchive,   // the row's archive is 100 bytes or fewer: an error box, nothing written
    Unpacked,    // saved in Temp and unpacked into Upgrades
};

// Stored archives this small cannot be a release and are never written or unpacked.
inline constexpr qint64 kSmallestArchive = 101;

// exePath ends in the separator. The archive travels in pieces (progress tells how far) into
// a temporary file that takes the archive's name only when whole. A connection lost on the way
// is opened again and the download run once more. Errors saving the archive raise AppError
// naming the file; errors of the server raise AppError with DownloadFailedText's wording;
// errors unpacking it raise platform::PlatformError (an unsafe entry is refused before
// anything is written).
DownloadResult TestDownload(TcData& data, const QString& archiveName, const QString& progName,
                            const QString& exePath, const TransferProgress& progress = {});

enum class Located { None, Failed, Found };
// Finds the release row a test download takes (suite "CORVANE", the first row the server
// returns): its key, its archive's length and its version, not the archive itself. Failed
// gives the database's message in error; nothing is shown.
Located LocateStoredArchive(TcData& data, const QString& progName, StoredArchive& found,
                            QString& error);

// The text of the box for a download the server failed (or the person stopped): the file was
// not at fault, and nothing was saved or unpacked.
QString DownloadFailedText(const QString& progName, const QString& reason, bool stopped);

// The text of the box for a release without a usable archive.
QString NoArchiveText(const QString& progName, qint64 size);
