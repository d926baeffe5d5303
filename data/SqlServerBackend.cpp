// SQL Server through ODBC. Archives travel in pieces: the blob statement stores the first
// piece, and the rest is appended inside the same transaction, so a release becomes visible
// only whole, at commit. How pieces are appended depends on what the server offers; that is
// found out once per connection, before its first upload, outside any transaction. A server
// that cannot append to a varbinary(max) correctly gets the archive in one bound piece.
#include "DatabaseBackend.h"
#include "OdbcConnection.h"

#include "DataCMN.h"
#include "DataSYS.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

enum class AppendStyle {
    Write,  // UPDATE ... SET [RARFile].WRITE(piece, NULL, NULL): SQL Server's own append
    Concat, // [RARFile] = [RARFile] + piece: the server copies the growing value every time
    Whole,  // no append that keeps the bytes (some compatible servers add binary values as
            // numbers): the archive goes as one piece
};

struct Capabilities {
    AppendStyle append = AppendStyle::Whole;
    bool sha256 = false; // HASHBYTES('SHA2_256', ...) over a varbinary(max)
    // SUBSTRING of a varbinary(max) gives its bytes (some compatible servers give text): a
    // download can then come in pieces.
    bool slices = false;
};

// What each open connection's server offers, by connection name.
QHash<QString, Capabilities>& KnownCapabilities() {
    static QHash<QString, Capabilities> known;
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

Capabilities ProbeCapabilities(const QSqlDatabase& db) {
    Capabilities caps;
    const QVariant written =
        Probe(db, QStringLiteral("DECLARE @t TABLE ([b] varbinary(max)); "
                                 "INSERT INTO @t ([b]) VALUES (0x01); "
                                 "UPDATE @t SET [b].WRITE(0x0203, NULL, NULL); "
                                 "SELECT [b] FROM @t"));
    if (written.toByteArray() == QByteArray("\x01\x02\x03", 3)) {
        caps.append = AppendStyle::Write;
    } else {
        const QVariant joined = Probe(db, QStringLiteral("DECLARE @t TABLE ([b] varbinary(max)); "
                                                         "INSERT INTO @t ([b]) VALUES (0x01); "
                                                         "UPDATE @t SET [b] = [b] + 0x0203; "
                                                         "SELECT [b] FROM @t"));
        if (joined.toByteArray() == QByteArray("\x01\x02\x03", 3))
            caps.append = AppendStyle::Concat;
    }
    const QVariant slice =
        Probe(db, QStringLiteral("SELECT SUBSTRING(CAST(0x000102FF80 AS varbinary(max)), 2, 3)"));
    caps.slices = slice.toByteArray() == QByteArray("\x01\x02\xff", 3);
    // Servers before 2016 hash at most 8000 bytes, so the probe takes more than that.
    const QVariant digest =
        Probe(db, QStringLiteral("SELECT HASHBYTES('SHA2_256', CAST(REPLICATE(CAST('a' AS "
                                 "varchar(max)), 9000) AS varbinary(max)))"));
    caps.sha256 = digest.toByteArray() ==
                  QCryptographicHash::hash(QByteArray(9000, 'a'), QCryptographicHash::Sha256);
    return caps;
}

// Found out when the connection opened; a probe inside a unit's transaction could end it.
Capabilities CapabilitiesOf(const QSqlDatabase& db) {
    return KnownCapabilities().value(db.connectionName(), Capabilities());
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

class SqlServerBackendImpl final : public DatabaseBackend {
  public:
    QString DriverName() const override { return QStringLiteral("QODBC"); }
    const SqlDialect& Dialect() const override { return SqlServerDialect(); }

    bool Open(QSqlDatabase& db, const QString& host, const QString& dbName, const QString& user,
              const QString& pswd, QString* reason) const override {
        KnownCapabilities().remove(db.connectionName());
        if (!OpenSqlServerDatabase(db, host, dbName, user, pswd, reason))
            return false;
        KnownCapabilities().insert(db.connectionName(), ProbeCapabilities(db));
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

    bool Begin(QSqlDatabase& db, QString* why) const override {
        if (db.transaction())
            return true;
        if (why)
            *why = SqlErrorMessage(db.lastError());
        return false;
    }

    QString LockRelease(QSqlDatabase& db, const QString& progName, QString* why) const override {
        // Program names compare without regard to case in the table, so the lock does too.
        const QString text =
            QStringLiteral("DECLARE @corupd_lock int; "
                           "EXEC @corupd_lock = sp_getapplock @Resource = %1, "
                           "@LockMode = 'Exclusive', @LockOwner = 'Transaction', "
                           "@LockTimeout = 120000; SELECT @corupd_lock")
                .arg(SqlUnicodeLiteral(QStringLiteral("corUPD release ") + progName.toUpper()));
        QSqlQuery q = ForwardOnly(db);
        if (!q.exec(text)) {
            *why = QueryError(q);
            return text;
        }
        // The procedure's result comes as the batch's only row.
        int granted = -999;
        while (q.next())
            granted = q.value(0).toInt();
        q.finish();
        if (granted < 0)
            *why = QStringLiteral("Another upload of %1 is still running; it did not end within "
                                  "two minutes (sp_getapplock returned %2).")
                       .arg(progName)
                       .arg(granted);
        return text;
    }

    QString StoreArchive(QSqlDatabase& db, const ArchiveUpload& upload,
                         const TransferProgress& progress) const override {
        const Capabilities caps = CapabilitiesOf(db);
        QFile file(upload.file);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot open the archive ") + upload.file + QStringLiteral(": ") +
                   file.errorString();
        const qint64 size = file.size();
        QCryptographicHash sha(QCryptographicHash::Sha256);
        const QString condition = ReleaseCondition(upload.progName, upload.version);
        QSqlQuery q = ForwardOnly(db);
        qint64 done = 0;
        if (progress)
            progress(0, size);

        const qint64 pieceSize =
            caps.append == AppendStyle::Whole ? qMax<qint64>(size, 1) : kArchivePiece;
        auto readPiece = [&](QByteArray& piece, QString& why) {
            piece = file.read(qMin(pieceSize, size - done));
            if (piece.size() != qMin(pieceSize, size - done)) {
                why = QStringLiteral("Cannot read the archive ") + upload.file +
                      QStringLiteral(": ") + file.errorString();
                return false;
            }
            sha.addData(piece);
            return true;
        };

        // The first piece goes through the blob statement itself.
        QByteArray piece;
        QString why;
        if (!readPiece(piece, why))
            return why;
        if (!RunWithPiece(q, upload.statement, upload.placeholder, piece))
            return QueryError(q);
        done += piece.size();
        if (progress)
            progress(done, size);

        while (done < size) {
            if (!readPiece(piece, why))
                return why;
            QString text;
            switch (caps.append) {
            case AppendStyle::Write:
                text = QStringLiteral("UPDATE vcSysProgRelease SET [RARFile].WRITE(:piece, NULL, "
                                      "NULL)") +
                       condition;
                break;
            case AppendStyle::Whole: // one piece: nothing is appended
            case AppendStyle::Concat:
                text =
                    QStringLiteral("UPDATE vcSysProgRelease SET [RARFile] = [RARFile] + :piece") +
                    condition;
                break;
            }
            if (!RunWithPiece(q, text, QStringLiteral(":piece"), piece))
                return QueryError(q);
            done += piece.size();
            if (progress)
                progress(done, size);
        }
        piece = QByteArray();
        return Verify(db, condition, size, caps.sha256 ? sha.result() : QByteArray());
    }

    QString LocateArchiveText(const QString& progName) const override {
        return Dialect().ArchiveLocateLines(progName).join(QLatin1Char('\n'));
    }

    QString FetchArchive(QSqlDatabase& db, const StoredArchive& archive, QIODevice& out,
                         const TransferProgress& progress) const override {
        const qint64 pieceSize =
            CapabilitiesOf(db).slices ? kArchivePiece : qMax<qint64>(archive.size, 1);
        QSqlQuery q = ForwardOnly(db);
        if (progress)
            progress(0, archive.size);
        for (qint64 done = 0; done < archive.size;) {
            const qint64 n = qMin(pieceSize, archive.size - done);
            // SUBSTRING counts from 1.
            const QString text =
                n == archive.size
                    ? QStringLiteral("SELECT [RARFile] FROM vcSysProgRelease WHERE [RecID] = %1")
                          .arg(archive.recId)
                    : QStringLiteral("SELECT SUBSTRING([RARFile], %1, %2) FROM vcSysProgRelease "
                                     "WHERE [RecID] = %3")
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
                return QStringLiteral("The release changed in the cloud while it was being "
                                      "downloaded; download it again.");
            for (qint64 at = 0; at < n; at += kArchivePiece) {
                const qint64 part = qMin(kArchivePiece, n - at);
                if (out.write(piece.constData() + at, part) != part)
                    return out.errorString();
            }
            done += n;
            if (progress)
                progress(done, archive.size);
        }
        return {};
    }

  private:
    // What the server holds in the rows of the release against the file: the length always,
    // the SHA-256 where the server computes one.
    static QString Verify(QSqlDatabase& db, const QString& condition, qint64 size,
                          const QByteArray& sha256) {
        QSqlQuery q = ForwardOnly(db);
        const QString digest = sha256.isEmpty()
                                   ? QStringLiteral("NULL")
                                   : QStringLiteral("HASHBYTES('SHA2_256', [RARFile])");
        if (!q.exec(QStringLiteral("SELECT DATALENGTH([RARFile]), %1 FROM vcSysProgRelease")
                        .arg(digest) +
                    condition))
            return QueryError(q);
        QString mismatch;
        bool any = false;
        while (q.next()) {
            any = true;
            const qint64 stored = q.value(0).isNull() ? -1 : q.value(0).toLongLong();
            if (stored != size)
                mismatch = QStringLiteral("The cloud holds %1 bytes of the archive's %2 after "
                                          "the upload; the upload was undone.")
                               .arg(stored)
                               .arg(size);
            else if (!sha256.isEmpty() && q.value(1).toByteArray() != sha256)
                mismatch = QStringLiteral("The archive the cloud holds after the upload differs "
                                          "from the file (SHA-256); the upload was undone.");
        }
        q.finish();
        if (!any)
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
