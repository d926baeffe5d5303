// SQL Server through ODBC. The archive goes in with its release row, inside the upload's
// transaction, so a release becomes visible only whole, at commit. On every server it goes up as
// one value fed to the driver from the file in pieces, and comes back as one column read in
// pieces: the tool never holds it whole. Whether the server can hash the stored archive is found
// out once per connection, before the first unit, outside any transaction.
#include "DatabaseBackend.h"
#include "OdbcConnection.h"

#include "AppError.h"
#include "ConnectionSocket.h"
#include "DataSYS.h"
#include "NetworkWait.h"
#include "OdbcStream.h"
#include "SqlError.h"
#include "SqlServerCapabilities.h"
#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <memory>

namespace {

// What each open connection's server offers, by connection name.
QHash<QString, SqlServerCapabilities>& KnownCapabilities() {
    static QHash<QString, SqlServerCapabilities> known;
    return known;
}

// Found out the first time a connection needs it: a connection that never moves an archive
// (the common database's) is never asked. Never first inside a unit's transaction, which a
// refused probe could end: Begin asks before it starts one. A probe that failed (a server that
// stopped answering, a connection lost) gives no answers to keep; `silence` then says why.
SqlServerCapabilities CapabilitiesOf(const QSqlDatabase& db, QString* silence = nullptr) {
    const auto known = KnownCapabilities().constFind(db.connectionName());
    if (known != KnownCapabilities().constEnd())
        return *known;
    QString silent;
    const SqlServerCapabilities caps = ProbeSqlServerCapabilities(db, &silent);
    if (silence)
        *silence = silent;
    if (silent.isEmpty())
        KnownCapabilities().insert(db.connectionName(), caps);
    return caps;
}

// The socket under each open connection, by connection name, to end waits from outside.
QHash<QString, std::shared_ptr<ConnectionSocket>>& KnownSockets() {
    static QHash<QString, std::shared_ptr<ConnectionSocket>> known;
    return known;
}

// Connections whose call could not be ended and was left behind, by connection name: never
// used again, nor closed.
QSet<QString>& GivenUpConnections() {
    static QSet<QString> given;
    return given;
}

// What the runner does when it leaves a call on db behind.
std::function<void()> GiveUp(const QSqlDatabase& db) {
    return [name = db.connectionName()] { GivenUpConnections().insert(name); };
}

// How a call on the connection is run off the window's thread. Where the tool has the
// connection's socket, it watches the wire itself: the server's silence ends the call at the
// silence bound whatever the driver does, and a stop the server does not confirm, a silence
// past its cancel, or a deadline gives the connection up.
OffThreadOptions Watched(const QSqlDatabase& db) {
    OffThreadOptions options;
    options.leftBehind = GiveUp(db);
    // The session of a call left behind would keep its transaction, and a lock it was granted
    // after the stop, for as long as the tool runs: it ends once the driver lets the call go.
    options.endLeftBehind = [dbc = OdbcConnectionHandle(db)] { OdbcEndSession(dbc); };
    if (const std::shared_ptr<ConnectionSocket> socket =
            KnownSockets().value(db.connectionName())) {
        options.hardStop = [socket] { return socket->ShutDown(); };
        if (socket->BytesMoved() >= 0) {
            options.moved = [socket] { return socket->BytesMoved(); };
            options.silenceMs = qint64(NetworkSilenceSeconds()) * 1000;
        }
    }
    return options;
}

// The driver's own bound on the server's silence for a statement on db. Where the tool
// watches the wire it acts itself, at the silence bound, and the driver's bound is only a
// fallback, ten times as long: a driver counts silence from its last write, while what the
// system still holds goes out on a slow link (4 MiB take about a minute at 64 KiB/s), and the
// tool sees that move. Elsewhere the driver's bound is the silence bound. 0 (none) when the
// drivers' bounds are switched off.
int DriverBound(const QSqlDatabase& db) {
    if (DriverBoundsOff())
        return 0;
    const std::shared_ptr<ConnectionSocket> socket = KnownSockets().value(db.connectionName());
    return socket && socket->BytesMoved() >= 0 ? 10 * NetworkSilenceSeconds()
                                               : NetworkSilenceSeconds();
}

// What tidies a connection up after a command (asking what it holds, the rollback) runs even
// when the person stopped the command: a stop ends the command, not the tidying up, which the
// silence bound still holds.
OffThreadOptions Tidying(const QSqlDatabase& db) {
    OffThreadOptions options = Watched(db);
    options.stoppable = false;
    return options;
}

// The trancount of the connection: -1 when the server does not answer.
int TranCount(const QSqlDatabase& db) {
    if (GivenUpConnections().contains(db.connectionName()))
        return -1;
    void* const dbc = OdbcConnectionHandle(db);
    QList<QList<QVariant>> rows;
    const int driverBound = DriverBound(db);
    const QString failed = RunOffThread(
        [&](OffThreadWork& work) {
            return OdbcSelectRows(dbc, QStringLiteral("SELECT @@TRANCOUNT"), {false}, &rows,
                                  {&work, driverBound});
        },
        Tidying(db));
    bool ok = false;
    const int n = failed.isEmpty() && !rows.isEmpty() ? rows.first().value(0).toInt(&ok) : -1;
    return ok ? n : -1;
}

// Servers before 2016 hash at most 8000 bytes, so the digest takes more than that.
const QString kDigest = QStringLiteral(
    "HASHBYTES('SHA2_256', CAST(REPLICATE(CAST('a' AS varchar(max)), 9000) AS varbinary(max)))");

bool IsDigest(const QVariant& v) {
    return v.toByteArray() ==
           QCryptographicHash::hash(QByteArray(9000, 'a'), QCryptographicHash::Sha256);
}

} // namespace

