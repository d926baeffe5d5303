// SQL Server through ODBC. The archive goes in with its release row, inside the upload's
// transaction, so a release becomes visible only whole, at commit. Where the server appends in
// place (.WRITE), it goes in pieces; elsewhere it goes as one value fed to the driver from the
// file in pieces, never held whole by the tool. What the server offers is found out once per
// connection, when it opens, outside any transaction.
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

QSqlQuery ForwardOnly(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    return q;
}

// The first column of the first row of a probe, or an invalid value when it failed.
QVariant Probe(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q = ForwardOnly(db);
    if (!q.exec(sql))
        return {};
    QVariant value;
    if (q.next())
        value = q.value(0);
    while (q.next()) {
    }
    q.finish();
    return value;
}

// A probe batch that fills a table variable before it selects: without NOCOUNT the driver
// stops at the INSERT's row count and the SELECT's row never arrives.
QVariant ProbeBatch(const QSqlDatabase& db, const QString& sql) {
    const QVariant value = Probe(db, QStringLiteral("SET NOCOUNT ON; ") + sql);
    // A batch that failed half-way may have left NOCOUNT on for the session.
    QSqlQuery q = ForwardOnly(db);
    q.exec(QStringLiteral("SET NOCOUNT OFF"));
    q.finish();
    return value;
}

// Found out the first time a connection needs it: a connection that never moves an archive
// (the common database's) is never asked. Never first inside a unit's transaction, which a
// refused probe could end: Begin asks before it starts one. A server that stopped answering
// gives no answers to keep; `silence` then says so.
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

// How a call on the connection is run off the window's thread: a stop the server does not
// confirm, or a deadline, gives the connection up.
OffThreadOptions Watched(const QSqlDatabase& db) {
    OffThreadOptions options;
    if (const std::shared_ptr<ConnectionSocket> socket = KnownSockets().value(db.connectionName()))
        options.hardStop = [socket] { socket->ShutDown(); };
    return options;
}

// The trancount of the connection: -1 when the server does not answer.
int TranCount(const QSqlDatabase& db) {
    const QVariant v = Probe(db, QStringLiteral("SELECT @@TRANCOUNT"));
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : -1;
}

QString QueryError(const QSqlQuery& q) {
    return SqlErrorMessage(q.lastError());
}

QByteArray NonNull(QByteArray bytes) {
    // An empty piece is still a value, never NULL.
    if (bytes.isNull())
        bytes = QByteArray("", 0);
    return bytes;
}

// Runs a statement with one bound piece.
bool RunWithPiece(QSqlQuery& q, const QString& text, const QString& placeholder,
                  const QByteArray& piece) {
    if (!q.prepare(text))
        return false;
    q.bindValue(placeholder, NonNull(piece));
    const bool ok = q.exec();
    q.finish();
    return ok;
}

// The probes' pieces, and what a server that can do each answers. A table holding 0x01, to
// which 0x0203 is appended in place (.WRITE) or by joining the bytes (+).
const QString kOneByteTable = QStringLiteral("DECLARE @t TABLE ([b] varbinary(max)); "
                                             "INSERT INTO @t ([b]) VALUES (0x01); ");
const QString kAppendInPlace = QStringLiteral("UPDATE @t SET [b].WRITE(0x0203, NULL, NULL); ");
const QString kAppendByJoin = QStringLiteral("UPDATE @t SET [b] = [b] + 0x0203; ");
const QString kSlice = QStringLiteral("SUBSTRING(CAST(0x000102FF80 AS varbinary(max)), 2, 3)");
// Servers before 2016 hash at most 8000 bytes, so the digest takes more than that.
const QString kDigest = QStringLiteral(
    "HASHBYTES('SHA2_256', CAST(REPLICATE(CAST('a' AS varchar(max)), 9000) AS varbinary(max)))");

bool IsAppended(const QVariant& v) {
    return v.toByteArray() == QByteArray("\x01\x02\x03", 3);
}
bool IsSlice(const QVariant& v) {
    return v.toByteArray() == QByteArray("\x01\x02\xff", 3);
}
bool IsDigest(const QVariant& v) {
    return v.toByteArray() ==
           QCryptographicHash::hash(QByteArray(9000, 'a'), QCryptographicHash::Sha256);
}

