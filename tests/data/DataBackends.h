/*
 * Gives the database tests one interface over the two backends. A backend's create builds its
 * databases and then fills the shared sCommon and sCloud settings. OpenModule reads those settings
 * when it connects the module, so create must come first. While a test runs, the helpers run and
 * read SQL through the test's own named side connections, opened on demand. drop closes and
 * removes those connections, and the SQL Server backend also deletes the databases it made.
 */
#pragma once
// The databases the database tests run on: always the embedded store, and a real SQL Server
// as well when CORUPD_TEST_SQLSERVER names one ("host=...;port=...;user=...;password=...").
// Each backend makes its own two databases with the tool's tables and the demo rows, fills the
// shared settings for them, and drops them again.
#include "AppError.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "EmbeddedStore.h"
#include "OdbcConnection.h"
#include "SqlDialect.h"
#include "StoreBuilder.h"
#include "TestPaths.h"
#include "TestSqlServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>

// Each backend owns a temporary folder that is deleted when the backend is destroyed. The embedded
// store lives in that folder, and it is also given as the tool folder.
class TestBackend {
  public:
    virtual ~TestBackend() = default;
    virtual void create() = 0; // raises AppError
    virtual void drop() = 0;
    virtual bool embedded() const = 0;
    // A connection of the test's own to the common or the cloud database.
    virtual QSqlDatabase side(bool cloud) = 0;
    // Where the failing-statement file goes (the tool folder).
    QString toolFolder() const { return m_dir.path() + QLatin1Char('/'); }

    // Runs statements on a side connection; raises AppError with the database's message.
    void run(bool cloud, const QString& sql) {
        QSqlQuery q(side(cloud));
        q.setForwardOnly(true);
        // On the embedded store the text is split into single statements before it runs, because
        // the SQLite driver runs only the first statement of a text. SQL Server receives the whole
        // batch in one exec.
        const QStringList pieces = embedded() ? SplitSqlStatements(sql) : QStringList{sql};
        for (const QString& piece : pieces) {
            // The first piece that fails stops the run. Pieces before it stay applied, and the
            // message ends with the failing piece.
            if (!q.exec(piece))
                throw AppError(q.lastError().text() + QStringLiteral("\n") + piece);
            // Releases the finished result before the same query object runs the next piece.
            q.finish();
        }
    }
    // Every row of a query, each as its columns' texts.
    QList<QStringList> rows(bool cloud, const QString& sql) {
        QSqlQuery q(side(cloud));
        q.setForwardOnly(true);
        if (!q.exec(sql))
            throw AppError(q.lastError().text() + QStringLiteral("\n") + sql);
        QList<QStringList> result;
        while (q.next()) {
            QStringList row;
            // Every column is read as text, so a number such as 5023 comes back as "5023".
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            result << row;
        }
        return result;
    }
    // A release row of suite CORVANE with its archive, as an earlier upload left it.
    void insertRelease(const QString& prog, const QString& version, const QByteArray& bytes) {
        QSqlQuery q(side(true));
        q.setForwardOnly(true);
        // A failing ASSERT here ends only this helper. The calling test goes on unless it checks
        // for a fatal failure.
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "INSERT INTO vcSysProgRelease (Suite, ProgName, Version, RARFile) VALUES "
            "('CORVANE', :p, :v, :b)")));
        q.bindValue(QStringLiteral(":p"), prog);
        q.bindValue(QStringLiteral(":v"), version);
        // The archive is bound as a QByteArray, so it is stored as binary rather than as text.
        q.bindValue(QStringLiteral(":b"), bytes);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    QByteArray blob(bool cloud, const QString& sql) {
        QSqlQuery q(side(cloud));
        q.setForwardOnly(true);
        // A query that returns no row also raises. The message then may hold only the SQL.
        if (!q.exec(sql) || !q.next())
            throw AppError(q.lastError().text() + QStringLiteral("\n") + sql);
        return q.value(0).toByteArray();
    }

  protected:
    QTemporaryDir m_dir;
};

