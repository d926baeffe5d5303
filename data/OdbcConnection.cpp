#include "OdbcConnection.h"

#include "AppError.h"
#include "ConnectionSecurity.h"
#include "DataSYS.h"
#include "NetworkWait.h"
#include "SqlError.h"

#include <QFileInfo>
#include <QLibrary>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>

namespace {

const QString kMsDriver18 = QStringLiteral("ODBC Driver 18 for SQL Server");
const QString kMsDriver17 = QStringLiteral("ODBC Driver 17 for SQL Server");
const QString kFreeTds = QStringLiteral("FreeTDS");
// The driver every Windows has (SQLSRV32.DLL), behind the two above.
const QString kWindowsDriver = QStringLiteral("SQL Server");

int& LoginTimeout() {
    static int seconds = 60;
    return seconds;
}

struct RegisteredDriver {
    QString name;
    QString library; // its "Driver=" attribute
};

// One registered driver: its name and its attributes, NUL-separated key=value pairs ended by a
// double NUL. False after the last one.
bool NextDriver(SQLHENV env, SQLUSMALLINT direction, RegisteredDriver& d) {
    QStringList pairs;
#ifdef Q_OS_WIN
    // Qt builds Windows programs with UNICODE, where <sql.h> maps SQLDrivers to SQLDriversW: ask
    // for UTF-16 explicitly (Wine's odbc32 implements only the W form; its A form ends the
    // process).
    SQLWCHAR name[512];
    SQLWCHAR attributes[4096];
    SQLSMALLINT nameLen = 0, attrLen = 0;
    if (!SQL_SUCCEEDED(
            SQLDriversW(env, direction, name, 512, &nameLen, attributes, 4096, &attrLen)))
        return false;
    name[511] = 0;
    attributes[4094] = attributes[4095] = 0;
    d.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(name));
    const auto* p = reinterpret_cast<const char16_t*>(attributes);
    const char16_t* end = p + qBound(0, int(attrLen), 4094);
    while (p < end && *p) {
        const QString pair = QString::fromUtf16(p);
        pairs << pair;
        p += pair.size() + 1;
    }
#else
    SQLCHAR name[512];
    SQLCHAR attributes[4096];
    SQLSMALLINT nameLen = 0, attrLen = 0;
    if (!SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLen, attributes,
                                  sizeof attributes, &attrLen)))
        return false;
    d.name = QString::fromUtf8(reinterpret_cast<const char*>(name));
    const char* p = reinterpret_cast<const char*>(attributes);
    const char* end = p + qMin<int>(attrLen, int(sizeof attributes));
    while (p < end && *p) {
        pairs << QString::fromUtf8(p);
        p += qstrlen(p) + 1;
    }
#endif
    d.library.clear();
    for (const QString& pair : pairs)
        if (pair.startsWith(QLatin1String("Driver="), Qt::CaseInsensitive))
            d.library = pair.mid(7);
    return true;
}

QList<RegisteredDriver> DriverManagerDrivers() {
    QList<RegisteredDriver> drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return drivers;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    RegisteredDriver d;
    while (NextDriver(env, direction, d)) {
        direction = SQL_FETCH_NEXT;
        drivers.append(d);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return drivers;
}

// Where Debian and other systems put the FreeTDS driver when nothing registers it.
QString FreeTdsLibraryOnDisk(const QString& registered) {
    QStringList candidates;
    if (!registered.isEmpty()) {
        if (QFileInfo(registered).isAbsolute())
            candidates << registered;
        else
            candidates << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/") + registered
                       << QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc/") + registered
                       << QStringLiteral("/usr/lib/odbc/") + registered;
    }
    candidates << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so")
               << QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so")
               << QStringLiteral("/usr/lib64/libtdsodbc.so")
               << QStringLiteral("/usr/local/lib/libtdsodbc.so");
    // Only a library this system can load counts: under Wine the driver manager passes on the
    // host's drivers, whose ELF files a Windows program cannot open.
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile() && QLibrary::isLibrary(c))
            return c;
    return QString();
}

QString BraceQuote(const QString& value, const OdbcDriver& driver, bool freeTdsUndoesDoubling) {
    if (driver.kind == OdbcDriverKind::Microsoft || freeTdsUndoesDoubling) {
        QString v = value;
        v.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + v + QLatin1Char('}');
    }
    // FreeTDS before 1.4.1 takes a braced value literally up to the first "}" that is followed
    // by ";" or the end: "};" inside a value cannot be written for it.
    if (value.contains(QLatin1String("};")))
        throw AppError(QStringLiteral(
            "The FreeTDS ODBC driver of this system cannot be given a connection setting that "
            "holds \"};\" (a password, user, server or database name); change the setting or "
            "install FreeTDS 1.4.1 or later, or Microsoft's ODBC Driver for SQL Server."));
    return QLatin1Char('{') + value + QLatin1Char('}');
}

