#pragma once
// The SQL Server client of the tool: Qt's ODBC driver over the platform's driver manager, with
// Microsoft's ODBC Driver 18 or 17 for SQL Server when one is registered, else Windows' "SQL
// Server" driver, else FreeTDS.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

enum class OdbcDriverKind { Microsoft, FreeTds };

struct OdbcDriver {
    OdbcDriverKind kind = OdbcDriverKind::FreeTds;
    QString name;    // what goes between the braces of DRIVER={...}: a registered name or a path
    QString library; // the driver's shared library when known (to read its version)
};

// The driver names the driver manager knows (odbcinst.ini on unixODBC).
QStringList RegisteredOdbcDrivers();
// Microsoft's driver 18, then 17, then Windows' own "SQL Server" driver, then FreeTDS by name,
// else FreeTDS by its library path.
OdbcDriver ChooseOdbcDriver(const QStringList& registered);

// A server setting as "host", "host,port" or "host\\instance[,port]", trimmed: the host and
// the port, 1433 when none is given, empty for a named instance (whose port the server's
// browser service gives).
struct ServerAddress {
    QString host;
    QString port;
};
ServerAddress SplitServerSetting(const QString& server);

// The ODBC connection string for the (untrimmed) settings; every value brace-quoted so that
// ";", "=", "{" and "}" arrive as typed. freeTdsUndoesDoubling tells whether the FreeTDS in use
// (1.4.1 and later) reads "}}" inside braces as one "}". Raises AppError for a value the driver
// cannot be given intact.
// security says whether the whole session is encrypted and which roots the certificate must
// chain to; with roots, FreeTDS reads the server from freeTdsSection of its configuration
// (see ConnectionSecurity.h).
struct TransportSecurity;
QString BuildOdbcConnectString(const OdbcDriver& driver, const QString& server,
                               const QString& dbName, const QString& user, const QString& pswd,
                               bool freeTdsUndoesDoubling = false,
                               const TransportSecurity* security = nullptr,
                               const QString& freeTdsSection = QString());

// SQL_DRIVER_VER of a FreeTDS driver library ("01.03.0017"), empty when it cannot be read.
QString FreeTdsDriverVersion(const QString& library);
// Whether that version reads doubled closing braces (1.4.1 and later).
bool FreeTdsUndoesDoubling(const QString& driverVersion);

// Opens db (a QODBC connection) on the server, encrypted wherever the server can (see
// ConnectionSecurity.h). False with the reason (the driver's message) when it cannot.
bool OpenSqlServerDatabase(QSqlDatabase& db, const QString& server, const QString& dbName,
                           const QString& user, const QString& pswd, QString* reason);

// After a failed commit or rollback Qt's ODBC driver leaves the connection in manual-commit
// mode, where later statements seem to succeed and are lost at disconnect. Switches autocommit
// back on through the native handle; false when db is no open ODBC connection or the driver
// refuses.
bool RestoreOdbcAutocommit(const QSqlDatabase& db);
// The ODBC connection handle (SQLHDBC) under an open QODBC connection; null for any other.
void* OdbcConnectionHandle(const QSqlDatabase& db);
// Whether an open ODBC connection is in autocommit mode.
bool OdbcAutocommitOn(const QSqlDatabase& db);

// The login time-out of every connect: 60 seconds. Tests shorten it.
int OdbcLoginTimeoutSeconds();
void SetOdbcLoginTimeoutForTests(int seconds);