// The probes one at a time: where the joined batch failed.
SqlServerCapabilities ProbeOneByOne(const QSqlDatabase& db) {
    SqlServerCapabilities caps;
    const QString value = QStringLiteral("SELECT [b] FROM @t");
    caps.write = IsAppended(ProbeBatch(db, kOneByteTable + kAppendInPlace + value));
    caps.byteConcat = IsAppended(ProbeBatch(db, kOneByteTable + kAppendByJoin + value));
    caps.slices = IsSlice(Probe(db, QStringLiteral("SELECT ") + kSlice));
    caps.sha256 = IsDigest(Probe(db, QStringLiteral("SELECT ") + kDigest));
    return caps;
}

} // namespace

SqlServerCapabilities ProbeSqlServerCapabilities(const QSqlDatabase& db, QString* silence) {
    // One round trip for what no server refuses: whether it is a PostgreSQL-based one, the
    // byte join, SUBSTRING and the digest. The driver passes the row counts of the batch by.
    void* const dbc = OdbcConnectionHandle(db);
    QList<QList<QVariant>> rows;
    const QString failed =
        OdbcSelectRows(dbc,
                       kOneByteTable + kAppendByJoin +
                           QStringLiteral("SELECT CAST(SERVERPROPERTY('Babelfish') AS int), "
                                          "(SELECT [b] FROM @t), ") +
                           kSlice + QStringLiteral(", ") + kDigest,
                       {false, true, true, true}, &rows, {});
    if (IsServerSilence(failed)) {
        // The connection is gone: asking one by one would only fail six times more.
        if (silence)
            *silence = failed;
        return {};
    }
    if (!failed.isEmpty() || rows.size() != 1 || rows.first().size() != 4)
        return ProbeOneByOne(db);
    const QList<QVariant>& row = rows.first();
    SqlServerCapabilities caps;
    caps.byteConcat = IsAppended(row.at(1));
    caps.slices = IsSlice(row.at(2));
    caps.sha256 = IsDigest(row.at(3));
    // A PostgreSQL-based server keeps a value whole: an append in place would rewrite all of it
    // each time, so .WRITE is not asked about there (its refusal alone takes the server longer
    // than the rest of the probe). Elsewhere it is a batch of its own, since a server that
    // does not know it refuses the whole batch.
    if (row.at(0).isNull()) {
        rows.clear();
        caps.write = OdbcSelectRows(
                         dbc, kOneByteTable + kAppendInPlace + QStringLiteral("SELECT [b] FROM @t"),
                         {true}, &rows, {})
                         .isEmpty() &&
                     !rows.isEmpty() && IsAppended(rows.first().value(0));
    }
    return caps;
}

namespace {

class SqlServerBackendImpl final : public DatabaseBackend {
  public:
    QString DriverName() const override { return QStringLiteral("QODBC"); }
    const SqlDialect& Dialect() const override { return SqlServerDialect(); }