bool AnyHolds(const QStringList& values, QChar c) {
    for (const QString& v : values)
        if (v.contains(c))
            return true;
    return false;
}

} // namespace

void* OdbcConnectionHandle(const QSqlDatabase& db) {
    if (!db.isValid() || !db.isOpen() || db.driverName() != QLatin1String("QODBC"))
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || v.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHDBC*>(v.constData());
}

int OdbcLoginTimeoutSeconds() {
    return LoginTimeout();
}
void SetOdbcLoginTimeoutForTests(int seconds) {
    LoginTimeout() = seconds;
}

QStringList RegisteredOdbcDrivers() {
    QStringList names;
    for (const RegisteredDriver& d : DriverManagerDrivers())
        names << d.name;
    return names;
}

OdbcDriver ChooseOdbcDriver(const QStringList& registered) {
    OdbcDriver d;
    for (const QString& ms : {kMsDriver18, kMsDriver17}) {
        if (registered.contains(ms, Qt::CaseInsensitive)) {
            d.kind = OdbcDriverKind::Microsoft;
            d.name = ms;
            return d;
        }
    }
    // Registered under that name, but only Microsoft's own library speaks its keywords: a
    // driver manager elsewhere may list FreeTDS as "SQL Server".
    if (registered.contains(kWindowsDriver, Qt::CaseInsensitive)) {
        for (const RegisteredDriver& r : DriverManagerDrivers()) {
            if (r.name.compare(kWindowsDriver, Qt::CaseInsensitive) == 0 &&
                QFileInfo(r.library).fileName().compare(QLatin1String("SQLSRV32.DLL"),
                                                        Qt::CaseInsensitive) == 0) {
                d.kind = OdbcDriverKind::Microsoft;
                d.name = r.name;
                return d;
            }
        }
    }
    d.kind = OdbcDriverKind::FreeTds;
    if (registered.contains(kFreeTds, Qt::CaseInsensitive)) {
        d.name = kFreeTds;
        QString library;
        for (const RegisteredDriver& r : DriverManagerDrivers())
            if (r.name.compare(kFreeTds, Qt::CaseInsensitive) == 0)
                library = r.library;
        d.library = FreeTdsLibraryOnDisk(library);
        return d;
    }
    // Not registered with the driver manager: name the library itself.
    d.library = FreeTdsLibraryOnDisk(QString());
    d.name = d.library.isEmpty() ? kFreeTds : d.library;
    return d;
}

