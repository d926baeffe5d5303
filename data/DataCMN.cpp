#include "DataCMN.h"

#include "AppError.h"
#include "ConnectString.h"
#include "DataSYS.h"
#include "NetworkWait.h"
#include "platform/AnsiCodePage.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>

TcData* cData = nullptr;

namespace {

// The lines of a statement as a text list holds them: split at CR LF, CR or LF, and a final
// line break starts no further line.
QStringList StatementLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// The system's 8-bit code page: the ANSI code page on Windows; elsewhere Windows-1252, the
// ANSI code page of the suite's Western European installations (and the one the INI reader
// assumes), with "?" for what it cannot hold. Windows would put a look-alike letter for some
// of those ("a" for "ā"); a "?" keeps the file honest about what was lost.
QByteArray AnsiText(const QString& text) {
#ifdef Q_OS_WIN
    return QByteArray::fromStdString(platform::ToAnsiCodePage(text.toStdU16String()));
#else
    // 0x80 to 0x9F, where Windows-1252 differs from Latin-1. Its five unassigned bytes stand
    // for the C1 controls of the same value, as Windows maps them.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes += static_cast<char>(u);
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] == u) {
                byte = static_cast<char>(0x80 + k);
                break;
            }
        }
        // A character outside the BMP is one "?", not one for each half of its pair.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        bytes += byte;
    }
    return bytes;
#endif
}

