/*
 * Builds a local SQLite store of two database files in one folder, plus the workstation settings
 * file that points at it. CreateEmbeddedStore first settles both file paths and then fills them.
 * The common file gets its schema, a control row and one version row per catalogue entry; the
 * cloud file gets only its schema. Each file is reached through a short-lived
 * ScopedFileConnection, whose named Qt connection is opened, runs a split list of statements and
 * is removed before the next file is touched. WriteWorkstationConfig writes the settings file, and
 * RunOnEmbeddedFile runs further SQL against one file.
 */
#include "StoreBuilder.h"

#include "AppError.h"
#include "DataCMN.h"
#include "EmbeddedStore.h"
#include "SqlDialect.h"
#include "StoreDdl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// A private connection for the duration of one call.
class ScopedFileConnection {
  public:
    // The connection name carries a fresh UUID, so each object registers its own Qt connection
    // apart from any other.
    explicit ScopedFileConnection(const QString& file)
        : m_name(QStringLiteral("corupd-storebuilder-") +
                 QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QString error;
        {
            // The handle lives in an inner block so that it is gone before removeDatabase runs. Qt
            // warns when a connection is removed while a handle to it still exists.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(file);
            if (!db.open())
                error = SqlErrorMessage(db.lastError());
        }
        // On failure the registration is removed before throwing, because the destructor does not
        // run for an object whose constructor threw.
        if (!error.isEmpty()) {
            QSqlDatabase::removeDatabase(m_name);
            throw AppError(QStringLiteral("Cannot open \"%1\": %2")
                               .arg(QDir::toNativeSeparators(file), error));
        }
    }
    // Uses the same inner-block order as the constructor: close and release the handle, then drop
    // the named connection.
    ~ScopedFileConnection() {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    ScopedFileConnection(const ScopedFileConnection&) = delete;
    ScopedFileConnection& operator=(const ScopedFileConnection&) = delete;

    // Runs a script statement by statement and stops at the first one that fails. Nothing here
    // wraps the statements in a transaction, so those already run stay applied.
    void run(const QString& sql) const {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The SQLite driver executes one statement per exec, so the script is split first.
        for (const QString& statement : SplitSqlStatements(sql)) {
            if (!q.exec(statement))
                throw AppError(QStringLiteral("%1\n%2").arg(SqlErrorMessage(q.lastError()),
                                                            statement.trimmed()));
            // Releases the finished statement before the same query object runs the next one.
            q.finish();
        }
    }

  private:
    QString m_name;
};

// Creates nothing itself. It returns the database file path, first deleting an existing file when
// replace is set and throwing when it is not; SQLite makes the file when the connection opens it.
QString CreateFile(const QString& folder, const QString& name, bool replace) {
    const QString file = EmbeddedDatabaseFile(folder, name);
    if (QFileInfo::exists(file)) {
        if (!replace)
            throw AppError(QStringLiteral("The database file \"%1\" exists already.")
                               .arg(QDir::toNativeSeparators(file)));
        if (!QFile::remove(file))
            throw AppError(
                QStringLiteral("Cannot replace \"%1\".").arg(QDir::toNativeSeparators(file)));
    }
    return file;
}

} // namespace

// The five programs that seed vcVersions, inserted in this order.
QList<CatalogueRow> DemoCatalogue() {
    return {
        {QStringLiteral("CORVANE"), QStringLiteral("Corvane Main Program"),
         QStringLiteral("4.02.1")},
        {QStringLiteral("CORPAY"), QStringLiteral("Payroll"), QStringLiteral("3.10.4")},
        {QStringLiteral("CORTAX"), QStringLiteral("Tax Returns"), QStringLiteral("2.05.0")},
        {QStringLiteral("CORSTOCK"), QStringLiteral("Stock Control"), QStringLiteral("1.08.2")},
        {QStringLiteral("CORPOS"), QStringLiteral("Point of Sale"), QStringLiteral("1.01.7")},
    };
}