SqlServerCapabilities ProbeSqlServerCapabilities(const QSqlDatabase& db, QString* silence) {
    // Off the window's thread, bounded like any statement: a server may stop answering here.
    void* const dbc = OdbcConnectionHandle(db);
    QList<QList<QVariant>> rows;
    const int driverBound = DriverBound(db);
    const QString failed = RunOffThread(
        [&](OffThreadWork& work) {
            return OdbcSelectRows(dbc, QStringLiteral("SELECT ") + kDigest, {true}, &rows,
                                  {&work, driverBound});
        },
        Watched(db));
    // Every server of the tool's time answers the question (one without the algorithm answers
    // NULL): a failure is the connection's, and the unit does not start on it.
    if (!failed.isEmpty() || TransferStopRequested()) {
        if (silence)
            *silence = failed.isEmpty() ? QStringLiteral("Stopped.") : failed;
        return {};
    }
    SqlServerCapabilities caps;
    caps.sha256 = !rows.isEmpty() && IsDigest(rows.first().value(0));
    return caps;
}

namespace {

class SqlServerBackendImpl final : public DatabaseBackend {
  public:
    QString DriverName() const override { return QStringLiteral("QODBC"); }
    bool GivenUp(const QSqlDatabase& db) const override {
        return GivenUpConnections().contains(db.connectionName());
    }
    const SqlDialect& Dialect() const override { return SqlServerDialect(); }

    bool Open(QSqlDatabase& db, const QString& host, const QString& dbName, const QString& user,
              const QString& pswd, QString* reason) const override {
        KnownCapabilities().remove(db.connectionName());
        KnownSockets().remove(db.connectionName());
        const int port = SplitServerSetting(host).port.toInt();
        const std::vector<qintptr> before = ConnectionSocket::OpenSockets();
        // The connect runs off the window's thread like any statement: the encryption question
        // and the login each wait up to the login time-out, and Qt's driver asks the server a
        // few things after the login. A stop, or a connect that outlives all of that, shuts
        // down whatever socket the connect has open by then.
        const auto shutDownLogin = [before, port] {
            const std::unique_ptr<ConnectionSocket> socket =
                ConnectionSocket::Added(before, ConnectionSocket::OpenSockets(), port);
            return socket && socket->ShutDown();
        };
        const int login =
            OdbcLoginTimeoutSeconds() > 0 ? OdbcLoginTimeoutSeconds() : NetworkSilenceSeconds();
        OffThreadOptions options;
        options.hardStop = shutDownLogin;
        options.leftBehind = GiveUp(db);
        // A login that completes after it was left behind is ended again.
        options.endLeftBehind = [db] { OdbcEndSession(OdbcConnectionHandle(db)); };
        options.deadlineMs = qint64(2 * login + NetworkSilenceSeconds()) * 1000;
        options.deadlineText =
            QStringLiteral("The server did not complete the login within %1 seconds.")
                .arg(options.deadlineMs / 1000);
        bool opened = false;
        // The login itself gets copies: a login left behind goes on with its own.
        const QSqlDatabase connection = db;
        const QStringList settings{host, dbName, user, pswd};
        const QString failed = RunOffThread(
            [&opened, shutDownLogin, connection, settings](OffThreadWork& work) {
                work.SetInterrupt(shutDownLogin);
                if (work.StopRequested())
                    return QStringLiteral("Stopped.");
                QString why;
                const bool ok = work.OnServer([&] {
                    QSqlDatabase opening = connection;
                    return OpenSqlServerDatabase(opening, settings.at(0), settings.at(1),
                                                 settings.at(2), settings.at(3), &why);
                });
                work.SetInterrupt(nullptr);
                opened = ok;
                if (ok)
                    return QString();
                return why.trimmed().isEmpty() ? QStringLiteral("The driver gave no reason.") : why;
            },
            options);
        if (opened && TransferStopRequested()) {
            // Stopped while the login was ending: the person asked for no connection.
            db.close();
            opened = false;
        }
        if (!opened) {
            if (reason)
                *reason = failed.isEmpty() ? QStringLiteral("Stopped.") : failed;
            return false;
        }
        if (std::unique_ptr<ConnectionSocket> socket =
                ConnectionSocket::Added(before, ConnectionSocket::OpenSockets(), port)) {
            if (socket->BytesMoved() < 0) {
                // The wire cannot be watched, so the driver's bound is the silence bound: what
                // waits in the system to go must drain within half of it on any link of 32 KiB/s
                // or more, so that such a link is never taken for a silent server.
                socket->LimitSendBuffer(
                    qBound(64 * 1024, NetworkSilenceSeconds() * 16 * 1024, 4 * 1024 * 1024));
            }
            KnownSockets().insert(db.connectionName(), std::move(socket));
        }
        return true;
    }

