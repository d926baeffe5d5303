// The commands on the cloud release table: publish, list, test-download, delete.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliSession.h"
#include "CliSignature.h"

#include "AppError.h"
#include "CloudReleases.h"
#include "DataSYS.h"
#include "NetworkWait.h"
#include "ReleaseUpload.h"
#include "TestDownload.h"
#include "VersionDisplay.h"
#include "ZipNames.h"
#include "platform/PlatformError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

// Publishes each archive to the cloud. One archive's failure does not stop the rest, but it makes
// the exit status 1.
int RunUpload(CliContext& c) {
    // A bare name is an archive of the archive folder, as the ZIP file list shows it.
    QList<QFileInfo> archives;
    // A name containing either kind of slash is used as a path. Any other name is joined onto the
    // session's archive folder.
    for (const QString& given : c.args.operands)
        archives << QFileInfo(given.contains(QLatin1Char('/')) || given.contains(QLatin1Char('\\'))
                                  ? given
                                  : c.session.zipFolder() + given);
    // The program inside every archive is checked before anything is sent: one that is not
    // validly signed stops the whole run, and each such one is named. So does an archive that
    // is not there: its program cannot be shown to be signed. No connection is needed for it.
    c.session.ReadConfig();
    if (SignedRequired(c)) {
        QList<files::NamedSignature> programs;
        for (const QFileInfo& info : archives) {
            QString inside;
            pe::SignatureReport report =
                files::ArchivedProgramSignature(info.absoluteFilePath(), &inside);
            // The name shown is the archive's file name, with the program found inside it in
            // brackets when there is one, for example "X.ZIP (PROG)".
            const QString name = inside.isEmpty()
                                     ? info.fileName()
                                     : QStringLiteral("%1 (%2)").arg(info.fileName(), inside);
            programs << files::NamedSignature{name, std::move(report)};
        }
        // If any listed program is unsigned, the run ends with 1 before a connection is opened,
        // and nothing at all is uploaded.
        if (RefuseUnsigned(c, programs))
            return 1;
    }
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    int status = 0;
    QJsonArray results;
    for (const QFileInfo& info : archives) {
        const files::ArchiveNameParts parts = files::ParseArchiveName(info.fileName());
        UploadRow row;
        row.fileName = info.fileName();
        row.progName = parts.programName;
        row.version = parts.version;
        // --critical, --min-db-version and --notes apply alike to every archive named in this run.
        row.critical = c.args.flags.contains(QStringLiteral("--critical"));
        row.minDBVersion = c.args.values.value(QStringLiteral("--min-db-version"));
        row.notes = c.args.values.value(QStringLiteral("--notes"));
        QString failure;
        if (!info.isFile()) {
            failure =
                QStringLiteral("no archive %1").arg(QDir::toNativeSeparators(info.filePath()));
        } else if (row.progName.isEmpty()) {
            failure = QStringLiteral("%1 does not name a program (PROGRAM_VERSION.ZIP)")
                          .arg(info.fileName());
        } else {
            // This fills the shared sPgmDescription that the next line reads, so the two calls
            // must stay in this order.
            GetProgramDescription(row.progName);
            const ReleaseRecord record = MakeReleaseRecord(row, sPgmDescription);
            try {
                TerminalProgress progress(info.fileName());
                // The wait notice can be asked for more than once while the lock is held. told
                // makes sure it is printed only once per archive.
                bool told = false;
                const TcData::UnitResult r = UploadRelease(
                    c.session.data(), record, info.absoluteFilePath(), true, progress.Callback(),
                    [&] {
                        if (!told)
                            PrintNotice(QStringLiteral("waiting for another upload of %1 "
                                                       "(up to %2)")
                                            .arg(record.progName, ReleaseLockWaitText()));
                        told = true;
                    });
                if (!r.committed)
                    failure = UploadFailedText(record.progName, r);
            } catch (const AppError& e) {
                failure = e.message();
            }
        }
        ReportItem(failure, status);
        if (c.args.json)
            results.append(QJsonObject{{"archive", info.fileName()},
                                       {"program", row.progName},
                                       {"version", row.version},
                                       {"uploaded", failure.isEmpty()},
                                       {"error", OneLine(failure)}});
        else
            PrintLine(QStringLiteral("%1  %2").arg(info.fileName(),
                                                   failure.isEmpty() ? QStringLiteral("uploaded")
                                                                     : QStringLiteral("FAILED")));
    }
    if (c.args.json)
        PrintJson({{"command", "upload"}, {"uploads", results}});
    return status;
}

