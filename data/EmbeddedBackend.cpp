// The embedded store (SQLite): archives go between the store and their files through SQLite's
// incremental blob I/O, piece by piece, inside the caller's transaction.
#include "DatabaseBackend.h"
#include "EmbeddedStore.h"

#include "NetworkWait.h"
#include "SqlError.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

namespace {

const QString kReleaseTable = QStringLiteral("vcSysProgRelease");
const QString kArchiveColumn = QStringLiteral("RARFile");
constexpr int kStepMs = 250;

class EmbeddedBackendImpl final : public DatabaseBackend {
  public:
    QString DriverName() const override { return QStringLiteral("QSQLITE"); }
    const SqlDialect& Dialect() const override { return EmbeddedDialect(); }

    bool Open(QSqlDatabase& db, const QString& host, const QString& dbName, const QString&,
              const QString&, QString* reason) const override {
        return OpenEmbeddedDatabase(db, host, dbName, reason);
    }

    // SQLite takes one statement per call.
    bool Run(QSqlQuery& query, const QString& text) const override {
        const QStringList pieces = SplitSqlStatements(text);
        if (pieces.isEmpty()) {
            const bool ok = query.exec(text);
            if (ok)
                query.finish();
            return ok;
        }
        for (const QString& piece : pieces) {
            if (!query.exec(piece))
                return false;
            query.finish();
        }
        return true;
    }

    Health Check(QSqlDatabase& db) const override {
        sqlite3* handle = EmbeddedHandle(db);
        if (!handle)
            return Health::Lost;
        return sqlite3_get_autocommit(handle) ? Health::Ready : Health::Dirty;
    }

    // A trigger's RAISE(ROLLBACK, ...) ends the transaction from inside the store.
    Transaction AfterFailure(QSqlDatabase& db) const override {
        sqlite3* handle = EmbeddedHandle(db);
        if (!handle)
            return Transaction::Lost;
        return sqlite3_get_autocommit(handle) ? Transaction::EndedByServer : Transaction::Open;
    }

    // A write transaction from the start: a second unit waits here until the first is done,
    // rather than failing halfway. With someone to tell, the wait goes in short steps up to
    // the same two minutes an upload waits for another on a server, and says so between them;
    // without, the store's own busy wait bounds it.
    bool Begin(QSqlDatabase& db, QString* why,
               const std::function<void()>& waiting) const override {
        sqlite3* handle = EmbeddedHandle(db);
        if (handle && waiting)
            sqlite3_busy_timeout(handle, kStepMs);
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QSqlQuery q(db);
            const bool begun = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            const bool busy = !begun && handle && (sqlite3_errcode(handle) & 0xFF) == SQLITE_BUSY;
            if (begun || !waiting || !busy ||
                waited.elapsed() >= qint64(ReleaseLockWaitSeconds()) * 1000) {
                if (handle && waiting)
                    sqlite3_busy_timeout(handle, kEmbeddedBusyWaitMs);
                if (begun)
                    return true;
                if (why)
                    *why = busy && waiting
                               ? QStringLiteral("Another writer kept the store locked for %1 "
                                                "(%2).")
                                     .arg(ReleaseLockWaitText(), SqlErrorMessage(q.lastError()))
                               : SqlErrorMessage(q.lastError());
                return false;
            }
            waiting();
            if (TransferStopRequested()) {
                sqlite3_busy_timeout(handle, kEmbeddedBusyWaitMs);
                if (why)
                    *why = QStringLiteral("Stopped while another writer kept the store locked.");
                return false;
            }
        }
    }

    // The write transaction taken at the start already keeps every other unit out.
    QString LockRelease(QSqlDatabase&, const QString&, QString*,
                        const std::function<void()>&) const override {
        return {};
    }

    QString StoreArchive(QSqlDatabase& db, const ArchiveUpload& upload,
                         const TransferProgress& progress) const override {
        std::vector<qint64> rows;
        QByteArray sent;
        QString why =
            StreamFileIntoBlob(db, upload.statement, upload.placeholder, kReleaseTable,
                               kArchiveColumn, upload.file, kArchivePiece, progress, &rows, &sent);
        if (!why.isEmpty())
            return why;
        if (rows.empty())
            return QStringLiteral("The cloud holds no row for the release after the upload; "
                                  "the upload was undone.");
        // Read back what the store holds, as a server would be asked for its digest.
        for (const qint64 row : rows) {
            QByteArray stored;
            why = CopyBlobTo(db, kReleaseTable, kArchiveColumn, row, kArchivePiece, nullptr, {},
                             &stored);
            if (!why.isEmpty())
                return why;
            if (stored != sent)
                return QStringLiteral("The archive the cloud holds after the upload differs "
                                      "from the file (SHA-256); the upload was undone.");
        }
        return {};
    }

    QString LocateArchiveText(const QString& progName) const override {
        return Dialect().ArchiveLocateLines(progName).join(QLatin1Char('\n'));
    }

    QString FetchArchive(QSqlDatabase& db, const StoredArchive& archive, QIODevice& out,
                         const TransferProgress& progress) const override {
        return CopyBlobTo(db, kReleaseTable, kArchiveColumn, archive.recId, kArchivePiece, &out,
                          progress);
    }
};

} // namespace

const DatabaseBackend& EmbeddedDatabaseBackend() {
    static const EmbeddedBackendImpl backend;
    return backend;
}