    bool Run(QSqlQuery& query, const QString& text) const override {
        const bool ok = query.exec(text);
        if (ok)
            query.finish(); // no multiple active result sets on FreeTDS
        return ok;
    }

    Health Check(QSqlDatabase& db) const override {
        const int open = TranCount(db);
        if (open < 0)
            return Health::Lost;
        // FreeTDS cannot always switch autocommit back on after the server ended a
        // transaction; such a connection would commit a unit statement by statement.
        if (open > 0 || !OdbcAutocommitOn(db))
            return Health::Dirty;
        return Health::Ready;
    }

    Transaction AfterFailure(QSqlDatabase& db) const override {
        const int open = TranCount(db);
        if (open < 0)
            return Transaction::Lost;
        return open > 0 ? Transaction::Open : Transaction::EndedByServer;
    }

    bool Begin(QSqlDatabase& db, QString* why, const std::function<void()>&) const override {
        // The unit's archive goes by what the server can do: asked outside the transaction.
        QString silence;
        CapabilitiesOf(db, &silence);
        if (!silence.isEmpty()) {
            if (why)
                *why = silence;
            return false;
        }
        // Turning autocommit off is a request to the server on some drivers: off the window's
        // thread too.
        void* const dbc = OdbcConnectionHandle(db);
        const QString failed = RunOffThread(
            [&](OffThreadWork& work) { return OdbcBeginTransaction(dbc, {&work}); }, Watched(db));
        if (failed.isEmpty())
            return true;
        if (why)
            *why = failed;
        return false;
    }

    QString RollbackUnit(QSqlDatabase& db) const override {
        void* const dbc = OdbcConnectionHandle(db);
        if (GivenUp(db))
            return QStringLiteral("The connection was given up.");
        return RunOffThread(
            [&](OffThreadWork& work) { return OdbcEndTransaction(dbc, false, {&work}); },
            Tidying(db));
    }

