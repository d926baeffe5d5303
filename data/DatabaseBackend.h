#pragma once
// What differs between the two kinds of database the tool talks to, SQL Server through ODBC
// and the embedded store: opening, running a statement text, the state of a transaction after
// a failure, serializing the uploads of one program, and moving an archive into and out of a
// release row in pieces. The database module and the layers above never ask which one runs.
#include "SelectedRows.h"
#include "SqlDialect.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <functional>

class QIODevice;
class QSqlError;
class QSqlQuery;

// How far an archive has travelled: bytes done of the total. Called at least at the start and
// at the end of a transfer, and after every piece in between.
using TransferProgress = std::function<void(qint64 done, qint64 total)>;

// Archives travel between their files and the database in pieces of this size.
inline constexpr qint64 kArchivePiece = 1048576;

// The blob statement of an upload, fed from the archive file rather than from memory.
struct ArchiveUpload {
    QString statement;   // the blob statement: UPDATE ... SET [RARFile] = :imgBlob WHERE ...
    QString placeholder; // its named parameter, ":imgBlob"
    QString progName;    // the release the statement names
    QString version;
    QString file; // the archive
};

// A release row found for a download: its key, the stored archive's length (0 when the row
// holds no archive) and the version the row is labelled with.
struct StoredArchive {
    qint64 recId = 0;
    qint64 size = 0;
    QString version;
};

class DatabaseBackend {
  public:
    virtual ~DatabaseBackend() = default;

    virtual QString DriverName() const = 0;
    virtual const SqlDialect& Dialect() const = 0;

    // Whether a call on db could not be ended and was left behind: the connection is then
    // never used again, nor closed (the call may still be inside the driver with it).
    virtual bool GivenUp(const QSqlDatabase& db) const {
        Q_UNUSED(db);
        return false;
    }

    // Opens db (made with DriverName()) from the untrimmed settings; false with the reason.
    virtual bool Open(QSqlDatabase& db, const QString& host, const QString& dbName,
                      const QString& user, const QString& pswd, QString* reason) const = 0;

    // Runs one statement text (on the embedded store each of its statements in turn) and lets
    // its result go. False with the error in the query.
    virtual bool Run(QSqlQuery& query, const QString& text) const = 0;

    enum class Health { Ready, Dirty, Lost };
    // Ready: the connection answers, is in autocommit mode and holds no transaction. Dirty: it
    // answers but a unit started now would not be atomic (a transaction left open, or
    // manual-commit mode). Lost: it does not answer.
    virtual Health Check(QSqlDatabase& db) const = 0;

    enum class Transaction { Open, EndedByServer, Lost };
    // After a statement of a transaction failed: whether the server still holds the
    // transaction, already rolled it back itself, or cannot be asked.
    virtual Transaction AfterFailure(QSqlDatabase& db) const = 0;

    // Starts a transaction for a unit of work; false with the database's message. Where
    // starting it may wait for another writer, waiting is called again and again meanwhile.
    virtual bool Begin(QSqlDatabase& db, QString* why,
                       const std::function<void()>& waiting = {}) const = 0;

    // Runs a SELECT outside any unit and reads all its rows. Returns the database's message
    // when it failed, empty when the rows are in. Where the database is across a network, off
    // the calling thread, within the silence bound, and a stop ends it.
    virtual QString SelectRows(QSqlDatabase& db, const QString& text, SelectedRows* out) const;

    // Inside a unit: runs one statement text through the query. Returns the database's
    // message when it failed, empty when it ran.
    virtual QString RunInUnit(QSqlDatabase& db, QSqlQuery& query, const QString& text) const;
    // Ends a unit with a commit. Returns the database's message when it failed.
    virtual QString CommitUnit(QSqlDatabase& db) const;
    // Undoes a unit whose transaction the server still holds. Returns the database's message
    // when it failed.
    virtual QString RollbackUnit(QSqlDatabase& db) const;

    // Inside a unit: waits until no other unit of the same program runs, so two uploads of
    // one program at once end with one row. Returns the statement text it ran (for the
    // failing-statement file) and, in why, the reason when it could not take the lock.
    // waiting is called again and again while another unit holds the program; the wait is
    // one request to the server, never a series of refusals.
    virtual QString LockRelease(QSqlDatabase& db, const QString& progName, QString* why,
                                const std::function<void()>& waiting) const = 0;

    // Inside a unit: stores the archive file into every row the blob statement names, piece by
    // piece, then reads back what the database holds (length, and a digest where the database
    // computes one) and compares it with the file. Returns why it failed, empty when every byte
    // is in and checked.
    virtual QString StoreArchive(QSqlDatabase& db, const ArchiveUpload& upload,
                                 const TransferProgress& progress) const = 0;

    // The statement text that finds the release row of a program for a download.
    virtual QString LocateArchiveText(const QString& progName) const = 0;
    // Writes the archive of the row to out, piece by piece. Returns why it failed, empty when
    // every byte is out.
    virtual QString FetchArchive(QSqlDatabase& db, const StoredArchive& archive, QIODevice& out,
                                 const TransferProgress& progress) const = 0;
};

// The backend for a connector name: "SQLite" in any case is the embedded store, anything else
// SQL Server.
const DatabaseBackend& BackendForConnector(const QString& connector);
const DatabaseBackend& SqlServerDatabaseBackend();
const DatabaseBackend& EmbeddedDatabaseBackend();

// A SHA-256 of a file's bytes read in pieces; empty with why when it cannot be read.
QByteArray FileSha256(const QString& path, QString* why);
