/*
 * Gives each parameterised test a fresh temporary folder holding a tool folder with demo programs,
 * an embedded store, a workstation configuration on a test drive C and a cloud database, then runs
 * corupd-cli against them as a child process. Cli::SetUp picks the Cloud implementation from the
 * test parameter and skips the test when that Cloud reports a reason. It then builds the folders
 * and store and writes the configuration, and only then calls Cloud::Create, which needs the
 * store's files. cli() adds the tool folder and drive C to every run and returns the exit status
 * and both output streams, while Cloud's helpers read and change the cloud's vcSysProgRelease
 * table directly. Each Cloud keeps its own uniquely named Qt SQL connection and removes it in its
 * destructor.
 */
#pragma once
// The tool folder, embedded store, workstation configuration and cloud that every command-line
// test runs corupd-cli in: the embedded store always, SQL Server when CORUPD_TEST_SQLSERVER
// names one.
#include "ChildProcess.h"
#include "EmbeddedStore.h"
#include "FaultRelay.h"
#include "OdbcConnection.h"
#include "SqlDialect.h"
#include "StoreBuilder.h"
#include "TestDriveC.h"
#include "TestPaths.h"
#include "TestSqlServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <memory>

namespace clitest {

// Paths of the built binaries, fixed at compile time from CORUPD_BINARY_DIR.
inline const QString kCli = QStringLiteral(CORUPD_BINARY_DIR "/cli/corupd-cli");
inline const QString kDemoPrograms =
    QStringLiteral(CORUPD_BINARY_DIR "/tools/corupd-demo-programs");

struct CliRun {
    // Stays -1 unless filled in from a child run.
    int status = -1;
    QString out, err;
    // Parses standard output. A parse error is recorded as a test failure, showing the output, but
    // an empty object is still returned so the caller's checks go on.
    QJsonObject json() const {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(out.toUtf8(), &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << out.toStdString();
        return d.object();
    }
};

// Where the cloud lives: the embedded store's file, or a SQL Server database of the name the
// tool always uses.
class Cloud {
  public:
    virtual ~Cloud() = default;
    // Empty means usable; any other text is the reason SetUp skips the test.
    virtual QString Unavailable() { return {}; }
    // After the embedded store exists: points its control row at the cloud.
    virtual void Create(const QString& storeFolder) = 0;
    virtual QSqlDatabase db() = 0;

    // Keeps only the first two columns of each row as text. For a one-column query, value(1) is an
    // invalid QVariant and gives an empty second entry.
    QList<QStringList> rows(const QString& sql) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        QList<QStringList> r;
        while (q.next())
            r << QStringList{q.value(0).toString(), q.value(1).toString()};
        return r;
    }
    // On failure, ASSERT_TRUE records it and returns from this helper only; the caller goes on.
    void exec(const QString& sql) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }
    // The bytes are bound as a parameter, so binary archive data reaches the column unchanged.
    // Only the row whose ProgName matches changes.
    void setArchive(const QString& prog, const QByteArray& bytes) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        ASSERT_TRUE(q.prepare(
            QStringLiteral("UPDATE vcSysProgRelease SET RARFile = :b WHERE ProgName = :p")));
        q.bindValue(QStringLiteral(":b"), bytes);
        q.bindValue(QStringLiteral(":p"), prog);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    QByteArray archive(const QString& prog) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.exec(
            QStringLiteral("SELECT RARFile FROM vcSysProgRelease WHERE ProgName = '%1'").arg(prog));
        // Gives an empty array when no row matches or the query fails.
        return q.next() ? q.value(0).toByteArray() : QByteArray();
    }
};