class EmbeddedBackend final : public TestBackend {
  public:
    bool embedded() const override { return true; }
    // The store path sits inside the backend's temporary folder. The common and the cloud database
    // both live under it, told apart by database name.
    QString store() const { return m_dir.filePath(QStringLiteral("store")); }
    void create() override {
        CreateEmbeddedStore(store());
        // Both sides share one host, the native form of the store path. They differ only by
        // database name.
        sCommonHost = QDir::toNativeSeparators(store());
        sCommonDBName = QStringLiteral("CorvaneCommon");
        sCommonUser = QStringLiteral("corupd");
        sCommonPswd = QStringLiteral("corupd");
        sCommonConnector = QStringLiteral("SQLite");
        sCloudHost = sCommonHost;
        sCloudDBName = QStringLiteral("CorvaneControl");
        sCloudUser = sCommonUser;
        sCloudPswd = sCommonPswd;
        sCloudConnector = QStringLiteral("SQLite");
    }
    void drop() override {
        // The inner braces drop the temporary handle before removeDatabase, so Qt sees the
        // connection as no longer in use.
        for (const char* name : {"side-common", "side-cloud"}) {
            { QSqlDatabase::database(QLatin1String(name), false).close(); }
            QSqlDatabase::removeDatabase(QLatin1String(name));
        }
    }
    QSqlDatabase side(bool cloud) override {
        const QString name = cloud ? QStringLiteral("side-cloud") : QStringLiteral("side-common");
        // Each side connection is opened once and then reused by name. database(name, false) does
        // not try to open it again.
        if (!QSqlDatabase::contains(name)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            // The side connection waits up to 5000 ms on a lock held by another connection, such
            // as the module's, rather than failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            db.setDatabaseName(
                EmbeddedDatabaseFile(store(), cloud ? QStringLiteral("CorvaneControl")
                                                    : QStringLiteral("CorvaneCommon")));
            db.open();
        }
        return QSqlDatabase::database(name, false);
    }
};

class SqlServerBackend final : public TestBackend {
  public:
    static QString environment() { return qEnvironmentVariable("CORUPD_TEST_SQLSERVER"); }