QString BuildOdbcConnectString(const OdbcDriver& driver, const QString& server,
                               const QString& dbName, const QString& user, const QString& pswd,
                               bool freeTdsUndoesDoubling, const TransportSecurity* security,
                               const QString& freeTdsSection) {
    const TransportSecurity whole;
    if (!security)
        security = &whole;
    QString host = TrimControl(server);
    const QString database = TrimControl(dbName);
    const QString login = TrimControl(user);
    const QString password = TrimControl(pswd);

    // Qt's ODBC driver takes a connection string that mentions ".dsn" anywhere for the name
    // of a file DSN, so such a value would never reach the server.
    for (const QString& v : {host, database, login, password})
        if (v.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
            throw AppError(QStringLiteral(
                "A connection setting that holds \".dsn\" cannot be passed to the ODBC driver."));

    const ServerAddress split = SplitServerSetting(host);
    host = split.host;
    const QString port = split.port;

    auto q = [&](const QString& v) { return BraceQuote(v, driver, freeTdsUndoesDoubling); };
    QString s = QStringLiteral("DRIVER={") + driver.name + QStringLiteral("};");
    if (driver.kind == OdbcDriverKind::Microsoft) {
        const QString address = port.isEmpty() ? host : host + QLatin1Char(',') + port;
        s += QStringLiteral("Server=") + q(QStringLiteral("tcp:") + address) + QLatin1Char(';');
        s += QStringLiteral("Database=") + q(database) + QLatin1Char(';');
        if (login.isEmpty())
            s += QStringLiteral("Trusted_Connection=yes;");
        else
            s += QStringLiteral("UID=") + q(login) + QStringLiteral(";PWD=") + q(password) +
                 QLatin1Char(';');
        // Encrypt=yes asks for the whole session. The certificate is trusted as it comes
        // unless roots are named: "system" has the driver check it against Windows' store.
        if (!security->encrypt) {
            s += QStringLiteral("Encrypt=no;TrustServerCertificate=yes;");
        } else if (security->trustedRoots.isEmpty()) {
            s += QStringLiteral("Encrypt=yes;TrustServerCertificate=yes;");
        } else if (security->trustedRoots.compare(QLatin1String("system"), Qt::CaseInsensitive) ==
                   0) {
            s += QStringLiteral("Encrypt=yes;TrustServerCertificate=no;");
        } else {
            throw AppError(QStringLiteral(
                "Microsoft's ODBC driver checks a server's certificate against Windows' own "
                "store of trusted roots, not against a file: import the roots of [Encryption] "
                "TrustedRoots into that store and set TrustedRoots=system, or use the FreeTDS "
                "driver."));
        }
        s += QStringLiteral("APP=corUPD;");
    } else {
        if (!freeTdsSection.isEmpty()) {
            s += QStringLiteral("SERVERNAME=") + freeTdsSection + QLatin1Char(';');
        } else {
            s += QStringLiteral("SERVER=") + q(host) + QLatin1Char(';');
            if (!port.isEmpty())
                s += QStringLiteral("PORT=") + port + QLatin1Char(';');
        }
        s += QStringLiteral("DATABASE=") + q(database) + QLatin1Char(';');
        if (login.isEmpty())
            s += QStringLiteral("Trusted_Connection=Yes;");
        else
            s += QStringLiteral("UID=") + q(login) + QStringLiteral(";PWD=") + q(password) +
                 QLatin1Char(';');
        // Qt hands the driver the closing NUL as part of the string, and FreeTDS keeps it in
        // the last value: the string must end with ";". "require" encrypts the whole session
        // (and trusts the certificate as it comes unless the section names roots); "request",
        // for a server that offers no encryption, still protects the login where it can.
        // Timeout bounds the server's silence in every wait of every statement and commit
        // (a statement's own SQL_ATTR_QUERY_TIMEOUT overrides it): after that much silence
        // the statement is cancelled, and the connection dropped when the cancel goes
        // unanswered as long again. Without it a connection that goes silent is waited on
        // forever.
        s += QStringLiteral("TDS_Version=7.4;ClientCharset=UTF-8;APP=corUPD;Encryption=%1;")
                 .arg(security->encrypt ? QStringLiteral("require") : QStringLiteral("request"));
        if (!DriverBoundsOff())
            s += QStringLiteral("Timeout=%1;").arg(NetworkSilenceSeconds());
    }
    return s;
}

ServerAddress SplitServerSetting(const QString& server) {
    ServerAddress a;
    a.host = TrimControl(server);
    a.port = QStringLiteral("1433");
    // "host , 1433": the last comma, then up to five digits to the end. Read by hand: this runs
    // on the connect's own thread, and the regular expression engine keeps a stack per thread
    // whose release at the thread's end crashes the MinGW build.
    const qsizetype comma = a.host.lastIndexOf(QLatin1Char(','));
    const QString digits = comma > 0 ? a.host.mid(comma + 1).trimmed() : QString();
    const bool isPort = !digits.isEmpty() && digits.size() <= 5 &&
                        std::all_of(digits.begin(), digits.end(), [](QChar c) {
                            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                        });
    QString named = comma > 0 ? a.host.left(comma) : QString();
    while (!named.isEmpty() && named.back().isSpace())
        named.chop(1);
    if (isPort && !named.isEmpty()) {
        a.host = named;
        a.port = digits;
    } else if (a.host.contains(QLatin1Char('\\'))) {
        // A named instance without a port: the driver asks the server's browser service for
        // the instance's port, which a fixed port would override.
        a.port.clear();
    }
    return a;
}

QString FreeTdsDriverVersion(const QString& library) {
    if (library.isEmpty())
        return QString();
    // The driver manager answers SQL_DRIVER_VER only on a connected handle; the driver itself
    // answers it on a fresh one, so ask the library directly.
    using AllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    using FreeHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    using SetEnvAttr = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using GetInfo = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    QLibrary lib(library);
    auto alloc = reinterpret_cast<AllocHandle>(lib.resolve("SQLAllocHandle"));
    auto release = reinterpret_cast<FreeHandle>(lib.resolve("SQLFreeHandle"));
    auto setEnv = reinterpret_cast<SetEnvAttr>(lib.resolve("SQLSetEnvAttr"));
    auto getInfo = reinterpret_cast<GetInfo>(lib.resolve("SQLGetInfo"));
    if (!alloc || !release || !setEnv || !getInfo)
        return QString();
    QString version;
    SQLHANDLE env = nullptr, dbc = nullptr;
    if (SQL_SUCCEEDED(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        setEnv(env, SQL_ATTR_ODBC_VERSION,
               reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0);
        if (SQL_SUCCEEDED(alloc(SQL_HANDLE_DBC, env, &dbc))) {
            char buffer[64] = {};
            SQLSMALLINT len = 0;
            if (SQL_SUCCEEDED(getInfo(dbc, SQL_DRIVER_VER, buffer, sizeof buffer - 1, &len)))
                version = QString::fromLatin1(buffer);
            release(SQL_HANDLE_DBC, dbc);
        }
        release(SQL_HANDLE_ENV, env);
    }
    return version;
}

bool FreeTdsUndoesDoubling(const QString& driverVersion) {
    const QStringList parts = driverVersion.split(QLatin1Char('.'));
    if (parts.size() < 3)
        return false; // unknown: take the rules of the older drivers
    const int major = parts[0].toInt(), minor = parts[1].toInt(), patch = parts[2].toInt();
    if (major != 1)
        return major > 1;
    return minor > 4 || (minor == 4 && patch >= 1);
}

bool OpenSqlServerDatabase(QSqlDatabase& db, const QString& server, const QString& dbName,
                           const QString& user, const QString& pswd, QString* reason) {
    const OdbcDriver driver = ChooseOdbcDriver(RegisteredOdbcDrivers());
    bool undoes = false;
    if (driver.kind == OdbcDriverKind::FreeTds &&
        AnyHolds({server, dbName, user, pswd}, QLatin1Char('}')))
        undoes = FreeTdsUndoesDoubling(FreeTdsDriverVersion(driver.library));
    TransportSecurity security;
    QString refused;
    QString section;
    if (ChooseTransportSecurity(server, &security, &refused) &&
        driver.kind == OdbcDriverKind::FreeTds && !security.trustedRoots.isEmpty())
        section = FreeTdsTrustSection(SplitServerSetting(server), security.trustedRoots, &refused);
    if (!refused.isEmpty()) {
        if (reason)
            *reason = refused;
        return false;
    }
    const QString cs =
        BuildOdbcConnectString(driver, server, dbName, user, pswd, undoes, &security, section);

    db.setDatabaseName(cs);
    // User and password travel brace-quoted inside the string; Qt would append these unquoted.
    db.setUserName(QString());
    db.setPassword(QString());
    // The login's bound, and the silence bound for what the driver asks of the server outside
    // a statement (a commit, on Microsoft's drivers); standard ODBC, so every driver takes them.
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                             .arg(OdbcLoginTimeoutSeconds())
                             .arg(DriverBoundsOff() ? 0 : NetworkSilenceSeconds()));
    if (db.open())
        return true;
    QString why = SqlErrorMessage(db.lastError());
    // FreeTDS says only that the connection failed when the certificate is refused.
    if (!section.isEmpty()) {
        const QString certificate = RefusedCertificateText(server, security.trustedRoots);
        why = !certificate.isEmpty()
                  ? certificate
                  : why + QStringLiteral(" (the server's certificate must chain to the roots in "
                                         "%1 and name the host %2; one that does not is "
                                         "refused)")
                              .arg(security.trustedRoots, SplitServerSetting(server).host);
    }
    if (driver.kind == OdbcDriverKind::FreeTds && TrimControl(user).isEmpty())
        why += QStringLiteral(" (Windows integrated login through the FreeTDS driver needs a "
                              "Kerberos ticket for the server, see kinit; or give a user name)");
    if (reason)
        *reason = why;
    return false;
}

bool RestoreOdbcAutocommit(const QSqlDatabase& db) {
    const SQLHDBC h = OdbcConnectionHandle(db);
    if (!h)
        return false;
    return SQL_SUCCEEDED(SQLSetConnectAttr(
        h, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_AUTOCOMMIT_ON)),
        SQL_IS_UINTEGER));
}

bool OdbcAutocommitOn(const QSqlDatabase& db) {
    const SQLHDBC h = OdbcConnectionHandle(db);
    if (!h)
        return false;
    SQLUINTEGER value = SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, &value, SQL_IS_UINTEGER, nullptr)))
        return false;
    return value == SQL_AUTOCOMMIT_ON;
}
