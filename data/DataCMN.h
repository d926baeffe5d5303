#pragma once
// The database module: the two connections, the module's queries, and the operations to open
// them, run statements in transactions of their own, and close them.
#include "DatabaseBackend.h"
#include "SqlDialect.h"
#include "SqlError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <optional>

class QIODevice;

class TcData final : public QObject {
    Q_OBJECT
  public:
    static inline const QString kUnitName = QStringLiteral("DataCMN");
    static inline const QString kCommonConnection = QStringLiteral("CorvaneCommon");
    static inline const QString kCloudConnection = QStringLiteral("CloudDB");

    explicit TcData(QObject* parent = nullptr);
    ~TcData() override;

    QSqlDatabase CorvaneCommon() const;
    QSqlDatabase CloudDB() const;

    // (Re)open a connection from the shared settings. Raise AppError with
    // "DataCMN.CommonConnect - Failed to connect to database [<name>]. Reason: <why>".
    bool ConnectDB_Common();
    bool ConnectDB_Cloud();

    // One statement in a transaction of its own: true when committed; false when it failed and
    // was rolled back (by the tool, or already by the server), its text written to
    // CMNSQLError.TXT beside the tool. Failing to begin, a rollback that fails, or a file that
    // cannot be written raises AppError. The connection is always left ready for the next
    // unit: in autocommit mode with no transaction open, reopened when it was not.
    bool cmn_ExecSQL(const QString& xSQL);
    bool cloud_ExecSQL(const QString& xSQL);

    // Several statements on CloudDB committed or rolled back as one.
    struct Statement {
        QString text;
        QList<QPair<QString, QVariant>> bindings; // named placeholders, e.g. ":imgBlob"
        // The blob statement fed from an archive file (text and bindings then unused): the
        // archive goes in pieces, and what the database holds is checked against the file
        // before the unit commits.
        std::optional<ArchiveUpload> archive = std::nullopt;
    };
    struct UnitOptions {
        // When set: the unit first waits until no other unit of this program runs.
        QString serializeProgram = {};
        TransferProgress progress = {};
        // Called again and again while another unit of the same program holds it.
        std::function<void()> waiting = {};
    };
    struct UnitResult {
        bool committed = false;
        int failedIndex = -1;        // which statement failed, -1 when none (or commit failed)
        QString error;               // the database's message
        bool connectionLost = false; // the connection dropped during the unit
        bool reopened = false;       // ... and it is open again
        bool stopped = false;        // the person stopped it (RequestTransferStop)
        // The commit was sent but its answer never came: the server may have kept the unit.
        bool outcomeUnknown = false;
    };
    // On failure: rolled back, the failing statement's text to CMNSQLError.TXT, result says
    // which. Raises AppError as cloud_ExecSQL does.
    UnitResult cloud_ExecUnit(const QList<Statement>& statements, const UnitOptions& options);
    UnitResult cloud_ExecUnit(const QList<Statement>& statements) {
        return cloud_ExecUnit(statements, UnitOptions());
    }

    // Runs a reading statement on the query, made anew forward-only on the connection. A
    // connection the tool did not close itself is opened first when it is closed; when the
    // statement fails because the connection is gone, the connection is reopened with the same
    // settings and the statement runs once more. False with the reason in error: the
    // database's message, or why the connection could not be opened again.
    bool cmn_Select(QSqlQuery& query, const QString& text, QString* error = nullptr);
    bool cloud_Select(QSqlQuery& query, const QString& text, QString* error = nullptr);
    // The same with every row read into rows before it returns: on SQL Server off the window's
    // thread, within the silence bound, and the person's Stop ends it (as a failure).
    bool cmn_SelectRows(const QString& text, SelectedRows& rows, QString* error = nullptr);
    bool cloud_SelectRows(const QString& text, SelectedRows& rows, QString* error = nullptr);
    // After an operation outside any transaction failed: true when the connection had been
    // lost and is now open again, so the operation may run once more. why says why it could
    // not be opened again.
    bool cmn_RecoverLost(QString* why = nullptr);
    bool cloud_RecoverLost(QString* why = nullptr);