    bool embedded() const override { return false; }
    void create() override {
        // Unique beyond the process: Wine gives the same small process ids run after run.
        static const QString runTag =
            QString::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 16);
        static int counter = 0;
        // The process id, the run tag and a per-process count make the name; for example, pid
        // 1234, tag a3f0c1 and the second create give corupd_t1234_a3f0c1_2_common and
        // corupd_t1234_a3f0c1_2_cloud.
        const QString stem = QStringLiteral("corupd_t%1_%2_%3")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(runTag)
                                 .arg(++counter);
        m_commonDb = stem + QStringLiteral("_common");
        m_cloudDb = stem + QStringLiteral("_cloud");
        // The master connection stays registered as side-master, and drop uses that registration
        // to find the databases to delete.
        QSqlDatabase m = open(QStringLiteral("side-master"), QStringLiteral("master"));
        for (const QString& db : {m_commonDb, m_cloudDb}) {
            QSqlQuery q(m);
            q.setForwardOnly(true); // a scrollable query is a server cursor, refused here
            if (!q.exec(QStringLiteral("CREATE DATABASE [%1]").arg(db)))
                throw AppError(q.lastError().text());
        }
        // The side connections open on demand onto the new databases, so run can create tables
        // right after the databases exist.
        for (const QString& batch : ddlBatches(QStringLiteral("sqlserver-common.sql")))
            run(false, batch);
        for (const QString& batch : ddlBatches(QStringLiteral("sqlserver-cloud.sql")))
            run(true, batch);
        // Adds the CLOUDSVR row to the common database's vcControl, giving the cloud server's
        // address and the test credentials. SqlLiteral quotes each value.
        QString rows =
            QStringLiteral("INSERT INTO vcControl (Suite, Code, DBConnector, Details, "
                           "DBUser, DBPswd) VALUES ('CORVANE', 'CLOUDSVR', '', %1, %2, %3)")
                .arg(SqlLiteral(server()), SqlLiteral(m_server.user), SqlLiteral(m_server.pswd));
        run(false, rows);
        for (const CatalogueRow& r : DemoCatalogue())
            run(false,
                QStringLiteral("INSERT INTO vcVersions (PgmName, Description, Version) "
                               "VALUES (%1, %2, %3)")
                    .arg(SqlLiteral(r.pgmName), SqlLiteral(r.description), SqlLiteral(r.version)));
        sCommonHost = server();
        sCommonDBName = m_commonDb;
        sCommonUser = m_server.user;
        sCommonPswd = m_server.pswd;
        // An empty connector stands for SQL Server here, where the embedded backend sets "SQLite".
        sCommonConnector.clear();
        sCloudHost = server();
        sCloudDBName = m_cloudDb;
        sCloudUser = m_server.user;
        sCloudPswd = m_server.pswd;
        sCloudConnector.clear();
    }
    void drop() override {
        for (const char* name : {"side-common", "side-cloud"}) {
            { QSqlDatabase::database(QLatin1String(name), false).close(); }
            QSqlDatabase::removeDatabase(QLatin1String(name));
        }
        // Only a create that reached the master connection has databases to delete.
        if (QSqlDatabase::contains(QStringLiteral("side-master"))) {
            // A fresh connection: a test may have restarted the server since the first.
            { QSqlDatabase::database(QStringLiteral("side-master"), false).close(); }
            QSqlDatabase::removeDatabase(QStringLiteral("side-master"));
            // A failed reconnect is swallowed. The DROP below then fails and is reported with
            // ADD_FAILURE, so drop never raises from here.
            try {
                open(QStringLiteral("side-master"), QStringLiteral("master"));
            } catch (const AppError&) {
            }
            {
                QSqlDatabase m = QSqlDatabase::database(QStringLiteral("side-master"), false);
                // Two statements: a server that refuses ALTER DATABASE (Babelfish) refuses a
                // batch holding it whole, and the database would stay behind.
                for (const QString& db : {m_commonDb, m_cloudDb}) {
                    QSqlQuery q(m);
                    q.setForwardOnly(true);
                    // The result is ignored. On a server that accepts it, other sessions are put
                    // out so the DROP is not blocked; on one that refuses it, the DROP still runs.
                    q.exec(QStringLiteral("ALTER DATABASE [%1] SET SINGLE_USER WITH ROLLBACK "
                                          "IMMEDIATE")
                               .arg(db));
                    if (!q.exec(QStringLiteral("DROP DATABASE [%1]").arg(db)))
                        ADD_FAILURE() << "the test database " << db.toStdString()
                                      << " stays behind: " << q.lastError().text().toStdString();
                }
                // Closed before the handle leaves scope, so removeDatabase below finds the
                // connection no longer in use.
                m.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("side-master"));
        }
    }
    QSqlDatabase side(bool cloud) override {
        const QString name = cloud ? QStringLiteral("side-cloud") : QStringLiteral("side-common");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name, false);
        // open raises AppError with the reason when the server cannot be reached.
        return open(name, cloud ? m_cloudDb : m_commonDb);
    }

  private:
    QString server() const { return m_server.address(); }
    QSqlDatabase open(const QString& name, const QString& database) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        QString reason;
        // On failure OpenSqlServerDatabase fills reason, and that reason becomes the AppError's
        // message.
        if (!OpenSqlServerDatabase(db, server(), database, m_server.user, m_server.pswd, &reason))
            throw AppError(reason);
        return db;
    }
    // The DDL files' batches that make tables and indexes (not the database itself).
    static QStringList ddlBatches(const QString& file) {
        // The SQL folder is found relative to the fixtures folder compiled into the tests.
        QFile f(QStringLiteral(CORUPD_TEST_FIXTURES "/../../sql/") + file);
        if (!f.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Cannot read ") + f.fileName());
        QStringList batches;
        // A line holding only GO, with optional blanks, splits the batches. MultilineOption makes
        // ^ and $ match at each line.
        static const QRegularExpression go(QStringLiteral("^\\s*GO\\s*$"),
                                           QRegularExpression::MultilineOption);
        // A batch that creates the database or switches to it holds neither phrase, so it is
        // dropped.
        for (const QString& b : QString::fromUtf8(f.readAll()).split(go))
            if (b.contains(QLatin1String("CREATE TABLE")) ||
                b.contains(QLatin1String("CREATE INDEX")))
                batches << b.trimmed();
        return batches;
    }
    // Read from the environment when the backend is built.
    const TestSqlServer m_server = TestSqlServer::FromEnvironment();
    QString m_commonDb, m_cloudDb;
};

// The database module with both connections opened from the shared settings, as start-up
// opens them; cData points at it.
inline void OpenModule(std::unique_ptr<TcData>& module) {
    // Replaces any earlier module. cData is a plain pointer into the caller's unique_ptr and is
    // valid only while that pointer holds the module.
    module = std::make_unique<TcData>();
    cData = module.get();
    // A failing ASSERT leaves this helper early, with cData already set.
    ASSERT_NO_THROW(cData->ConnectDB_Common());
    ASSERT_NO_THROW(cData->ConnectDB_Cloud());
}

// Only the exact name "sqlserver" selects SQL Server; any other name gives the embedded store.
inline std::unique_ptr<TestBackend> MakeBackend(const std::string& name) {
    if (name == "sqlserver")
        return std::make_unique<SqlServerBackend>();
    return std::make_unique<EmbeddedBackend>();
}