class EmbeddedCloud final : public Cloud {
  public:
    // The inner block lets the QSqlDatabase handle go out of scope before removeDatabase, because
    // Qt warns when a connection still in use is removed.
    ~EmbeddedCloud() override {
        { QSqlDatabase::database(m_name, false).close(); }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Opens the store's CorvaneControl file, so it must follow CreateEmbeddedStore.
    void Create(const QString& storeFolder) override {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(EmbeddedDatabaseFile(storeFolder, QStringLiteral("CorvaneControl")));
        ASSERT_TRUE(d.open());
    }
    QSqlDatabase db() override { return QSqlDatabase::database(m_name, false); }

  private:
    // The UUID keeps fixtures' names apart in Qt's process-wide connection registry.
    QString m_name = QStringLiteral("cli-cloud-") + QUuid::createUuid().toString();
};

// The cloud database of the command line is always "CorvaneControl": made for the test and
// dropped after it; a server that already has one is left alone and the test skipped.
class SqlServerCloud final : public Cloud {
  public:
    ~SqlServerCloud() override {
        { QSqlDatabase::database(m_name, false).close(); }
        QSqlDatabase::removeDatabase(m_name);
        // Only a database this fixture created is dropped; one that was there before is never
        // touched.
        if (!m_created)
            return;
        {
            QSqlDatabase master = openOn(QStringLiteral("master"));
            QSqlQuery q(master);
            q.setForwardOnly(true);
            // The sessions of the command line's processes may take a moment to end.
            bool dropped = false;
            // Up to 50 tries 200 ms apart, about 10 s in all, before the failure is recorded.
            for (int attempt = 0; attempt < 50 && !dropped; ++attempt) {
                dropped = q.exec(QStringLiteral("DROP DATABASE CorvaneControl"));
                if (!dropped)
                    QThread::msleep(200);
            }
            // ADD_FAILURE is used because an assertion cannot end a destructor early.
            if (!dropped)
                ADD_FAILURE() << "CorvaneControl was not dropped: "
                              << q.lastError().text().toStdString();
            master.close();
        }
        QSqlDatabase::removeDatabase(m_name + QStringLiteral("-master"));
    }
    // There are two reasons to skip: no server is named, or the server already has a
    // CorvaneControl database (DB_ID is not null).
    QString Unavailable() override {
        if (!m_server.named())
            return QStringLiteral("CORUPD_TEST_SQLSERVER is not set (host=...;port=...;user=...;"
                                  "password=...): the command line's SQL Server cases are skipped");
        QSqlDatabase master = openOn(QStringLiteral("master"));
        QSqlQuery q(master);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT DB_ID('CorvaneControl')")) && q.next() &&
            !q.value(0).isNull())
            return QStringLiteral("the server already has a CorvaneControl database; the "
                                  "command line's SQL Server cases leave it alone");
        return {};
    }
    // m_created is set as soon as the database exists, so the destructor drops it even when a
    // later step fails.
    void Create(const QString& storeFolder) override {
        {
            QSqlDatabase master = openOn(QStringLiteral("master"));
            QSqlQuery q(master);
            q.setForwardOnly(true);
            ASSERT_TRUE(q.exec(QStringLiteral("CREATE DATABASE CorvaneControl")))
                << q.lastError().text().toStdString();
            m_created = true;
        }
        QFile ddl(QStringLiteral(CORUPD_TEST_FIXTURES "/../../sql/sqlserver-cloud.sql"));
        ASSERT_TRUE(ddl.open(QIODevice::ReadOnly));
        // Opened under m_name before the batches run, because exec() reaches the database through
        // db(), which only looks the connection up and does not open it.
        QSqlDatabase d = openOn(QStringLiteral("CorvaneControl"), m_name);
        // The script is split on lines holding only GO. Only the batches that contain CREATE TABLE
        // or start with CREATE INDEX run; every other batch is passed over.
        for (QString batch : QString::fromUtf8(ddl.readAll())
                                 .split(QRegularExpression(QStringLiteral("^\\s*GO\\s*$"),
                                                           QRegularExpression::MultilineOption))) {
            batch = batch.trimmed();
            if (batch.contains(QLatin1String("CREATE TABLE")) ||
                batch.startsWith(QLatin1String("CREATE INDEX")))
                exec(batch);
        }
        // Points the store's CLOUDSVR control row at this server with the test login, so every
        // corupd-cli run reaches the new database.
        RunOnEmbeddedFile(
            EmbeddedDatabaseFile(storeFolder, QStringLiteral("CorvaneCommon")),
            QStringLiteral("UPDATE vcControl SET DBConnector = '', Details = %1, "
                           "DBUser = %2, DBPswd = %3 WHERE Code = 'CLOUDSVR'")
                .arg(SqlLiteral(server()), SqlLiteral(m_server.user), SqlLiteral(m_server.pswd)));
    }
    QSqlDatabase db() override { return QSqlDatabase::database(m_name, false); }

  private:
    QString server() const { return m_server.address(); }
    // A connection is added only once per name; later calls reuse it whatever database they ask
    // for. An open failure is an EXPECT, so the handle returned may be closed.
    QSqlDatabase openOn(const QString& database, QString name = {}) {
        if (name.isEmpty())
            name = m_name + QStringLiteral("-master");
        if (!QSqlDatabase::contains(name)) {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            QString why;
            EXPECT_TRUE(
                OpenSqlServerDatabase(d, server(), database, m_server.user, m_server.pswd, &why))
                << why.toStdString();
        }
        return QSqlDatabase::database(name, false);
    }
    // Read from CORUPD_TEST_SQLSERVER; named() is false when it is unset.
    const TestSqlServer m_server = TestSqlServer::FromEnvironment();
    QString m_name = QStringLiteral("cli-mssql-") + QUuid::createUuid().toString();
    bool m_created = false;
};