// The file holds the last failing statement only: it is created anew every time.
void WriteFailingStatement(const QString& text) {
    QByteArray bytes;
    for (const QString& line : StatementLines(text))
        bytes += AnsiText(line) + QByteArrayLiteral("\r\n");
    const QString path = FailingStatementFile();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2")
                           .arg(QDir::toNativeSeparators(path), file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(QStringLiteral("Cannot write file \"%1\". %2")
                           .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// A Qt connection name never used before in this run, for the connection of a name whose
// earlier one was given up.
QString FreshQtName(const QString& connection) {
    static int given = 0;
    QString name;
    do
        name = QStringLiteral("%1 %2").arg(connection).arg(++given);
    while (QSqlDatabase::contains(name));
    return name;
}

QSqlQuery ForwardOnlyQuery(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    return q;
}

} // namespace

QString FailingStatementFile() {
    return sExePath + QStringLiteral("CMNSQLError.TXT");
}

TcData::TcData(QObject* parent) : QObject(parent) {
    for (const QString& name : {kCommonConnection, kCloudConnection}) {
        QString qtName = name;
        if (QSqlDatabase::contains(name)) {
            // One left behind by an earlier module keeps its name for good.
            const bool given = backendOf(name).GivenUp(QSqlDatabase::database(name, false));
            if (given)
                qtName = FreshQtName(name);
            else
                QSqlDatabase::removeDatabase(name);
        }
        m_qtName.insert(name, qtName);
        QSqlDatabase::addDatabase(
            BackendForConnector(name == kCommonConnection ? sCommonConnector : sCloudConnector)
                .DriverName(),
            qtName);
    }
    vcUpdSQL = ForwardOnlyQuery(CorvaneCommon());
    vcLoadQuery1 = ForwardOnlyQuery(CorvaneCommon());
    rUpdSQL = ForwardOnlyQuery(CloudDB());
    rQuery1 = ForwardOnlyQuery(CloudDB());
    rqryZIPUpload = ForwardOnlyQuery(CloudDB());
}

TcData::~TcData() {
    // A connection left behind stays as it is: closing it would wait on the call still in it.
    for (const QString& name : {kCommonConnection, kCloudConnection})
        database(name);
    vcUpdSQL = QSqlQuery();
    vcLoadQuery1 = QSqlQuery();
    rUpdSQL = QSqlQuery();
    rQuery1 = QSqlQuery();
    rqryZIPUpload = QSqlQuery();
    for (const QString& name : {kCommonConnection, kCloudConnection}) {
        const QString qtName = m_qtName.value(name, name);
        {
            QSqlDatabase db = QSqlDatabase::database(qtName, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(qtName);
    }
}

QSqlDatabase TcData::database(const QString& connection) const {
    QSqlDatabase db = QSqlDatabase::database(m_qtName.value(connection, connection), false);
    if (!db.isValid() || !backendOf(connection).GivenUp(db))
        return db;
    // Setting a connection aside changes which connection the name stands for, not what the
    // caller asked for: a const look-up may do it.
    const_cast<TcData*>(this)->setAside(connection);
    return QSqlDatabase::database(m_qtName.value(connection), false);
}

void TcData::setAside(const QString& connection) {
    const QString old = m_qtName.value(connection, connection);
    const QSqlDatabase given = QSqlDatabase::database(old, false);
    // A call left behind may still be inside the driver with this connection: closing it, or
    // letting go of a statement of Qt's on it, would wait on that call, or free what it uses.
    // The connection and the module's queries on it are kept, untouched, for the rest of the
    // run; the name goes to a fresh connection of the same driver.
    new QSqlDatabase(given);
    for (QSqlQuery* q : connection == kCommonConnection
                            ? QList<QSqlQuery*>{&vcUpdSQL, &vcLoadQuery1}
                            : QList<QSqlQuery*>{&rUpdSQL, &rQuery1, &rqryZIPUpload})
        new QSqlQuery(std::move(*q));
    const QString fresh = FreshQtName(connection);
    m_qtName.insert(connection, fresh);
    setQueries(connection, QSqlDatabase::addDatabase(given.driverName(), fresh));
}

void TcData::setQueries(const QString& connection, const QSqlDatabase& db) {
    if (connection == kCommonConnection) {
        vcUpdSQL = ForwardOnlyQuery(db);
        vcLoadQuery1 = ForwardOnlyQuery(db);
    } else {
        rUpdSQL = ForwardOnlyQuery(db);
        rQuery1 = ForwardOnlyQuery(db);
        rqryZIPUpload = ForwardOnlyQuery(db);
    }
}

QSqlDatabase TcData::CorvaneCommon() const {
    return database(kCommonConnection);
}

QSqlDatabase TcData::CloudDB() const {
    return database(kCloudConnection);
}

bool TcData::ConnectDB_Common() {
    return connect(kCommonConnection, sCommonHost, sCommonDBName, sCommonUser, sCommonPswd,
                   sCommonConnector);
}

bool TcData::ConnectDB_Cloud() {
    return connect(kCloudConnection, sCloudHost, sCloudDBName, sCloudUser, sCloudPswd,
                   sCloudConnector);
}

bool TcData::connect(const QString& connection, const QString& host, const QString& dbName,
                     const QString& user, const QString& pswd, const QString& connector) {
    const bool common = connection == kCommonConnection;
    // From now until CloseDB_*, a connection found closed or dead is opened again.
    m_wanted.insert(connection);
    {
        QSqlDatabase db = database(connection);
        if (db.isOpen()) {
            common ? Close_Query_Common() : Close_Query_Cloud();
            db.close();
        }
    }
    try {
        // Built for its checks of the server and database names.
        BuildConnectString(host, dbName, user, pswd, connector);
        const DatabaseBackend& backend = BackendForConnector(connector);
        const QString driver = backend.DriverName();
        if (database(connection).driverName() != driver) {
            // A connection keeps its driver for life: the backend changed, so it is made anew.
            const QString qtName = m_qtName.value(connection, connection);
            setQueries(connection, QSqlDatabase());
            QSqlDatabase::removeDatabase(qtName);
            QSqlDatabase::addDatabase(driver, qtName);
        }
        QSqlDatabase db = database(connection);
        if (!db.isValid())
            throw AppError(QStringLiteral("The database driver %1 is not available.").arg(driver));
        QString reason;
        if (!backend.Open(db, host, dbName, user, pswd, &reason))
            throw AppError(reason);
        setQueries(connection, db);
        return db.isOpen();
    } catch (const std::exception& e) {
        throw AppError(
            QStringLiteral("%1.CommonConnect - Failed to connect to database [%2]. Reason: %3")
                .arg(kUnitName, dbName, ErrorText(e)));
    }
}

bool TcData::cmn_ExecSQL(const QString& xSQL) {
    return execSQL(kCommonConnection, vcUpdSQL, xSQL);
}

bool TcData::cloud_ExecSQL(const QString& xSQL) {
    return execSQL(kCloudConnection, rUpdSQL, xSQL);
}

const DatabaseBackend& TcData::backendOf(const QString& connection) const {
    const QSqlDatabase db = QSqlDatabase::database(m_qtName.value(connection, connection), false);
    if (db.isValid())
        return db.driverName() == EmbeddedDatabaseBackend().DriverName()
                   ? EmbeddedDatabaseBackend()
                   : SqlServerDatabaseBackend();
    return BackendForConnector(connection == kCommonConnection ? sCommonConnector
                                                               : sCloudConnector);
}

const DatabaseBackend& TcData::CommonBackend() const {
    return backendOf(kCommonConnection);
}

const DatabaseBackend& TcData::CloudBackend() const {
    return backendOf(kCloudConnection);
}

// Opens the connection anew with the settings it was opened with; false with the reason when
// that fails (the connection is then closed, and the next command tries again).
bool TcData::reopen(const QString& connection, QString* why) {
    try {
        return connection == kCommonConnection ? ConnectDB_Common() : ConnectDB_Cloud();
    } catch (const std::exception& e) {
        if (why)
            *why = QStringLiteral("The connection to the database was lost and could not be "
                                  "opened again. ") +
                   ErrorText(e);
        return false;
    }
}

bool TcData::ensureOpen(const QString& connection, QString* why) {
    if (database(connection).isOpen())
        return true;
    if (!m_wanted.contains(connection)) {
        if (why)
            *why = QStringLiteral("The connection is not open.");
        return false;
    }
    return reopen(connection, why);
}

bool TcData::recoverLost(const QString& connection, QString* why) {
    QSqlDatabase db = database(connection);
    // A connection the tool closed itself is not lost: it stays closed.
    if (!db.isOpen())
        return m_wanted.contains(connection) && reopen(connection, why);
    if (backendOf(connection).Check(db) != DatabaseBackend::Health::Lost)
        return false;
    return reopen(connection, why);
}

bool TcData::cmn_RecoverLost(QString* why) {
    return recoverLost(kCommonConnection, why);
}

bool TcData::cloud_RecoverLost(QString* why) {
    return recoverLost(kCloudConnection, why);
}

bool TcData::select(const QString& connection, QSqlQuery& query, const QString& text,
                    QString* error) {
    for (int attempt = 0;; ++attempt) {
        query.finish();
        QString why;
        if (!ensureOpen(connection, &why)) {
            query = ForwardOnlyQuery(database(connection));
            if (error)
                *error = why;
            return false;
        }
        query = ForwardOnlyQuery(database(connection));
        if (query.exec(text))
            return true;
        if (attempt == 0 && recoverLost(connection, &why))
            continue;
        if (error) {
            // A reopen that failed says more than the dead connection's own error.
            *error = why.isEmpty() ? SqlErrorMessage(query.lastError()) : why;
            if (error->trimmed().isEmpty())
                *error = QStringLiteral("The database gave no reason.");
        }
        return false;
    }
}

bool TcData::cmn_Select(QSqlQuery& query, const QString& text, QString* error) {
    return select(kCommonConnection, query, text, error);
}

bool TcData::cloud_Select(QSqlQuery& query, const QString& text, QString* error) {
    return select(kCloudConnection, query, text, error);
}

bool TcData::selectRows(const QString& connection, const QString& text, SelectedRows& rows,
                        QString* error) {
    for (int attempt = 0;; ++attempt) {
        QString why;
        if (!ensureOpen(connection, &why)) {
            if (error)
                *error = why;
            return false;
        }
        QSqlDatabase db = database(connection);
        const QString failed = backendOf(connection).SelectRows(db, text, &rows);
        if (failed.isEmpty())
            return true;
        // A server that stopped answering, or one the person stopped waiting for, is not asked
        // for a login now: the next command opens the connection again.
        if (attempt == 0 && !IsServerSilence(failed) && !TransferStopRequested() &&
            recoverLost(connection, &why))
            continue;
        if (error) {
            // A reopen that failed says more than the dead connection's own error.
            *error = why.isEmpty() ? failed : why;
            if (error->trimmed().isEmpty())
                *error = QStringLiteral("The database gave no reason.");
        }
        return false;
    }
}

bool TcData::cmn_SelectRows(const QString& text, SelectedRows& rows, QString* error) {
    return selectRows(kCommonConnection, text, rows, error);
}

bool TcData::cloud_SelectRows(const QString& text, SelectedRows& rows, QString* error) {
    return selectRows(kCloudConnection, text, rows, error);
}

QString TcData::cloud_FetchArchive(const StoredArchive& archive, QIODevice& out,
                                   const TransferProgress& progress) {
    ClearTransferStop();
    QString why;
    if (!ensureOpen(kCloudConnection, &why))
        return why;
    QSqlDatabase db = CloudDB();
    return CloudBackend().FetchArchive(db, archive, out, progress);
}

// A unit starts only on a connection that makes it atomic. One that does not answer is
// reopened (nothing was open on it); one left in a transaction or in manual-commit mode is
// reset, since a unit begun there would commit statement by statement.
void TcData::startUnit(const QString& connection, const std::function<void()>& waiting) {
    QString why;
    if (ensureOpen(connection, &why)) {
        QSqlDatabase db = database(connection);
        bool ready = true;
        if (backendOf(connection).Check(db) != DatabaseBackend::Health::Ready) {
            ready = reopen(connection, &why);
            db = database(connection);
        }
        if (ready && backendOf(connection).Begin(db, &why, waiting))
            return;
    }
    if (why.trimmed().isEmpty())
        why = QStringLiteral("The database gave no reason.");
    throw AppError(QStringLiteral("%1.ExecSQL - Failed to start a transaction on [%2]. Reason: %3")
                       .arg(TcData::kUnitName, connection, why));
}

TcData::FailedUnitEnd TcData::endFailedUnit(const QString& connection, bool reopenNow) {
    QSqlDatabase db = database(connection);
    const DatabaseBackend& backend = backendOf(connection);
    FailedUnitEnd end;
    switch (backend.AfterFailure(db)) {
    case DatabaseBackend::Transaction::Open:
        end.rollbackFailure = backend.RollbackUnit(db);
        if (end.rollbackFailure.isEmpty()) {
            // Rolled back, but a client that stays in manual-commit mode would make the next
            // unit commit statement by statement.
            if (backend.Check(db) != DatabaseBackend::Health::Ready)
                reopen(connection);
            return end;
        }
        if (end.rollbackFailure.trimmed().isEmpty())
            end.rollbackFailure = QStringLiteral("the database gave no reason");
        // Whatever the server still holds goes with the connection.
        reopen(connection);
        return end;
    case DatabaseBackend::Transaction::EndedByServer:
        // The server already rolled back. The client may still think a transaction is open
        // (and FreeTDS cannot switch autocommit back on): a fresh connection is certain.
        reopen(connection);
        return end;
    case DatabaseBackend::Transaction::Lost:
        end.lost = true;
        if (reopenNow) {
            end.reopened = reopen(connection);
        } else {
            // Still wanted: the next command opens it again.
            if (connection == kCommonConnection)
                Close_Query_Common();
            else
                Close_Query_Cloud();
            db.close();
        }
        return end;
    }
    return end;
}

bool TcData::execSQL(const QString& connection, QSqlQuery& query, const QString& xSQL) {
    startUnit(connection);
    QSqlDatabase db = database(connection);
    query = ForwardOnlyQuery(db);
    // The statement and its commit as an upload's: on SQL Server off the window's thread,
    // within the silence bound, and Stop ends them (undone).
    const DatabaseBackend& backend = backendOf(connection);
    QString why = backend.RunInUnit(db, query, xSQL);
    if (why.isEmpty())
        why = backend.CommitUnit(db);
    if (why.isEmpty())
        return true;
    // A server that stopped answering, or one the person stopped waiting for, is not asked
    // for a login now: the next command opens the connection again.
    const FailedUnitEnd end =
        endFailedUnit(connection, !IsServerSilence(why) && !TransferStopRequested());
    if (!end.rollbackFailure.isEmpty())
        throw AppError(QStringLiteral("%1.ExecSQL - Failed to roll back the transaction on [%2]. "
                                      "Reason: %3")
                           .arg(kUnitName, connection, end.rollbackFailure));
    WriteFailingStatement(xSQL);
    return false;
}

TcData::UnitResult TcData::cloud_ExecUnit(const QList<Statement>& statements,
                                          const UnitOptions& options) {
    ClearTransferStop();
    startUnit(kCloudConnection, options.waiting);
    QSqlDatabase db = CloudDB();
    const DatabaseBackend& backend = CloudBackend();
    UnitResult result;
    QString failedText;
    rUpdSQL = ForwardOnlyQuery(db);
    // The query keeps what was bound to it: a piece left there would stay in memory, so the
    // query is let go whichever way the unit ends.
    struct ReleaseBindings {
        TcData& data;
        ~ReleaseBindings() { data.rUpdSQL = ForwardOnlyQuery(data.CloudDB()); }
    } releaseBindings{*this};

    bool lockFailed = false;
    if (!options.serializeProgram.isEmpty()) {
        QString why;
        const QString text =
            backend.LockRelease(db, options.serializeProgram, &why, options.waiting);
        if (!why.isEmpty()) {
            result.error = why;
            failedText = text;
            lockFailed = true;
        }
    }
    for (int i = 0; failedText.isEmpty() && i < statements.size(); ++i) {
        const Statement& s = statements.at(i);
        bool ok;
        QString why;
        if (s.archive) {
            why = backend.StoreArchive(db, *s.archive, options.progress);
            ok = why.isEmpty();
        } else if (s.bindings.isEmpty()) {
            why = backend.RunInUnit(db, rUpdSQL, s.text);
            ok = why.isEmpty();
        } else {
            ok = rUpdSQL.prepare(s.text);
            if (ok) {
                for (const auto& [name, value] : s.bindings)
                    rUpdSQL.bindValue(name, value);
                ok = rUpdSQL.exec();
                if (ok)
                    rUpdSQL.finish();
            }
        }
        if (!ok) {
            result.failedIndex = i;
            result.error = why.isEmpty() ? SqlErrorMessage(rUpdSQL.lastError()) : why;
            failedText = s.archive ? s.archive->statement : s.text;
        }
    }
    bool atCommit = false;
    if (failedText.isEmpty()) {
        result.error = backend.CommitUnit(db);
        if (result.error.isEmpty()) {
            result.committed = true;
            return result;
        }
        atCommit = true;
        // The commit failed: no one statement is to blame, so the file holds them all.
        QStringList all;
        for (const Statement& s : statements)
            all << (s.archive ? s.archive->statement : s.text);
        failedText = all.join(QLatin1Char('\n'));
    }
    result.stopped = TransferStopRequested();
    if (result.error.trimmed().isEmpty())
        result.error = QStringLiteral("The database gave no reason.");
    // A server that stopped answering, or one the person stopped waiting for, is not asked
    // for a login now (it may keep the window waiting as long again): the next command does.
    const FailedUnitEnd end =
        endFailedUnit(kCloudConnection, !IsServerSilence(result.error) && !result.stopped);
    result.connectionLost = end.lost;
    result.reopened = end.reopened;
    if (lockFailed && !end.lost) {
        // Some compatible servers keep a little of every refused or abandoned lock request for
        // the rest of the session and fall over after a handful: the session goes with it, and
        // the next command opens a fresh one.
        Close_Query_Cloud();
        QSqlDatabase cloud = CloudDB();
        cloud.close();
    }
    result.outcomeUnknown = atCommit && end.lost;
    // The unit's own reason comes first; a rollback that failed after it only follows it.
    if (!end.rollbackFailure.isEmpty())
        result.error += QStringLiteral(" The rollback failed after it (") + end.rollbackFailure +
                        QStringLiteral("), so the connection was opened anew: the server undoes "
                                       "what the old one held.");
    WriteFailingStatement(failedText);
    return result;
}

void TcData::Close_Query_Common() {
    database(kCommonConnection); // never the queries of a connection left behind
    vcUpdSQL.finish();
    vcLoadQuery1.finish();
}

void TcData::Close_Query_Cloud() {
    database(kCloudConnection); // never the queries of a connection left behind
    rUpdSQL.finish();
    rQuery1.finish();
    rqryZIPUpload.finish();
}

void TcData::CloseDB_Common() {
    m_wanted.remove(kCommonConnection);
    Close_Query_Common();
    QSqlDatabase db = CorvaneCommon();
    if (db.isOpen())
        db.close();
}

void TcData::CloseDB_Cloud() {
    m_wanted.remove(kCloudConnection);
    Close_Query_Cloud();
    QSqlDatabase db = CloudDB();
    if (db.isOpen())
        db.close();
}
