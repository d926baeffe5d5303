/*
 * Helpers for the embedded SQLite store. They find and open its database file and split a text of
 * several statements, since SQLite takes one per call. They also move an archive between a file
 * and a blob column piece by piece through incremental blob I/O. StreamFileIntoBlob first runs the
 * caller's statement with a zero-filled blob of the file's length, learning from RETURNING rowid
 * which rows it changed, then writes the file into each of those blobs; CopyBlobTo reads one row's
 * blob back out. Both reach the raw handle through EmbeddedHandle and check TransferStopRequested
 * after every piece.
 */
#include "EmbeddedStore.h"

#include "DataSYS.h"
#include "NetworkWait.h"
#include "SqlError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <sqlite3.h>
#include <vector>

// Example: folder "C:/data" and name "Store" give the absolute path "C:/data/Store.db"; both parts
// go through TrimControl first.
QString EmbeddedDatabaseFile(const QString& folder, const QString& dbName) {
    const QString dir = TrimControl(folder);
    return QFileInfo(QDir(dir), TrimControl(dbName) + QStringLiteral(".db")).absoluteFilePath();
}

bool OpenEmbeddedDatabase(QSqlDatabase& db, const QString& folder, const QString& dbName,
                          QString* reason) {
    const QString path = EmbeddedDatabaseFile(folder, dbName);
    // Every failure reason is prefixed with the file's native path, so the message says which
    // store failed.
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
        return false;
    };
    // A URI with mode=rw refuses a missing file instead of creating an empty database, and
    // keeps "#" or "?" in a folder name from being read as parts of the URI.
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kEmbeddedBusyWaitMs));
    // The busy timeout set above makes a store locked by another writer wait up to
    // kEmbeddedBusyWaitMs before a statement fails.
    db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                       QStringLiteral("?mode=rw"));
    if (!db.open())
        return fail(SqlErrorMessage(db.lastError()));
    // Opening does not read the file: a file that is not a database fails at its first query.
    QString why;
    {
        QSqlQuery probe(db);
        probe.setForwardOnly(true);
        // Reading the schema table forces the file to be read, so a file that is not a database
        // fails here rather than at the caller's first statement.
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next())
            why = SqlErrorMessage(probe.lastError());
    }
    if (why.isEmpty())
        return true;
    // Closed before failing, so a file that is not a database never leaves an open connection
    // behind.
    db.close();
    return fail(why);
}

// Splits on semicolons that lie outside comments, quoted literals and bracketed names. Comments
// stay in the text of the statement they sit in. A piece made only of whitespace or comments is
// dropped, so a text with no real statement gives an empty list. Example: "SELECT 'a;b'; -- x;\n;"
// gives the single statement "SELECT 'a;b'".
QStringList SplitSqlStatements(const QString& text) {
    QStringList statements;
    QString current;
    bool hasContent = false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto flush = [&] {
        if (hasContent)
            statements << current;
        current.clear();
        hasContent = false;
    };
    while (i < n) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        // A line comment runs up to, but not over, its newline; without a newline it runs to the
        // end of the text.
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype eol = text.indexOf(QLatin1Char('\n'), i);
            const qsizetype end = eol < 0 ? n : eol;
            current += text.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            // An unclosed block comment takes the rest of the text.
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype end = close < 0 ? n : close + 2;
            current += text.mid(i, end - i);
            i = end;
            continue;
        }
        QChar closing;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            closing = c;
        else if (c == QLatin1Char('['))
            closing = QLatin1Char(']');
        if (!closing.isNull()) {
            // A doubled closing quote inside stays in the literal; the scan ends at the next
            // single one.
            qsizetype j = i + 1;
            while (j < n) {
                if (text.at(j) == closing) {
                    if (closing != QLatin1Char(']') && j + 1 < n && text.at(j + 1) == closing) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const qsizetype end = j < n ? j + 1 : n;
            current += text.mid(i, end - i);
            hasContent = true;
            i = end;
            continue;
        }
        if (c == QLatin1Char(';')) {
            flush();
            ++i;
            continue;
        }
        // Spaces and control characters alone never make a piece count as a statement.
        if (c.unicode() > 32)
            hasContent = true;
        current += c;
        ++i;
    }
    // The last statement is kept even without a closing semicolon.
    flush();
    return statements;
}