class Cli : public ::testing::TestWithParam<std::string> {
  protected:
    // The order matters: the skip check comes before any folder is made, and a leftover
    // workstation configuration is removed before a new one is written. The cloud is created last,
    // since it edits the store's files.
    void SetUp() override {
        if (GetParam() == "sqlserver")
            m_cloud = std::make_unique<SqlServerCloud>();
        else
            m_cloud = std::make_unique<EmbeddedCloud>();
        if (const QString why = m_cloud->Unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_tool = m_dir.filePath(QStringLiteral("tool")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("ZIPFiles")));
        ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("Temp")));
        {
            // Writes the demo programs into the tool folder, the programs that pack reads.
            const ChildRun demo = RunChild(kDemoPrograms, {m_tool});
            ASSERT_TRUE(demo.finished) << demo.why.toStdString();
            ASSERT_EQ(demo.status, 0) << demo.err.toStdString();
        }
        const QString store = m_dir.filePath(QStringLiteral("store"));
        m_driveC = TestDriveC(m_dir.filePath(QStringLiteral("drive_c")));
        // An empty drive C path means the configuration would land on the real drive, so the test
        // is skipped.
        if (m_driveC.isEmpty())
            GTEST_SKIP() << "on this Windows the test would overwrite the workstation's own "
                            "configuration on drive C";
        RemoveTestWorkstationConfig();
        CreateEmbeddedStore(store);
        m_config = WriteWorkstationConfig(m_driveC, store);
        m_cloud->Create(store);
    }

    void TearDown() override { RemoveTestWorkstationConfig(); }

    // Points the cloud setting at the relay and packs CORPAY: the archive's name, empty when
    // the pack failed.
    QString packForTheCloudThrough(const FaultRelay& relay) {
        RunOnEmbeddedFile(
            EmbeddedDatabaseFile(m_dir.filePath(QStringLiteral("store")),
                                 QStringLiteral("CorvaneCommon")),
            QStringLiteral("UPDATE vcControl SET Details = %1 WHERE Code = 'CLOUDSVR'")
                .arg(SqlLiteral(relay.address())));
        const CliRun r = cli({QStringLiteral("pack"), QStringLiteral("CORPAY.EXE")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // value(0) gives an empty name when pack produced no CORPAY archive.
        return QDir(m_tool + QStringLiteral("ZIPFiles"))
            .entryList({QStringLiteral("CORPAY_*.ZIP")})
            .value(0);
    }

    CliRun cli(QStringList args, const QMap<QString, QString>& environment = {}) {
        ChildOptions options;
        // Two minutes allowed per run.
        options.timeoutMs = 120000;
        options.environment.insert(QStringLiteral("CORVANE_DRIVE_C"), m_driveC);
        // The caller's entries are inserted after CORVANE_DRIVE_C, so they can replace it.
        for (auto it = environment.begin(); it != environment.end(); ++it)
            options.environment.insert(it.key(), it.value());
        const ChildRun run =
            RunChild(kCli, QStringList{QStringLiteral("--tool-dir"), m_tool} + args, options);
        EXPECT_TRUE(run.finished) << run.why.toStdString();
        CliRun r;
        r.status = run.status;
        r.out = QString::fromUtf8(run.out);
        r.err = QString::fromUtf8(run.err);
        return r;
    }
    // The workstation configuration as set up, followed by a [Signatures] section of these
    // lines (none: no section).
    void setSignatureSettings(const QStringList& lines) {
        // The configuration is rewritten fresh each time, so sections from earlier calls never
        // pile up. The appended lines use CRLF endings.
        m_config = WriteWorkstationConfig(m_driveC, m_dir.filePath(QStringLiteral("store")));
        if (lines.isEmpty())
            return;
        QFile f(m_config);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write((QStringLiteral("\r\n[Signatures]\r\n") + lines.join(QStringLiteral("\r\n")) +
                 QStringLiteral("\r\n"))
                    .toUtf8());
    }
    QList<QStringList> cloudRows() {
        // Ordered by name, so lists compare stably with the expected rows.
        return m_cloud->rows(
            QStringLiteral("SELECT ProgName, Version FROM vcSysProgRelease ORDER BY ProgName"));
    }

    // Holds the tool folder, the store and drive_c, all removed when the fixture ends.
    QTemporaryDir m_dir;
    QString m_tool, m_driveC, m_config;
    std::unique_ptr<Cloud> m_cloud;
};

} // namespace clitest