    bool Open(QSqlDatabase& db, const QString& host, const QString& dbName, const QString& user,
              const QString& pswd, QString* reason) const override {
        KnownCapabilities().remove(db.connectionName());
        KnownSockets().remove(db.connectionName());
        const std::vector<int> before = ConnectionSocket::OpenSockets();
        if (!OpenSqlServerDatabase(db, host, dbName, user, pswd, reason))
            return false;
        if (std::unique_ptr<ConnectionSocket> socket = ConnectionSocket::Added(
                before, ConnectionSocket::OpenSockets(), SplitServerSetting(host).port.toInt())) {
            // What waits in the system to go drains within half the silence bound on any link
            // of 32 KiB/s or more, so such a link is never taken for a silent server.
            socket->LimitSendBuffer(
                qBound(64 * 1024, NetworkSilenceSeconds() * 16 * 1024, 4 * 1024 * 1024));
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
        if (db.transaction())
            return true;
        if (why)
            *why = SqlErrorMessage(db.lastError());
        return false;
    }

    QString LockRelease(QSqlDatabase& db, const QString& progName, QString* why,
                        const std::function<void()>& waiting) const override {
        // One request with the whole wait: some compatible servers leak a little with every
        // refused request and fall over after a handful, so the lock is never polled. The
        // statement's own bound is the wait plus the silence any statement may have. The
        // unit holds the grant until it ends. Program names compare without regard to case
        // in the table, so the lock does too.
        const QString text =
            QStringLiteral("DECLARE @corupd_lock int; "
                           "EXEC @corupd_lock = sp_getapplock @Resource = %1, "
                           "@LockMode = 'Exclusive', @LockOwner = 'Transaction', "
                           "@LockTimeout = %2; SELECT @corupd_lock")
                .arg(SqlUnicodeLiteral(QStringLiteral("corUPD release ") + progName.toUpper()))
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
        const int driverBound = options.hardStop ? bound + NetworkSilenceSeconds() : bound;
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

    QString RunInUnit(QSqlDatabase& db, QSqlQuery& query, const QString& text) const override {
        // Off the window's thread: a statement can wait as long as the server is silent.
        query.finish();
        void* const dbc = OdbcConnectionHandle(db);
        return RunOffThread([&](OffThreadWork& work) { return OdbcExecDirect(dbc, text, {&work}); },
                            Watched(db));
    }

    QString CommitUnit(QSqlDatabase& db) const override {
        void* const dbc = OdbcConnectionHandle(db);
        return RunOffThread([&](OffThreadWork&) { return OdbcEndTransaction(dbc, true); },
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
        QString silence;
        const SqlServerCapabilities caps = CapabilitiesOf(db, &silence);
        if (!silence.isEmpty())
            return silence;
        if (caps.slices && archive.size > kArchivePiece)
            return FetchInSlices(db, archive, out, progress);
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
        const QString why = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcReadColumnInPieces(dbc, text, out, kArchivePiece,
                                              [&](const QByteArray& piece) {
                                                  done += piece.size();
                                                  work.Progress(qMin(done, archive.size),
                                                                archive.size);
                                              },
                                              &found, &written, {&work});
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

        QString why;
        if (caps.write) {
            why = StoreInPieces(db, upload, file, size, condition, [&](const QByteArray& piece) {
                hashed(piece);
                if (progress)
                    progress(done, size);
            });
        } else {
            // Off the window's thread: the driver gathers the value and sends it with the last
            // piece, then the server takes its time to store it.
            void* const dbc = OdbcConnectionHandle(db);
            const QString text = WithParameterMarker(upload.statement, upload.placeholder);
            OffThreadOptions options = Watched(db);
            options.progress = progress;
            why = RunOffThread(
                [&](OffThreadWork& work) {
                    return OdbcExecStreamingParameter(dbc, text, file, size, kArchivePiece,
                                                      [&](const QByteArray& piece) {
                                                          hashed(piece);
                                                          work.Progress(done, size);
                                                      },
                                                      {&work});
                },
                options);
        }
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

    // Where the server appends in place: the blob statement stores the first piece and
    // .WRITE appends the rest, so neither side ever holds more than a piece.
    static QString StoreInPieces(QSqlDatabase& db, const ArchiveUpload& upload, QFile& file,
                                 qint64 size, const QString& condition, const OdbcPieceHook& sent) {
        QSqlQuery q = ForwardOnly(db);
        const QString append =
            QStringLiteral("UPDATE vcSysProgRelease SET [RARFile].WRITE(:piece, NULL, NULL)") +
            condition;
        qint64 done = 0;
        do {
            const qint64 n = qMin(kArchivePiece, size - done);
            const QByteArray piece = file.read(n);
            if (piece.size() != n)
                return QStringLiteral("Cannot read the archive ") + upload.file +
                       QStringLiteral(": ") + file.errorString();
            const bool first = done == 0;
            if (!RunWithPiece(q, first ? upload.statement : append,
                              first ? upload.placeholder : QStringLiteral(":piece"), piece))
                return QueryError(q);
            done += n;
            sent(piece);
        } while (done < size);
        return {};
    }

    // Where SUBSTRING gives bytes: one piece a statement, so no side holds the archive whole.
    static QString FetchInSlices(QSqlDatabase& db, const StoredArchive& archive, QIODevice& out,
                                 const TransferProgress& progress) {
        QSqlQuery q = ForwardOnly(db);
        for (qint64 done = 0; done < archive.size;) {
            const qint64 n = qMin(kArchivePiece, archive.size - done);
            // SUBSTRING counts from 1.
            const QString text = QStringLiteral("SELECT SUBSTRING([RARFile], %1, %2) FROM "
                                                "vcSysProgRelease WHERE [RecID] = %3")
                                     .arg(done + 1)
                                     .arg(n)
                                     .arg(archive.recId);
            if (!q.exec(text))
                return QueryError(q);
            QByteArray piece;
            bool found = false;
            while (q.next()) {
                if (!found)
                    piece = q.value(0).toByteArray();
                found = true;
            }
            q.finish();
            if (!found || piece.size() != n)
                return ChangedWhileDownloading();
            if (out.write(piece) != n)
                return out.errorString();
            done += n;
            if (progress)
                progress(done, archive.size);
        }
        return {};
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
        const QString failed = RunOffThread(
            [&](OffThreadWork& work) {
                return OdbcSelectRows(dbc, text, {false, true}, &rows, {&work});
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