namespace {

// Deleters for unique_ptr, so every early return below finalizes the statement or closes the blob.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
struct CloseBlob {
    void operator()(sqlite3_blob* b) const { sqlite3_blob_close(b); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
using BlobHandle = std::unique_ptr<sqlite3_blob, CloseBlob>;

// The digest of a whole open file, read from its start.
QByteArray FileSha256Local(QFile& file) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    file.seek(0);
    hash.addData(&file);
    return hash.result();
}

QString StoreMessage(sqlite3* handle) {
    return QString::fromUtf8(sqlite3_errmsg(handle));
}

QString NoHandle() {
    return QStringLiteral("The connection does not reach an embedded store.");
}

} // namespace

// The driver's handle is used only when its type name is "sqlite3*". A closed connection or any
// other driver gives null, which the helpers turn into NoHandle's message.
sqlite3* EmbeddedHandle(const QSqlDatabase& db) {
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

QString StreamFileIntoBlob(const QSqlDatabase& db, const QString& statement,
                           const QString& placeholder, const QString& table, const QString& column,
                           const QString& filePath, qint64 pieceSize, const BlobProgress& progress,
                           std::vector<qint64>* changed, QByteArray* sha256) {
    sqlite3* handle = EmbeddedHandle(db);
    if (!handle)
        return NoHandle();
    // The size is taken before the rows are touched; whatever is wrong with the file itself
    // shows when it is opened, after the rows are sized, and fails the unit there.
    const QFileInfo info(filePath);
    // A path that is not a regular file counts as zero bytes; opening it further down then fails
    // the unit.
    const qint64 size = info.isFile() ? info.size() : 0;

    // The rows are sized by the statement itself (so its triggers and conditions hold as they
    // would for the bytes), and it names the rows it changed.
    std::vector<sqlite3_int64> rows;
    {
        // The clause is appended to the caller's statement, so each row it changes yields one
        // rowid.
        const QByteArray sql = (statement + QStringLiteral(" RETURNING rowid")).toUtf8();
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(handle, sql.constData(),
                                                static_cast<int>(sql.size()), &raw, nullptr);
        // Taken into the handle before the result is checked, so the statement is finalized on
        // every path.
        const StatementHandle st(raw);
        if (prepared != SQLITE_OK)
            return StoreMessage(handle);
        // The placeholder is looked up with its prefix, e.g. ":imgBlob"; index 0 means the
        // statement does not name it.
        const int at = sqlite3_bind_parameter_index(st.get(), placeholder.toUtf8().constData());
        if (at == 0)
            return QStringLiteral("The statement has no placeholder ") + placeholder;
        // Incremental blob I/O cannot change a blob's length, so each row must already hold a blob
        // of exactly the file's size before the bytes are written.
        if (sqlite3_bind_zeroblob64(st.get(), at, static_cast<sqlite3_uint64>(size)) != SQLITE_OK)
            return StoreMessage(handle);
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
            rows.push_back(sqlite3_column_int64(st.get(), 0));
        if (rc != SQLITE_DONE)
            return StoreMessage(handle);
    }

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open the archive ") + filePath + QStringLiteral(": ") +
               file.errorString();
    // Compared with the size the rows were given; a file that grew or shrank since then would not
    // fit the blobs.
    if (file.size() != size)
        return QStringLiteral("The archive ") + filePath +
               QStringLiteral(" changed while it was being stored");
    const QByteArray tableName = table.toUtf8();
    const QByteArray columnName = column.toUtf8();
    QByteArray piece(pieceSize, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Progress counts the file once, however many rows it goes into.
    const qint64 total = size * qMax<qint64>(1, static_cast<qint64>(rows.size()));
    qint64 sent = 0;
    if (progress)
        progress(0, total);
    for (const sqlite3_int64 rowid : rows) {
        sqlite3_blob* raw = nullptr;
        // The flag 1 opens the blob for writing.
        const int opened = sqlite3_blob_open(handle, "main", tableName.constData(),
                                             columnName.constData(), rowid, 1, &raw);
        BlobHandle blob(raw);
        if (opened != SQLITE_OK)
            return StoreMessage(handle);
        // Rewound for each row, so every row receives the whole file from its start.
        if (!file.seek(0))
            return QStringLiteral("Cannot read the archive ") + filePath + QStringLiteral(": ") +
                   file.errorString();
        qint64 done = 0;
        while (done < size) {
            // Asks for at most one piece and never past the file's size; zero or less before the
            // end means the file ended early or could not be read.
            const qint64 n = file.read(piece.data(), qMin<qint64>(piece.size(), size - done));
            if (n <= 0)
                return QStringLiteral("Cannot read the archive ") + filePath +
                       QStringLiteral(": ") + file.errorString();
            if (sqlite3_blob_write(blob.get(), piece.constData(), static_cast<int>(n),
                                   static_cast<int>(done)) != SQLITE_OK)
                return StoreMessage(handle);
            // Every row gets the same bytes, so only the first row's pass feeds the digest.
            if (rowid == rows.front())
                hash.addData(QByteArrayView(piece.constData(), n));
            done += n;
            sent += n;
            if (progress)
                progress(sent, total);
            // The progress turns the window's events, where the person may have pressed Stop.
            if (TransferStopRequested())
                return QStringLiteral("Stopped.");
        }
        // Released before closing so the deleter does not close it a second time; the close's
        // result is checked as a failure of the unit.
        if (sqlite3_blob_close(blob.release()) != SQLITE_OK)
            return StoreMessage(handle);
    }
    // With no rows to write, the transfer is still reported as complete.
    if (rows.empty() && progress)
        progress(total, total);
    if (changed)
        changed->assign(rows.begin(), rows.end());
    // When no rows were written nothing was hashed on the way, so the digest is taken by reading
    // the file itself.
    if (sha256)
        *sha256 = rows.empty() ? FileSha256Local(file) : hash.result();
    return {};
}

// Opens the blob read-only (flag 0). out may be null, which only reads and hashes, as the
// read-back after an upload does. sha256 may be null when no digest is wanted.
QString CopyBlobTo(const QSqlDatabase& db, const QString& table, const QString& column,
                   qint64 rowid, qint64 pieceSize, QIODevice* out, const BlobProgress& progress,
                   QByteArray* sha256) {
    sqlite3* handle = EmbeddedHandle(db);
    if (!handle)
        return NoHandle();
    sqlite3_blob* raw = nullptr;
    const int opened = sqlite3_blob_open(handle, "main", table.toUtf8().constData(),
                                         column.toUtf8().constData(), rowid, 0, &raw);
    const BlobHandle blob(raw);
    if (opened != SQLITE_OK)
        return StoreMessage(handle);
    const int size = sqlite3_blob_bytes(blob.get());
    QByteArray piece(pieceSize, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (progress)
        progress(0, size);
    for (int done = 0; done < size;) {
        const int n = static_cast<int>(qMin<qint64>(piece.size(), size - done));
        if (sqlite3_blob_read(blob.get(), piece.data(), n, done) != SQLITE_OK)
            return StoreMessage(handle);
        // A short write to the device ends the copy with the device's own error text.
        if (out && out->write(piece.constData(), n) != n)
            return out->errorString();
        if (sha256)
            hash.addData(QByteArrayView(piece.constData(), n));
        done += n;
        if (progress)
            progress(done, size);
        // Checked after every piece, so a Stop ends the copy within one piece; the bytes already
        // written stay in out.
        if (TransferStopRequested())
            return QStringLiteral("Stopped.");
    }
    if (sha256)
        *sha256 = hash.result();
    return {};
}