    // The archive of a release row written to out in pieces (a download); a connection lost
    // since the last command is opened first. Returns why it failed, empty when every byte is
    // out.
    QString cloud_FetchArchive(const StoredArchive& archive, QIODevice& out,
                               const TransferProgress& progress = {});

    void Close_Query_Common();
    void Close_Query_Cloud();
    void CloseDB_Common();
    void CloseDB_Cloud();

    // What each connection talks to (SQL Server or the embedded store) and its statement texts.
    const DatabaseBackend& CommonBackend() const;
    const DatabaseBackend& CloudBackend() const;
    const SqlDialect& CommonDialect() const { return CommonBackend().Dialect(); }
    const SqlDialect& CloudDialect() const { return CloudBackend().Dialect(); }

    // The module's queries (forward-only; see the SQL Server notes in DESIGN.md).
    QSqlQuery vcUpdSQL, vcLoadQuery1, rUpdSQL, rQuery1, rqryZIPUpload;

  private:
    bool connect(const QString& connection, const QString& host, const QString& dbName,
                 const QString& user, const QString& pswd, const QString& connector);
    // Opens the connection anew with its settings; false with the reason in why.
    bool reopen(const QString& connection, QString* why = nullptr);
    // Before a command: a connection that was lost and could not be opened again at the time
    // is tried once more. False with the reason when it stays closed.
    bool ensureOpen(const QString& connection, QString* why);
    const DatabaseBackend& backendOf(const QString& connection) const;
    void startUnit(const QString& connection, const std::function<void()>& waiting = {});
    // How a failed unit was ended.
    struct FailedUnitEnd {
        bool lost = false;       // the connection was lost
        bool reopened = false;   // ... and is open again
        QString rollbackFailure; // the rollback failed too; the connection was opened anew
    };
    // After a unit failed: rolls back what the server still holds and leaves the connection
    // ready. A lost connection is opened again at once when reopenNow, else closed for the
    // next command to open (a server that stopped answering would keep the window waiting
    // through a login too).
    FailedUnitEnd endFailedUnit(const QString& connection, bool reopenNow = true);
    bool select(const QString& connection, QSqlQuery& query, const QString& text, QString* error);
    bool selectRows(const QString& connection, const QString& text, SelectedRows& rows,
                    QString* error);
    bool recoverLost(const QString& connection, QString* why);
    bool execSQL(const QString& connection, QSqlQuery& query, const QString& xSQL);

    // The connection under a name. One whose call could not be ended and was left behind is
    // set aside first: the name gets a fresh connection, to be opened by the next command.
    QSqlDatabase database(const QString& connection) const;
    void setAside(const QString& connection);
    // Points the module's queries of a connection at db.
    void setQueries(const QString& connection, const QSqlDatabase& db);

    // Connections the tool means to keep open: opened by ConnectDB_*, until CloseDB_*. Only
    // these are opened again when they are found closed.
    QSet<QString> m_wanted;
    // The Qt connection each name stands for now; a name not here stands for itself.
    QHash<QString, QString> m_qtName;
};

// The one database module of the process (created by main, or by a test).
extern TcData* cData;

// Catalogue lookup: the description of a program into sPgmDescription (empty when none);
// a database error shows "SQL Error on Table: vcVersions :-" + CR + message.
void GetProgramDescription(const QString& name);

// The cloud server's row of the control table (the first the server returns).
struct CloudServerSettings {
    QString connector, host, user, pswd;
};
// Reads it through the query. False after the box: "SQL Error on Table: vcUpgrade_Settings :-"
// + CR + message, or "Close Settings to the Server NOT Defined" when there is no row. A
// missing column raises AppError "Query1: Field '<name>' not found".
bool LookupCloudSettings(QSqlQuery& query, CloudServerSettings& settings);
// The cloud database's name: the control table names the server, never the database.
inline const QString kCloudDatabaseName = QStringLiteral("CorvaneControl");

// The lookup error box text: "SQL Error on Table: " + table + " :-" + CR + message.
QString LookupErrorText(const QString& table, const QString& message);

// Where a failing statement is saved: sExePath + "CMNSQLError.TXT".
QString FailingStatementFile();