QString EmbeddedCommonDdl() {
    return QString::fromUtf8(kSqliteCommonDdl);
}
QString EmbeddedCloudDdl() {
    return QString::fromUtf8(kSqliteCloudDdl);
}

// Both paths are settled, and any refusal thrown, before either database is written. An existing
// cloud file with replace off therefore stops the build before the common file is filled.
void CreateEmbeddedStore(const QString& folder, const EmbeddedStoreOptions& options) {
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Cannot create the folder \"%1\".")
                           .arg(QDir::toNativeSeparators(folder)));
    // The folder's absolute path with native separators is stored in the control row's Details
    // column.
    const QString store = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    const QString commonFile = CreateFile(folder, options.commonName, options.replace);
    const QString cloudFile = CreateFile(folder, options.cloudName, options.replace);

    {
        // Each connection sits in its own block, so the common file is closed and its connection
        // removed before the cloud file opens.
        ScopedFileConnection common(commonFile);
        common.run(EmbeddedCommonDdl());
        QString rows =
            QStringLiteral("INSERT INTO vcControl (Suite, Code, DBConnector, Details, DBUser, "
                           "DBPswd, Notes) VALUES ('CORVANE', 'CLOUDSVR', 'SQLite', %1, %2, %3, "
                           "'Embedded cloud store');\n")
                .arg(SqlLiteral(store), SqlLiteral(options.user), SqlLiteral(options.pswd));
        // The control row and the catalogue rows go into one script, which run executes in a
        // single call.
        for (const CatalogueRow& r : DemoCatalogue())
            rows +=
                QStringLiteral("INSERT INTO vcVersions (PgmName, Description, Version) "
                               "VALUES (%1, %2, %3);\n")
                    .arg(SqlLiteral(r.pgmName), SqlLiteral(r.description), SqlLiteral(r.version));
        common.run(rows);
    }
    {
        ScopedFileConnection cloud(cloudFile);
        cloud.run(EmbeddedCloudDdl());
    }
}

// Writes the settings as CRLF-ended sections, overwriting any existing file, and returns the
// file's path.
QString WriteWorkstationConfig(const QString& driveC, const QString& storeFolder,
                               const EmbeddedStoreOptions& options) {
    // Below the program-files folder the tool reads: "(x86)" whenever that folder exists, as
    // on every 64-bit Windows (and in a Wine prefix).
    const QString x86 = QDir(driveC).filePath(QStringLiteral("Program Files (x86)"));
    const QString base =
        QFileInfo(x86).isDir() ? x86 : QDir(driveC).filePath(QStringLiteral("Program Files"));
    const QString dir =
        QDir(base).filePath(QStringLiteral("Common Files/Microsoft Shared/MSHelp16"));
    if (!QDir().mkpath(dir))
        throw AppError(
            QStringLiteral("Cannot create the folder \"%1\".").arg(QDir::toNativeSeparators(dir)));
    const QString path = QDir(dir).filePath(QStringLiteral("MSHelp16.cnf"));
    const QString host = QDir::toNativeSeparators(QFileInfo(storeFolder).absoluteFilePath());
    // Host is the store folder as an absolute native path, and DBName is the common database's
    // name.
    const QString text = QStringLiteral("[Common]\r\nHost=%1\r\nUser=%2\r\nPswd=%3\r\nDBName=%4\r\n"
                                        "\r\n[Till]\r\nConnector=SQLite\r\n")
                             .arg(host, options.user, options.pswd, options.commonName);
    QFile f(path);
    // A failure to open, write or flush throws with Qt's error text for the file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0 ||
        !f.flush())
        throw AppError(QStringLiteral("Cannot write \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), f.errorString()));
    return path;
}

// The connection exists only for this call and is closed and removed when run returns or throws.
void RunOnEmbeddedFile(const QString& file, const QString& sql) {
    ScopedFileConnection c(file);
    c.run(sql);
}