// Lists the cloud's release rows as they are read. The display version and the stored version are
// shown side by side.
int RunReleases(CliContext& c) {
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    QList<CloudRelease> releases;
    if (!ReadCloudReleases(c.session.data(), releases, &error))
        return Failed(LookupErrorText(QStringLiteral("vcSysProgRelease"), error));
    if (c.args.json) {
        QJsonArray list;
        for (const CloudRelease& r : releases)
            list.append(QJsonObject{{"program", r.progName},
                                    {"description", r.description},
                                    {"version", VersionDisplayText(r.version)},
                                    {"storedVersion", r.version},
                                    {"critical", r.critical == QLatin1String("Y")},
                                    {"uploadDate", r.uploadDate},
                                    {"uploadTime", r.uploadTime}});
        PrintJson({{"command", "releases"}, {"releases", list}});
        return 0;
    }
    QList<QStringList> table;
    for (const CloudRelease& r : releases)
        table << QStringList{r.progName,   VersionDisplayText(r.version),
                             r.version,    r.critical,
                             r.uploadDate, r.uploadTime,
                             r.description};
    PrintTable({QStringLiteral("PROGRAM"), QStringLiteral("VERSION"), QStringLiteral("STORED"),
                QStringLiteral("CRITICAL"), QStringLiteral("DATE"), QStringLiteral("TIME"),
                QStringLiteral("DESCRIPTION")},
               table);
    return 0;
}

// The command's shape allows exactly one operand, so operands.first() always has a program to
// return.
int RunDownload(CliContext& c) {
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    const QString program = c.args.operands.first();
    QString archiveName = c.args.values.value(QStringLiteral("--as"));
    // Without --as, the name is derived from the stored release. For example, program "ABC" with
    // stored version "0102" gives "ABC_0102.ZIP".
    if (archiveName.isEmpty()) {
        StoredArchive stored;
        switch (LocateStoredArchive(c.session.data(), program, stored, error)) {
        case Located::None:
            return Failed(QStringLiteral("%1: no release in the cloud").arg(program));
        case Located::Failed:
            return Failed(LookupErrorText(QStringLiteral("vcSysProgRelease"), error));
        case Located::Found:
            break;
        }
        archiveName = program + QLatin1Char('_') + stored.version + QStringLiteral(".ZIP");
    }
    // This check also runs on a derived name. So a stored version containing a slash also fails
    // here, with the --as message.
    if (archiveName.contains(QLatin1Char('/')) || archiveName.contains(QLatin1Char('\\')))
        return Failed(QStringLiteral("--as takes a file name, not a path: %1").arg(archiveName));
    DownloadResult result;
    try {
        TerminalProgress progress(archiveName);
        result =
            TestDownload(c.session.data(), archiveName, program, sExePath, progress.Callback());
    } catch (const AppError& e) {
        return Failed(e.message());
    } catch (const platform::PlatformError& e) {
        return Failed(QString::fromUtf8(e.what()));
    }
    const QString saved =
        QDir::toNativeSeparators(sExePath + QStringLiteral("Temp/") + archiveName);
    const QString upgrades = QDir::toNativeSeparators(sExePath + QStringLiteral("Upgrades/"));
    // TestDownload does its own lookup, so NoRelease can still occur even after a release was
    // found above.
    switch (result) {
    case DownloadResult::NoRelease:
        return Failed(QStringLiteral("%1: no release in the cloud").arg(program));
    case DownloadResult::QueryFailed:
    case DownloadResult::NoArchive:
        return 1; // the box's text is already out
    case DownloadResult::Unpacked:
        break;
    }
    if (c.args.json)
        PrintJson({{"command", "download"},
                   {"program", program},
                   {"archive", saved},
                   {"unpackedInto", upgrades}});
    else
        PrintLine(
            QStringLiteral("%1 saved as %2 and unpacked into %3").arg(program, saved, upgrades));
    return 0;
}

// Deletes every release of each named program. Without --yes it returns 2, the usage status,
// before any connection is made.
int RunDelete(CliContext& c) {
    if (!c.args.flags.contains(QStringLiteral("--yes"))) {
        PrintError(QStringLiteral("delete removes every release of the named programs from the "
                                  "cloud and asks no question here: add --yes to confirm"));
        return 2;
    }
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    int status = 0;
    QJsonArray results;
    for (const QString& program : c.args.operands) {
        bool deleted = false;
        QString failure;
        try {
            // Each program gets its own removal statement. A false result becomes a failure that
            // names the file holding the statement, and the remaining programs are still tried.
            deleted = c.session.data().cloud_ExecSQL(
                c.session.data().CloudDialect().RemovalStatement(program));
            if (!deleted)
                failure = QStringLiteral("the removal of %1 failed and was undone; the statement "
                                         "is in %2")
                              .arg(program, QDir::toNativeSeparators(FailingStatementFile()));
        } catch (const AppError& e) {
            failure = e.message();
        }
        ReportItem(failure, status);
        // The JSON entry carries only whether the program was deleted. The reason goes to standard
        // error through ReportItem.
        if (c.args.json)
            results.append(QJsonObject{{"program", program}, {"deleted", deleted}});
        else
            PrintLine(QStringLiteral("%1  %2").arg(program, deleted ? QStringLiteral("deleted")
                                                                    : QStringLiteral("FAILED")));
    }
    if (c.args.json)
        PrintJson({{"command", "delete"}, {"deletions", results}});
    return status;
}