    QString LockRelease(QSqlDatabase& db, const QString& progName, QString* why,
                        const std::function<void()>& waiting) const override {
        // One request with the whole wait: some compatible servers leak a little with every
        // refused request and fall over after a handful, so the lock is never polled. The
        // statement's own bound is the wait plus the silence any statement may have. The
        // unit holds the grant until it ends. Program names compare without regard to case
        // in the table, so the lock does too. The lock is named after the database as well:
        // SQL Server keeps application locks per database anyway, but compatible servers that
        // hold every database in one (Babelfish) would otherwise make the uploads of one
        // program into two cloud databases wait for each other.
        const QString text =
            QStringLiteral("DECLARE @corupd_lock int, @corupd_resource nvarchar(255) = "
                           "N'corUPD release ' + DB_NAME() + N' ' + %1; "
                           "EXEC @corupd_lock = sp_getapplock @Resource = @corupd_resource, "
                           "@LockMode = 'Exclusive', @LockOwner = 'Transaction', "
                           "@LockTimeout = %2; SELECT @corupd_lock")
                .arg(SqlUnicodeLiteral(progName.toUpper()))
                .arg(qint64(ReleaseLockWaitSeconds()) * 1000);
        void* const dbc = OdbcConnectionHandle(db);
        QList<QList<QVariant>> rows;
        const int bound = ReleaseLockWaitSeconds() + NetworkSilenceSeconds();
        OffThreadOptions options = Watched(db);
        options.waiting = waiting;
        // A lock that is free comes back within a round trip; one that is not waits.
        options.waitingAfterMs = 1000;
        // The server answers by the end of the wait: a silence past it plus the usual bound is
        // a connection gone, and its cancel would be waited on as long again.
        options.deadlineMs = qint64(bound) * 1000;
        options.deadlineText =
            QStringLiteral("The server stopped answering: nothing came from it for %1 seconds "
                           "after the wait for the lock ran out.")
                .arg(NetworkSilenceSeconds());
        // Where the connection can be given up from outside, the deadline ends the wait; the
        // driver's own bound (after which it would wait as long again for its cancel) is
        // only the fallback.
        const int driverBound = DriverBoundsOff()  ? 0
                                : options.hardStop ? bound + NetworkSilenceSeconds()
                                                   : bound;
        // Nothing moves while the server makes the request wait: the watch on the wire allows
        // the whole wait.
        if (options.silenceMs >= 0)
            options.silenceMs = qint64(bound) * 1000;
        const QString failed = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcSelectRows(dbc, text, {false}, &rows, {&work, driverBound});
            },
            options);
        if (!failed.isEmpty()) {
            *why = failed;
            return text;
        }
        bool ok = false;
        const int granted = rows.isEmpty() ? -999 : rows.first().value(0).toString().toInt(&ok);
        if (ok && granted >= 0)
            return text;
        // -1 is the whole wait run out; anything else (a deadlock, an error) is final too.
        *why = QStringLiteral("Another upload of %1 is still running; it did not end within %2 "
                              "(sp_getapplock returned %3).")
                   .arg(progName, ReleaseLockWaitText())
                   .arg(ok ? granted : -999);
        return text;
    }

    QString SelectRows(QSqlDatabase& db, const QString& text, SelectedRows* out) const override {
        // Off the window's thread, like every statement: a list can wait as long as the server
        // is silent, and the person can stop it.
        *out = {};
        void* const dbc = OdbcConnectionHandle(db);
        const int driverBound = DriverBound(db);
        const QString why = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcSelectRows(dbc, text, {}, &out->rows, {&work, driverBound},
                                      &out->columns);
            },
            Watched(db));
        if (!why.isEmpty())
            *out = {};
        return why;
    }

    QString RunInUnit(QSqlDatabase& db, QSqlQuery& query, const QString& text) const override {
        // Off the window's thread: a statement can wait as long as the server is silent.
        query.finish();
        void* const dbc = OdbcConnectionHandle(db);
        const int driverBound = DriverBound(db);
        return RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcExecDirect(dbc, text, {&work, driverBound});
            },
            Watched(db));
    }

    QString CommitUnit(QSqlDatabase& db) const override {
        void* const dbc = OdbcConnectionHandle(db);
        return RunOffThread(
            [&](OffThreadWork& work) { return OdbcEndTransaction(dbc, true, {&work}); },
            Watched(db));
    }

    QString StoreArchive(QSqlDatabase& db, const ArchiveUpload& upload,
                         const TransferProgress& progress) const override {
        // Whatever goes wrong here is the unit's failure, rolled back by the caller.
        try {
            return StoreAndVerify(db, upload, progress);
        } catch (const std::exception& e) {
            return ErrorText(e);
        }
    }

    QString LocateArchiveText(const QString& progName) const override {
        return Dialect().ArchiveLocateLines(progName).join(QLatin1Char('\n'));
    }

    QString FetchArchive(QSqlDatabase& db, const StoredArchive& archive, QIODevice& out,
                         const TransferProgress& progress) const override {
        if (progress)
            progress(0, archive.size);
        // The driver holds the row; the archive goes from there to the file piece by piece,
        // off the window's thread.
        qint64 done = 0;
        bool found = false;
        qint64 written = 0;
        void* const dbc = OdbcConnectionHandle(db);
        const QString text =
            QStringLiteral("SELECT [RARFile] FROM vcSysProgRelease WHERE [RecID] = %1")
                .arg(archive.recId);
        OffThreadOptions options = Watched(db);
        options.progress = progress;
        const int driverBound = DriverBound(db);
        const QString why = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcReadColumnInPieces(dbc, text, out, kArchivePiece,
                                              [&](const QByteArray& piece) {
                                                  done += piece.size();
                                                  work.Progress(qMin(done, archive.size),
                                                                archive.size);
                                              },
                                              &found, &written, {&work, driverBound});
            },
            options);
        if (!why.isEmpty())
            return why;
        if (!found || written != archive.size)
            return ChangedWhileDownloading();
        return {};
    }

  private:
    QString StoreAndVerify(QSqlDatabase& db, const ArchiveUpload& upload,
                           const TransferProgress& progress) const {
        const SqlServerCapabilities caps = CapabilitiesOf(db);
        QFile file(upload.file);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot open the archive ") + upload.file + QStringLiteral(": ") +
                   file.errorString();
        const qint64 size = file.size();
        // Hashed as it goes, so the file is read once; the system's SHA-256 keeps pace with the
        // network where a plain one would take half as long again as the transfer.
        platform::Sha256 sha;
        const QString condition = ReleaseCondition(upload.progName, upload.version);
        qint64 done = 0;
        if (progress)
            progress(0, size);
        const auto hashed = [&](const QByteArray& piece) {
            sha.Add(piece.constData(), static_cast<size_t>(piece.size()));
            done += piece.size();
        };

        // Off the window's thread: the driver takes the value from the file in pieces (FreeTDS
        // gathers it and sends it with the last piece), then the server takes its time to
        // store it.
        void* const dbc = OdbcConnectionHandle(db);
        const QString text = WithParameterMarker(upload.statement, upload.placeholder);
        OffThreadOptions options = Watched(db);
        options.progress = progress;
        const int driverBound = DriverBound(db);
        const QString why = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcExecStreamingParameter(dbc, text, file, size, kArchivePiece,
                                                  [&](const QByteArray& piece) {
                                                      hashed(piece);
                                                      work.Progress(done, size);
                                                  },
                                                  {&work, driverBound});
            },
            options);
        if (!why.isEmpty())
            return why;
        if (done != size)
            return QStringLiteral("Cannot read the archive ") + upload.file +
                   QStringLiteral(": it changed while it was being sent.");
        const platform::Sha256::Digest digest = sha.Finish();
        return Verify(db, condition, size,
                      caps.sha256 ? QByteArray(reinterpret_cast<const char*>(digest.data()),
                                               static_cast<qsizetype>(digest.size()))
                                  : QByteArray());
    }

    static QString ChangedWhileDownloading() {
        return QStringLiteral("The release changed in the cloud while it was being downloaded; "
                              "download it again.");
    }

    // What the server holds in the rows of the release against the file: the length always,
    // the SHA-256 where the server computes one.
    static QString Verify(QSqlDatabase& db, const QString& condition, qint64 size,
                          const QByteArray& sha256) {
        const QString digest = sha256.isEmpty()
                                   ? QStringLiteral("NULL")
                                   : QStringLiteral("HASHBYTES('SHA2_256', [RARFile])");
        const QString text =
            QStringLiteral("SELECT DATALENGTH([RARFile]), %1 FROM vcSysProgRelease").arg(digest) +
            condition;
        void* const dbc = OdbcConnectionHandle(db);
        QList<QList<QVariant>> rows;
        // The server reads the whole archive for its digest: off the window's thread.
        const int driverBound = DriverBound(db);
        const QString failed = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcSelectRows(dbc, text, {false, true}, &rows, {&work, driverBound});
            },
            Watched(db));
        if (!failed.isEmpty())
            return failed;
        QString mismatch;
        for (const QList<QVariant>& row : rows) {
            bool ok = false;
            const qint64 stored =
                row.value(0).isNull() ? -1 : row.value(0).toString().toLongLong(&ok);
            if (!ok || stored != size)
                mismatch = QStringLiteral("The cloud holds %1 bytes of the archive's %2 after "
                                          "the upload; the upload was undone.")
                               .arg(ok ? stored : -1)
                               .arg(size);
            else if (!sha256.isEmpty() && row.value(1).toByteArray() != sha256)
                mismatch = QStringLiteral("The archive the cloud holds after the upload differs "
                                          "from the file (SHA-256); the upload was undone.");
        }
        if (rows.isEmpty())
            mismatch = QStringLiteral("The cloud holds no row for the release after the upload; "
                                      "the upload was undone.");
        return mismatch;
    }
};

} // namespace

const DatabaseBackend& SqlServerDatabaseBackend() {
    static const SqlServerBackendImpl backend;
    return backend;
}
