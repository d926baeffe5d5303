// The upload, the cloud release list and the test download in the real window (offscreen),
// driven through its buttons, against the embedded store and, when CORUPD_TEST_SQLSERVER names
// one, a real SQL Server.
#include "CloudReleaseModel.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "EmbeddedStore.h"
#include "FaultRelay.h"
#include "HandMadeZip.h"
#include "MAIN000.h"
#include "NavBar.h"
#include "NetworkWait.h"
#include "OdbcConnection.h"
#include "PathUtil.h"
#include "ScriptedDialogs.h"
#include "StatusBar.h"
#include "StoreBuilder.h"
#include "StringGrid.h"
#include "TestPaths.h"
#include "TestSqlServer.h"
#include "TsData.h"
#include "zip/ZipWriter.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUuid>

#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <ostream>

// Drives the real main window offscreen through its upload, cloud-list, delete and test-download
// commands against the release table vcSysProgRelease. Each test runs once on the embedded SQLite
// store and once on the SQL Server named by the environment. CloudStore gives each test its own
// connection to that table, used to seed rows, install failing triggers or drop columns, and read
// back what the window left. CloudWindowBase builds the tool folder, the shared connection
// settings, the data module and the window in SetUp, and destroys them in reverse order in
// TearDown. Tests tick grid rows and click buttons, then inspect the error boxes ScriptedDialogs
// records. EveryTurn and StopOnceItMoves run on each event-loop turn of a running command, to
// watch the status bar, press Stop, release locks or restart the server; PrintTo makes gtest print
// QString values in quotes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The suite every upload is expected to store. Rows of OTHERSUITE reuse the same program names, so
// assertions can show that upload and delete act on the program whatever its suite.
const QString kSuite = QStringLiteral("CORVANE");

// Gives an empty array when the file cannot be opened. A missing file then compares unequal to any
// non-empty expected content instead of failing inside this helper.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates an existing file. The ASSERTs return only from this helper, so a caller that must stop
// after a failed write has to check HasFatalFailure itself.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A program file's bytes that differ per program and version.
QByteArray programBytes(const QString& name, int size = 5000) {
    // Header of "MZ", the name and a space, then padding up to size bytes, so two programs or two
    // versions of one program never share their bytes.
    QByteArray b = "MZ " + name.toLatin1() + ' ';
    // The padding byte is (i*31 + name length) & 0xff. For "CORPAY" (6 characters) it runs 6, 37,
    // 68, and so on. The result is exactly size bytes unless the header alone is longer.
    for (int i = 0; b.size() < size; ++i)
        b.append(static_cast<char>((i * 31 + name.size()) & 0xff));
    return b;
}

// An archive as packaging makes it: one program file, deflated.
QByteArray makeArchive(const QString& archivePath, const QString& entryName,
                       const QByteArray& content) {
    // The program is first written to a hidden file with a UUID name beside the archive, so
    // repeated calls in one folder never clash. It is removed once the archive is closed.
    const QString source = QFileInfo(archivePath).absolutePath() + QStringLiteral("/.src-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces);
    writeBytes(source, content);
    zip::ZipWriter writer;
    writer.Create(ToFsPath(archivePath));
    // entryName is the name inside the archive. The download tests expect that name to appear
    // under Upgrades.
    writer.AddFile(ToFsPath(source), entryName.toStdString());
    writer.Close();
    QFile::remove(source);
    // The archive is read back from disk after Close, so the returned bytes are exactly what the
    // window will find in the file and send.
    return readBytes(archivePath);
}

// One row of vcSysProgRelease as the tests seed or read it. Every column but RecID and RARFile is
// handled as text. recId stays 0 on rows built for Insert, because the INSERT leaves RecID to the
// table.
struct ReleaseRow {
    qint64 recId = 0;
    QString suite, progName, description, version, critical, minDBVersion, notes, date, time;
    QByteArray rar;
};

// The steps an upload is made to fail at. The order matters: kFaultNames and the statement table
// in EarlierReleaseSurvivesAndTheRowSaysFailed are both indexed by the enum's value.
enum class Fault { Removal, Release, Blob, MissingColumn, ClosedConnection };
// Indexed by static_cast<int>(Fault). Used for printing and for generated test names such as
// embedded_Blob.
const char* const kFaultNames[] = {"Removal", "Release", "Blob", "MissingColumn",
                                   "ClosedConnection"};
// Lets gtest show the fault by name in failure messages instead of as raw bytes.
void PrintTo(Fault f, std::ostream* os) {
    *os << kFaultNames[static_cast<int>(f)];
}

// The cloud database the window talks to, and a connection of the test's own to look at it
// and to change it behind the window's back.
class CloudStore {
  public:
    virtual ~CloudStore() = default;
    // Empty when the backend can be used, else why not.
    virtual QString Unavailable() const { return {}; }
    // Makes an empty release table and points the shared cloud settings at it.
    virtual void Create(const QString& storeFolder) = 0;
    // SQL that makes the given step fail on this backend. It is empty for ClosedConnection, which
    // the tests bring about with loseCloudForGood instead.
    virtual QStringList FaultStatements(Fault f) const = 0;
    // After a server restart: the test's own connection is opened again.
    void Reconnect() {
        // db() hands back the named test connection. Closing and reopening it replaces a session
        // that a restarted server dropped; without that, the test's own later queries would fail.
        QSqlDatabase d = db();
        d.close();
        ASSERT_TRUE(d.open()) << d.lastError().text().toStdString();
    }
    // Takes every trigger of FaultStatements away again.
    QStringList ClearFaultStatements() const {
        // Both backends create triggers under the same four names, so one list serves both. IF
        // EXISTS lets the list run when only some of them were made. A column dropped by
        // MissingColumn is not put back by anything here.
        QStringList r;
        for (const char* t : {"fail_removal", "fail_insert", "fail_update", "fail_blob"})
            r << QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(t);
        return r;
    }
    // What the failing step's database message holds.
    virtual QString FaultMessage(Fault f) const = 0;

    // Runs one statement on the test's own connection. On failure the SQL and the driver's message
    // go into the assertion text. Forward-only reading is all these statements need.
    void Exec(const QString& sql) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // Adds a row through the test's connection, not the window's, so the window later finds data
    // it never wrote itself.
    void Insert(const ReleaseRow& r) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "INSERT INTO vcSysProgRelease (Suite, ProgName, Description, Version, Critical, "
            "MinDBVersion, Notes, UploadDate, UploadTime, RARFile) VALUES (?,?,?,?,?,?,?,?,?,?)")));
        // The nine text values are bound in the column order of the INSERT above; the archive is
        // bound last as a blob for RARFile.
        for (const QString& v : {r.suite, r.progName, r.description, r.version, r.critical,
                                 r.minDBVersion, r.notes, r.date, r.time})
            q.addBindValue(v);
        q.addBindValue(r.rar);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    // Reads every row in RecID order, i.e. the order rows were inserted. On a failed query it
    // records a non-fatal failure and returns an empty list, so the caller's size checks report
    // the rest.
    QList<ReleaseRow> Rows() {
        QList<ReleaseRow> rows;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT * FROM vcSysProgRelease ORDER BY RecID"))) {
            ADD_FAILURE() << q.lastError().text().toStdString();
            return rows;
        }
        const QSqlRecord rec = q.record();
        // Looks a column up by name and yields an empty string when it is absent, so Rows still
        // works after the MissingColumn fault has dropped MinDBVersion.
        auto text = [&](const char* name) {
            const int i = rec.indexOf(QString::fromLatin1(name));
            return i < 0 ? QString() : q.value(i).toString();
        };
        while (q.next()) {
            ReleaseRow r;
            // RecID and RARFile are read without that guard. An index of -1 would give an invalid
            // value, which turns into 0 or an empty array.
            r.recId = q.value(rec.indexOf(QStringLiteral("RecID"))).toLongLong();
            r.suite = text("Suite");
            r.progName = text("ProgName");
            r.description = text("Description");
            r.version = text("Version");
            r.critical = text("Critical");
            r.minDBVersion = text("MinDBVersion");
            r.notes = text("Notes");
            r.date = text("UploadDate");
            r.time = text("UploadTime");
            r.rar = q.value(rec.indexOf(QStringLiteral("RARFile"))).toByteArray();
            rows.append(r);
        }
        return rows;
    }
    // Filters on program name only, across suites. An assertion that CORPAY has exactly one row
    // therefore shows that an upload replaced the CORPAY rows of every suite.
    QList<ReleaseRow> RowsOf(const QString& prog) {
        QList<ReleaseRow> r;
        for (const ReleaseRow& row : Rows())
            if (row.progName == prog)
                r.append(row);
        return r;
    }

  protected:
    // Each backend returns its own named connection, opened in Create and separate from the
    // window's connection.
    virtual QSqlDatabase db() const = 0;
};

// The embedded store: the cloud database file beside the common one.
class EmbeddedCloud final : public CloudStore {
  public:
    // The inner braces end the temporary handle before removeDatabase. Qt expects no handle to a
    // connection to be alive when it is removed.
    ~EmbeddedCloud() override {
        { QSqlDatabase::database(m_connection, false).close(); }
        QSqlDatabase::removeDatabase(m_connection);
    }
    void Create(const QString& storeFolder) override {
        // Opens the SQLite file the window's cloud settings already point at, under a connection
        // name of its own, so the test sees the window's writes and can change the table behind
        // its back. No table is created: the file comes from CreateEmbeddedStore in SetUp.
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        d.setDatabaseName(EmbeddedDatabaseFile(storeFolder, sCloudDBName));
        ASSERT_TRUE(d.open());
    }
    QStringList FaultStatements(Fault f) const override {
        switch (f) {
        // The removal's trigger fails only its statement; the others end the whole
        // transaction from inside the store, as a trigger's error does on SQL Server.
        case Fault::Removal:
            return {QStringLiteral("CREATE TRIGGER fail_removal BEFORE DELETE ON vcSysProgRelease "
                                   "BEGIN SELECT RAISE(ABORT, 'removal refused by test'); END")};
        // Two triggers, so the release step fails whether it inserts a new row or updates the text
        // columns of one.
        case Fault::Release:
            return {QStringLiteral("CREATE TRIGGER fail_insert BEFORE INSERT ON vcSysProgRelease "
                                   "BEGIN SELECT RAISE(ROLLBACK, 'release refused by test'); END"),
                    QStringLiteral("CREATE TRIGGER fail_update BEFORE UPDATE OF Description, "
                                   "Critical, Notes ON vcSysProgRelease "
                                   "BEGIN SELECT RAISE(ROLLBACK, 'release refused by test'); END")};
        // Fires only on updates that touch RARFile, so the removal and the release row pass and
        // the failure comes at the blob step.
        case Fault::Blob:
            return {QStringLiteral("CREATE TRIGGER fail_blob BEFORE UPDATE OF RARFile ON "
                                   "vcSysProgRelease "
                                   "BEGIN SELECT RAISE(ROLLBACK, 'blob refused by test'); END")};
        case Fault::MissingColumn:
            // Drops a column the upload writes, so the statement that sets MinDBVersion fails.
            // Nothing in ClearFaultStatements adds the column back.
            return {QStringLiteral("ALTER TABLE vcSysProgRelease DROP COLUMN MinDBVersion")};
        case Fault::ClosedConnection:
            break;
        }
        return {};
    }
    // The text the error box must contain, compared without case. For MissingColumn it is only the
    // column's name.
    QString FaultMessage(Fault f) const override {
        switch (f) {
        case Fault::Removal:
            return QStringLiteral("removal refused by test");
        case Fault::Release:
            return QStringLiteral("release refused by test");
        case Fault::Blob:
            return QStringLiteral("blob refused by test");
        case Fault::MissingColumn:
            return QStringLiteral("MinDBVersion");
        case Fault::ClosedConnection:
            // ClosedConnection runs no statement, so the expected text is the window's own message
            // about reopening the connection.
            return QStringLiteral("could not be opened again");
        }
        return {};
    }

  protected:
    QSqlDatabase db() const override { return QSqlDatabase::database(m_connection, false); }

  private:
    // A fresh UUID for each instance keeps connection names unique, so a store left by one test
    // never meets the next one's connection.
    QString m_connection =
        QStringLiteral("test-cloud-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// A real SQL Server named by CORUPD_TEST_SQLSERVER ("host=...;port=...;user=...;password=...");
// each test gets a database of its own, dropped afterwards.
class SqlServerCloud final : public CloudStore {
  public:
    // Closes the test connection, then reuses its name on master to drop this test's database.
    // SINGLE_USER WITH ROLLBACK IMMEDIATE first ends other sessions on it, such as the window's,
    // because DROP DATABASE fails while the database is in use. Neither statement's result is
    // checked.
    ~SqlServerCloud() override {
        { QSqlDatabase::database(m_connection, false).close(); }
        QSqlDatabase::removeDatabase(m_connection);
        // Empty when Create never ran, for instance when SetUp skipped the test; then there is no
        // database to drop.
        if (m_dbName.isEmpty())
            return;
        {
            QSqlDatabase master = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connection);
            QString why;
            if (OpenSqlServerDatabase(master, server(), QStringLiteral("master"), m_server.user,
                                      m_server.pswd, &why)) {
                QSqlQuery q(master);
                q.setForwardOnly(true);
                q.exec(QStringLiteral("ALTER DATABASE [%1] SET SINGLE_USER WITH ROLLBACK IMMEDIATE")
                           .arg(m_dbName));
                q.exec(QStringLiteral("DROP DATABASE [%1]").arg(m_dbName));
            }
            master.close();
        }
        // Removed a second time because the master connection took the same name again.
        QSqlDatabase::removeDatabase(m_connection);
    }
    // Non-empty when the environment names no server. SetUp then skips every sqlserver run instead
    // of failing it.
    QString Unavailable() const override {
        return m_server.named()
                   ? QString()
                   : QStringLiteral(
                         "CORUPD_TEST_SQLSERVER is not set (host=...;port=...;user=...;"
                         "password=...): the SQL Server runs of these flows are skipped");
    }
    void Create(const QString&) override {
        // Id128 gives hex digits without braces or dashes. Twelve of them after the prefix make a
        // name that is new on each run and valid inside square brackets.
        m_dbName =
            QStringLiteral("corupd_test_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        {
            // The new database can only be created from master. That connection is closed and its
            // name removed before the same name is opened again on the new database.
            QSqlDatabase master = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connection);
            QString why;
            ASSERT_TRUE(OpenSqlServerDatabase(master, server(), QStringLiteral("master"),
                                              m_server.user, m_server.pswd, &why))
                << why.toStdString();
            QSqlQuery q(master);
            q.setForwardOnly(true);
            ASSERT_TRUE(q.exec(QStringLiteral("CREATE DATABASE [%1]").arg(m_dbName)))
                << q.lastError().text().toStdString();
            master.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connection);
        QString why;
        ASSERT_TRUE(
            OpenSqlServerDatabase(d, server(), m_dbName, m_server.user, m_server.pswd, &why))
            << why.toStdString();
        // The table as the suite's cloud database has it.
        const QString ddl =
            QString::fromUtf8(readBytes(QStringLiteral(CORUPD_TEST_FIXTURES) +
                                        QStringLiteral("/../../sql/sqlserver-cloud.sql")));
        // An unreadable script gives an empty string. Without this check no table would be made
        // and every later query would fail with a less clear message.
        ASSERT_FALSE(ddl.isEmpty());
        // GO is a batch separator of the SQL Server tools, not T-SQL, so the script is split on
        // lines holding only GO. Batches that create or switch the database are skipped: the
        // test's own database exists already and the connection is on it.
        for (const QString& batch : ddl.split(QRegularExpression(
                 QStringLiteral("^\\s*GO\\s*$"), QRegularExpression::MultilineOption))) {
            const QString b = batch.trimmed();
            if (b.isEmpty() || b.contains(QStringLiteral("CREATE DATABASE")) ||
                b.startsWith(QStringLiteral("USE ")))
                continue;
            Exec(b);
        }
        // Overrides the cloud settings SetUp had pointed at the embedded store. The common
        // settings stay embedded on this backend too, and the connector name "SQLite" is cleared.
        sCloudHost = server();
        sCloudDBName = m_dbName;
        sCloudUser = m_server.user;
        sCloudPswd = m_server.pswd;
        sCloudConnector = QString();
    }
    // INSTEAD OF triggers stop the statement before it changes anything. The AFTER UPDATE triggers
    // throw only when UPDATE() reports the named column in the SET list. The error numbers start
    // at 50001 because THROW takes only numbers from 50000 up.
    QStringList FaultStatements(Fault f) const override {
        switch (f) {
        case Fault::Removal:
            return {
                QStringLiteral("CREATE TRIGGER fail_removal ON vcSysProgRelease INSTEAD OF DELETE "
                               "AS THROW 50001, 'removal refused by test', 1")};
        case Fault::Release:
            return {
                QStringLiteral("CREATE TRIGGER fail_insert ON vcSysProgRelease INSTEAD OF INSERT "
                               "AS THROW 50002, 'release refused by test', 1"),
                QStringLiteral("CREATE TRIGGER fail_update ON vcSysProgRelease AFTER UPDATE AS "
                               "IF UPDATE(Description) THROW 50002, 'release refused by test', 1")};
        case Fault::Blob:
            return {QStringLiteral("CREATE TRIGGER fail_blob ON vcSysProgRelease AFTER UPDATE AS "
                                   "IF UPDATE(RARFile) THROW 50003, 'blob refused by test', 1")};
        case Fault::MissingColumn:
            return {QStringLiteral("ALTER TABLE vcSysProgRelease DROP COLUMN MinDBVersion")};
        case Fault::ClosedConnection:
            break;
        }
        return {};
    }
    QString FaultMessage(Fault f) const override {
        switch (f) {
        case Fault::Removal:
            return QStringLiteral("removal refused by test");
        case Fault::Release:
            return QStringLiteral("release refused by test");
        case Fault::Blob:
            return QStringLiteral("blob refused by test");
        case Fault::MissingColumn:
            return QStringLiteral("MinDBVersion");
        case Fault::ClosedConnection:
            return QStringLiteral("could not be opened again");
        }
        return {};
    }

  protected:
    QSqlDatabase db() const override { return QSqlDatabase::database(m_connection, false); }

  private:
    // The server's address string, used for both the master and the per-test connection.
    QString server() const { return m_server.address(); }
    // Read once from CORUPD_TEST_SQLSERVER when the store is made. named() is false when the
    // variable gives no server.
    const TestSqlServer m_server = TestSqlServer::FromEnvironment();
    // Empty until Create runs. The destructor drops a database only when it holds a name.
    QString m_dbName;
    QString m_connection =
        QStringLiteral("test-mssql-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// Any backend name other than "sqlserver" gives the embedded store.
std::unique_ptr<CloudStore> makeStore(const std::string& backend) {
    if (backend == "sqlserver")
        return std::make_unique<SqlServerCloud>();
    return std::make_unique<EmbeddedCloud>();
}

// The tool folder with ZIPFiles and Temp, the embedded common database, the cloud of the
// backend, the database module and the window (never shown: start-up does not run).
class CloudWindowBase : public ::testing::Test {
  protected:
    // The backend name of the current parameter, "embedded" or "sqlserver".
    virtual std::string backend() const = 0;

    void SetUp() override {
        // Clears settings a previous test left in the shared globals before anything reads them.
        ClearSharedState();
        m_store = makeStore(backend());
        // Skipping here, before any folder, setting or connection is made, leaves TearDown with
        // null pointers and a store to reset.
        if (const QString why = m_store->Unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        // The tool path ends in '/', because zipPath, upgrades and the file checks append names to
        // it directly.
        m_tool = m_dir.filePath(QStringLiteral("tool")) + QLatin1Char('/');
        // ZIPFiles and Temp are made here. Upgrades is not, because the download tests check that
        // the download creates it.
        ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("ZIPFiles")));
        ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("Temp")));
        const QString storeFolder = m_dir.filePath(QStringLiteral("store"));
        CreateEmbeddedStore(storeFolder);
        const EmbeddedStoreOptions o;
        // Both the common and the cloud settings first point at the embedded store.
        // SqlServerCloud::Create then overrides the cloud ones, so the common database is embedded
        // on every backend.
        sCommonHost = sCloudHost = QDir::toNativeSeparators(storeFolder);
        sCommonDBName = o.commonName;
        sCloudDBName = o.cloudName;
        sCommonUser = sCloudUser = o.user;
        sCommonPswd = sCloudPswd = o.pswd;
        sCommonConnector = sCloudConnector = QStringLiteral("SQLite");
        // Create's ASSERTs end only Create. The fatal-failure check keeps the window from being
        // built on a store that was never made.
        m_store->Create(storeFolder);
        if (HasFatalFailure())
            return;
        // The tool folder stands in for the program's folder. Tests look for Temp, Upgrades and
        // CMNSQLError.TXT below it.
        sExePath = m_tool;
        // A global raw pointer the window's code uses. It is deleted and nulled in TearDown.
        cData = new TcData;
        ASSERT_TRUE(cData->ConnectDB_Common());
        ASSERT_TRUE(cData->ConnectDB_Cloud());
        m_resources = std::make_unique<TsData>();
        // The window is made after the data module has connected both databases and the resources
        // exist.
        m_window = std::make_unique<TfrmMAIN000>();
        // Points the ZIP grid at the tool's ZIPFiles folder, so LoadZIPFileList lists the archives
        // each test makes there.
        m_window->sZIPPath = m_tool + QStringLiteral("ZIPFiles/");
        ASSERT_NE(m_window->grdZIPFilesModel, nullptr);
        ASSERT_NE(m_window->qrySysProgReleaseModel, nullptr);
    }
    // Destroys in reverse of SetUp: the window first, then the resources and the data module with
    // its connections, and the test's store last. The cursor is reset so an override cursor a
    // failed test left does not leak into the next test.
    void TearDown() override {
        m_window.reset();
        m_resources.reset();
        delete cData;
        cData = nullptr;
        m_store.reset();
        SetCursorMode(QStringLiteral("RESET"));
        ClearSharedState();
    }

    QString zipPath(const QString& name) const {
        return m_tool + QStringLiteral("ZIPFiles/") + name;
    }
    // Not created by SetUp; the first download that unpacks makes it.
    QString upgrades() const { return m_tool + QStringLiteral("Upgrades/"); }
    StringGrid& zips() { return *m_window->grdZIPFilesModel; }
    CloudReleaseModel& cloudList() { return *m_window->qrySysProgReleaseModel; }

    // Row 0 of the grid is its header, so data rows start at 1, and column 1 holds the archive's
    // file name.
    int zipRow(const QString& name) {
        for (int row = 1; row < zips().RowCount(); ++row)
            if (zips().Cell(1, row) == name)
                return row;
        ADD_FAILURE() << "no row for " << name.toStdString();
        // After recording the failure it falls back to row 1, so the test goes on against the
        // first data row instead of stopping.
        return 1;
    }
    // Column 0 holds the tick that selects an archive for upload.
    void tick(const QString& name) { zips().SetChecked(0, zipRow(name), true); }
    void focus(const QString& name) {
        const int row = zipRow(name);
        // The grid's own rows count the header but the view's model index does not. The first
        // archive, grid row 1, is therefore view row 0.
        m_window->grdZIPFiles->setCurrentIndex(zips().index(row - 1, 1));
    }
    void upload() { m_window->btnUploadLIVE->click(); }
    // Once a fault has passed, in the same window: F5 lists the one release, the ticked archive
    // of `program` uploads over it and the test download unpacks the program, with no box.
    void worksAgainWithNoBox(const QByteArray& archive, const QByteArray& program) {
        m_window->acRefresh_Cloud_Grid->trigger();
        EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
        // Exactly one release is listed: the failed commands never removed the seeded row.
        EXPECT_EQ(cloudList().rowCount(), 1);
        upload();
        EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
        const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
        ASSERT_EQ(pay.size(), 1);
        // The archive ticked before the fault is still ticked, so this upload sends it again and
        // replaces the seeded release.
        EXPECT_TRUE(pay[0].rar == archive);
        download();
        EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
        // Both callers set the grid's focus on the CORPAY archive earlier, so the download fetches
        // CORPAY and unpacks CORPAY.EXE.
        EXPECT_TRUE(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")) == program);
    }
    void download() { m_window->btnDownload->click(); }
    void clickNav(const char* item) {
        // Item gives null for a name the navigation bar does not have; the ASSERT then ends the
        // helper instead of crashing on the click.
        QToolButton* b = m_window->dxNavBar1->Item(QString::fromLatin1(item));
        ASSERT_NE(b, nullptr) << item;
        b->click();
    }
    // The cloud connection drops and the server cannot be reached again: closed behind the
    // tool's back, with settings that lead nowhere (a refused port, a folder that is not there).
    void loseCloudForGood() {
        cData->CloudDB().close();
        sCloudHost = QStringLiteral("127.0.0.1,1");
    }
    ReleaseRow seed(const QString& suite, const QString& prog, const QString& version,
                    const QByteArray& rar) {
        // Fixed earlier values in every text column let assertions tell a kept release
        // (description "earlier", notes "earlier notes") from one the upload replaced. The
        // returned row has no RecID.
        ReleaseRow r;
        r.suite = suite;
        r.progName = prog;
        r.version = version;
        r.description = QStringLiteral("earlier");
        r.critical = QStringLiteral("N");
        r.minDBVersion = QStringLiteral("1.0");
        r.notes = QStringLiteral("earlier notes");
        r.date = QStringLiteral("2020/01/02");
        r.time = QStringLiteral("03:04:05");
        r.rar = rar;
        m_store->Insert(r);
        return r;
    }
    // Counts only boxes of kind "error", so the questions asked by delete are left out. Each
    // counted box must also carry the application's title as its caption.
    QStringList errorBoxes() {
        QStringList r;
        for (const ScriptedDialogs::Box& b : m_boxes->boxes)
            if (b.kind == QLatin1String("error")) {
                EXPECT_EQ(b.caption, kApplicationTitle);
                r << b.text;
            }
        return r;
    }
    // Every file or link below a folder (relative names); none when it does not exist.
    static QStringList filesBelow(const QString& folder) {
        QStringList r;
        // System and Hidden make links and dot files count too. The list is sorted, so comparisons
        // do not depend on the directory's order.
        QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            r << QDir(folder).relativeFilePath(it.next());
        r.sort();
        return r;
    }

    // Every folder and file a test makes lives below it; it is removed when the fixture is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_tool;
    // Records each box the window would show instead of showing it, and answers questions from the
    // answers list the tests fill.
    ScopedScriptedDialogs m_boxes;
    std::unique_ptr<CloudStore> m_store;
    std::unique_ptr<TsData> m_resources;
    std::unique_ptr<TfrmMAIN000> m_window;
};

// Runs every TEST_P below once per backend name.
class CloudWindow : public CloudWindowBase, public ::testing::WithParamInterface<std::string> {
  protected:
    std::string backend() const override { return GetParam(); }
};

// --- upload ---

TEST_P(CloudWindow, UploadLeavesOneRowPerProgramHoldingItsArchive) {
    // CORPAY in two suites, CORTAX, and CORPOS, which no archive names. After the upload the first
    // two programs have one row each and CORPOS keeps its own.
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "old payroll archive");
    seed(QStringLiteral("OTHERSUITE"), QStringLiteral("CORPAY"), QStringLiteral("5023"),
         "other suite");
    seed(kSuite, QStringLiteral("CORTAX"), QStringLiteral("1000"), "old tax archive");
    seed(kSuite, QStringLiteral("CORPOS"), QStringLiteral("7"), "not uploaded today");
    const QByteArray pay = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                       QStringLiteral("CORPAY.EXE"), programBytes("CORPAY"));
    const QByteArray tax = makeArchive(zipPath(QStringLiteral("CORTAX_2050.ZIP")),
                                       QStringLiteral("CORTAX.EXE"), programBytes("CORTAX", 70000));
    const QByteArray newer = makeArchive(zipPath(QStringLiteral("CORNEW_1.ZIP")),
                                         QStringLiteral("CORNEW.EXE"), programBytes("CORNEW"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    tick(QStringLiteral("CORTAX_2050.ZIP"));
    tick(QStringLiteral("CORNEW_1.ZIP"));
    const int payRow = zipRow(QStringLiteral("CORPAY_5023.ZIP"));
    const int taxRow = zipRow(QStringLiteral("CORTAX_2050.ZIP"));
    // Column 6 is the critical tick, 7 the minimum database version and 8 the notes, as the
    // assertions on the stored rows show. The leading space in " 7.1" checks that the value is
    // stored untrimmed.
    zips().SetChecked(6, payRow, true);
    zips().SetCell(7, payRow, QStringLiteral(" 7.1"));
    zips().SetCell(8, taxRow, QStringLiteral("Bob's fix for 'rounding'"));

    upload();

    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> payRows = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(payRows.size(), 1);
    const ReleaseRow& p = payRows[0];
    EXPECT_EQ(p.suite, kSuite);
    EXPECT_EQ(p.version, QStringLiteral("5023"));
    // "Payroll" is in no grid cell. It comes from the common catalogue; CORNEW, which has no entry
    // there, gets an empty description.
    EXPECT_EQ(p.description, QStringLiteral("Payroll"));
    EXPECT_EQ(p.critical, QStringLiteral("Y"));
    EXPECT_EQ(p.minDBVersion, QStringLiteral(" 7.1"));
    EXPECT_EQ(p.notes, QString());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2}$")).match(p.date).hasMatch())
        << p.date.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$")).match(p.time).hasMatch())
        << p.time.toStdString();
    EXPECT_TRUE(p.rar == pay) << "the stored archive differs from the file";

    const QList<ReleaseRow> taxRows = m_store->RowsOf(QStringLiteral("CORTAX"));
    ASSERT_EQ(taxRows.size(), 1);
    // CORTAX's critical tick was never set, so it is stored as "N".
    EXPECT_EQ(taxRows[0].critical, QStringLiteral("N"));
    EXPECT_EQ(taxRows[0].notes, QStringLiteral("Bob's fix for 'rounding'"));
    EXPECT_TRUE(taxRows[0].rar == tax);

    const QList<ReleaseRow> newRows = m_store->RowsOf(QStringLiteral("CORNEW"));
    ASSERT_EQ(newRows.size(), 1);
    EXPECT_EQ(newRows[0].description, QString()) << "no catalogue row: empty description";
    EXPECT_TRUE(newRows[0].rar == newer);

    const QList<ReleaseRow> posRows = m_store->RowsOf(QStringLiteral("CORPOS"));
    ASSERT_EQ(posRows.size(), 1);
    EXPECT_EQ(posRows[0].rar, QByteArray("not uploaded today"));

    // Column 9 is the per-row status; every ticked row ends marked as uploaded.
    for (int row : {payRow, taxRow, zipRow(QStringLiteral("CORNEW_1.ZIP"))})
        EXPECT_EQ(zips().Cell(9, row), QStringLiteral("* Uploaded *"));
    EXPECT_EQ(sStatusKind1, QStringLiteral("Msg"));
    EXPECT_EQ(sStatusText1, QStringLiteral("Complete: "));
    // The label names the last grid row's archive, because the upload walks every row of the grid
    // and the label keeps the last one.
    EXPECT_EQ(m_window->lblUploadFile->text(),
              QStringLiteral("Uploading File : ") + zips().Cell(1, zips().RowCount() - 1));
    // The label shows grid rows over ticked rows: three archives, all three ticked, give 3/3.
    EXPECT_EQ(m_window->lblUploadSelected->text(), QStringLiteral("Selected Upload Files : 3/3"));
    EXPECT_TRUE(zips().IsChecked(0, payRow)) << "ticks stay";
    // LoadCloudGrid never ran in this test, and the upload does not load the list.
    EXPECT_EQ(cloudList().rowCount(), 0) << "the upload does not reload the cloud list";
    EXPECT_TRUE(cData->rUpdSQL.boundValues().isEmpty())
        << "the last archive is still held after the upload";
}

TEST_P(CloudWindow, SameProgramAndVersionTwiceGivesOneNewRow) {
    // Uploading the same archive twice must still leave one row. A different RecID shows the old
    // row was removed and a new one inserted, not updated in place.
    const QByteArray pay = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                       QStringLiteral("CORPAY.EXE"), programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    upload();
    const QList<ReleaseRow> first = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(first.size(), 1);
    upload();
    const QList<ReleaseRow> second = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(second[0].recId, first[0].recId) << "the release is inserted anew";
    EXPECT_TRUE(second[0].rar == pay);
    EXPECT_TRUE(errorBoxes().isEmpty());
}

TEST_P(CloudWindow, ArchiveGoneSinceListingSendsNothing) {
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "earlier payroll");
    // Row 1, not ticked: the progress label counts grid rows, not uploads.
    makeArchive(zipPath(QStringLiteral("CORAAA_1.ZIP")), QStringLiteral("CORAAA.EXE"),
                programBytes("CORAAA"));
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    const QByteArray tax = makeArchive(zipPath(QStringLiteral("CORTAX_2050.ZIP")),
                                       QStringLiteral("CORTAX.EXE"), programBytes("CORTAX"));
    m_window->LoadZIPFileList();
    // Names sort as CORAAA, CORPAY, CORTAX, so CORTAX is grid row 3 and the label below reads 3
    // rows.
    ASSERT_EQ(zipRow(QStringLiteral("CORTAX_2050.ZIP")), 3);
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    tick(QStringLiteral("CORTAX_2050.ZIP"));
    // The archive is removed after the listing, so the grid still has its row when the upload
    // reaches it.
    ASSERT_TRUE(QFile::remove(zipPath(QStringLiteral("CORPAY_5023.ZIP"))));
    // Set by hand so the final status text, which ends with this name, can be predicted.
    m_window->sZIPFileName = m_tool + QStringLiteral("ZIPFiles/CORTAX_2050.ZIP");

    upload();

    // The vanished archive's row stays at "-- Uploading": no failed marker and no box, and its
    // earlier release is kept.
    EXPECT_EQ(zips().Cell(9, zipRow(QStringLiteral("CORPAY_5023.ZIP"))),
              QStringLiteral("-- Uploading"));
    EXPECT_EQ(zips().Cell(9, zipRow(QStringLiteral("CORTAX_2050.ZIP"))),
              QStringLiteral("* Uploaded *"));
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_EQ(pay[0].version, QStringLiteral("4000"));
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORTAX")).size(), 1);
    EXPECT_TRUE(m_store->RowsOf(QStringLiteral("CORAAA")).isEmpty());
    // The unticked row's status cell is never written.
    EXPECT_EQ(zips().Cell(9, 1), QString());
    EXPECT_TRUE(errorBoxes().isEmpty());
    // Three grid rows, two ticked: 3/2.
    EXPECT_EQ(m_window->lblUploadSelected->text(), QStringLiteral("Selected Upload Files : 3/2"));
    EXPECT_EQ(sStatusKind1, QStringLiteral("Msg"));
    EXPECT_EQ(sStatusText1, QStringLiteral("Complete: ") + m_window->sZIPFileName);
}

// A failure at any step of one archive's upload: nothing of it stays, the earlier release is
// whole, the row and the box say so, and the command stops there.
class CloudUploadFault : public CloudWindowBase,
                         public ::testing::WithParamInterface<std::tuple<std::string, Fault>> {
  protected:
    // The backend is the first element of the tuple parameter, the fault the second.
    std::string backend() const override { return std::get<0>(GetParam()); }
};

TEST_P(CloudUploadFault, EarlierReleaseSurvivesAndTheRowSaysFailed) {
    const Fault fault = std::get<1>(GetParam());
    // A real archive, stored as the earlier release, so its bytes can be compared whole after the
    // failure.
    const QByteArray earlier = makeArchive(m_tool + QStringLiteral("earlier.ZIP"),
                                           QStringLiteral("CORPAY.EXE"), programBytes("old"));
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), earlier);
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    makeArchive(zipPath(QStringLiteral("CORTAX_2050.ZIP")), QStringLiteral("CORTAX.EXE"),
                programBytes("CORTAX"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    tick(QStringLiteral("CORTAX_2050.ZIP"));
    // The faults are installed after listing and ticking, so only the upload meets them.
    for (const QString& sql : m_store->FaultStatements(fault))
        m_store->Exec(sql);
    // This fault has no SQL; the window's connection is closed and its host pointed nowhere
    // instead.
    if (fault == Fault::ClosedConnection)
        loseCloudForGood();

    upload();

    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_EQ(pay[0].version, QStringLiteral("4000"));
    EXPECT_EQ(pay[0].description, QStringLiteral("earlier"));
    EXPECT_EQ(pay[0].notes, QStringLiteral("earlier notes"));
    EXPECT_TRUE(pay[0].rar == earlier) << "the earlier archive is not whole";
    // CORTAX sorts after CORPAY, so nothing of it is stored when the command stops at CORPAY's
    // failure.
    EXPECT_TRUE(m_store->RowsOf(QStringLiteral("CORTAX")).isEmpty())
        << "the command goes no further";

    EXPECT_EQ(zips().Cell(9, zipRow(QStringLiteral("CORPAY_5023.ZIP"))),
              QStringLiteral("** Upload FAILED **"));
    // CORTAX's status cell stays empty because the command never reached it.
    EXPECT_EQ(zips().Cell(9, zipRow(QStringLiteral("CORTAX_2050.ZIP"))), QString());
    const QStringList boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("CORPAY"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(m_store->FaultMessage(fault), Qt::CaseInsensitive))
        << boxes[0].toStdString();
    // Slot 1 still shows the command's own text; a run that completes shows "Complete:" there
    // instead.
    EXPECT_EQ(sStatusText1, QStringLiteral("Uploading ZIP Files to the Cloud"));

    if (fault != Fault::ClosedConnection) {
        // The failing statement's text is saved to CMNSQLError.TXT in the tool folder. statement[]
        // is indexed by the fault: Fault::Blob (2) expects the RARFile update with its :imgBlob
        // parameter. ClosedConnection runs no statement and has no entry.
        const QString saved =
            QString::fromLatin1(readBytes(m_tool + QStringLiteral("CMNSQLError.TXT")));
        const char* const statement[] = {"DELETE FROM vcSysProgRelease",
                                         "INSERT INTO [vcSysProgRelease]", "[RARFile] = :imgBlob",
                                         "[MinDBVersion] = "};
        EXPECT_TRUE(saved.contains(QString::fromLatin1(statement[static_cast<int>(fault)])))
            << saved.toStdString();
    }

    // MissingColumn leaves the table without MinDBVersion and ClosedConnection leaves the host
    // pointing nowhere. Neither is undone, so the rest applies only to the trigger faults.
    if (fault == Fault::MissingColumn || fault == Fault::ClosedConnection)
        return;
    // The next upload on the same connection works, and is one unit again: a blob refused now
    // undoes its removal and its release row as well.
    for (const QString& sql : m_store->ClearFaultStatements())
        m_store->Exec(sql);
    // Clears the recorded boxes, so the counts below see only the next upload's boxes.
    m_boxes->boxes.clear();
    upload();
    ASSERT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> now = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(now[0].version, QStringLiteral("5023"));
    EXPECT_TRUE(now[0].rar == readBytes(zipPath(QStringLiteral("CORPAY_5023.ZIP"))));
    // CORTAX is still ticked, so this upload sends it too.
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORTAX")).size(), 1);

    for (const QString& sql : m_store->FaultStatements(Fault::Blob))
        m_store->Exec(sql);
    // Only CORPAY is ticked now, so the single box and the kept row both belong to it.
    zips().SetChecked(0, zipRow(QStringLiteral("CORTAX_2050.ZIP")), false);
    m_boxes->boxes.clear();
    upload();
    EXPECT_EQ(errorBoxes().size(), 1);
    const QList<ReleaseRow> kept = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(kept.size(), 1);
    // The same RecID shows the removal of the row was rolled back along with the refused blob.
    EXPECT_EQ(kept[0].recId, now[0].recId) << "the removal was not undone";
    EXPECT_TRUE(kept[0].rar == now[0].rar);
}

// Runs `what` on every turn of the event loop while a command runs, for as long as it returns
// false; a command lets the loop turn whenever it repaints.
class EveryTurn {
  public:
    // A zero-interval QTimer fires whenever the event loop has nothing else pending, so the
    // callback runs between a command's repaints. It stops when the callback returns true, or when
    // this object goes out of scope. The tests wrap each command in a block so the timer ends with
    // it.
    explicit EveryTurn(std::function<bool()> what) : m_what(std::move(what)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_what())
                m_timer.stop();
        });
        m_timer.start(0);
    }

  private:
    std::function<bool()> m_what;
    QTimer m_timer;
};

// Random bytes do not deflate: the archive is about as large as its program.
QByteArray incompressible(qint64 size) {
    // Every byte is overwritten below, so the array is not initialised first.
    QByteArray b(size, Qt::Uninitialized);
    // A 32-bit xorshift with shifts 13, 17 and 5. The fixed seed gives the same bytes on every
    // run, and the low byte of each step becomes one output byte.
    quint32 x = 2463534242u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return b;
}

// Another upload of the program holds it (here the test's own session lock): the window keeps
// repainting, the third panel says why it waits, and the upload goes on once the other ends.
// Another upload of the program holds it: on SQL Server through the application lock, on the
// embedded store through a write transaction of another connection.
void holdProgram(CloudStore& store, bool sqlServer) {
    // On SQL Server the lock belongs to the test's session, so it lasts until releaseProgram or
    // until that session ends. The resource name is built from the database name and the program.
    // On the embedded store BEGIN IMMEDIATE takes the file's write lock, so the window's write has
    // to wait.
    store.Exec(sqlServer ? QStringLiteral("DECLARE @r int, @res nvarchar(255) = N'corUPD "
                                          "release ' + DB_NAME() + N' CORPAY'; EXEC @r = "
                                          "sp_getapplock @Resource = @res, @LockMode = "
                                          "'Exclusive', @LockOwner = 'Session'; SELECT @r")
                         : QStringLiteral("BEGIN IMMEDIATE"));
}
void releaseProgram(CloudStore& store, bool sqlServer) {
    // Mirrors holdProgram: releases the session's application lock, or COMMIT ends the write
    // transaction and frees the file.
    store.Exec(sqlServer ? QStringLiteral("DECLARE @res nvarchar(255) = N'corUPD release ' + "
                                          "DB_NAME() + N' CORPAY'; EXEC sp_releaseapplock "
                                          "@Resource = @res, @LockOwner = 'Session'")
                         : QStringLiteral("COMMIT"));
}

// What the narrow third panel says while the upload waits: a text that fits it, with the whole
// of it in the bar's tool tip.
bool saysItWaits(TStatusBar* bar) {
    // Returns false until the third panel's text starts with "Wait", so EveryTurn keeps polling.
    // Once it does, it checks that the text fits the panel with 8 pixels to spare and that the
    // tool tip holds the whole reason.
    const QString shown = bar->PanelAt(2).text;
    if (!shown.startsWith(QLatin1String("Wait")))
        return false;
    EXPECT_LE(QFontMetrics(bar->font()).horizontalAdvance(shown), bar->PanelRect(2).width() - 8)
        << shown.toStdString();
    EXPECT_TRUE(bar->toolTip().contains(QLatin1String("Waiting for the other upload of CORPAY")))
        << bar->toolTip().toStdString();
    return true;
}

TEST_P(CloudWindow, AnUploadWaitingForAnotherSaysSoAndKeepsTheWindowAlive) {
    const bool sqlServer = GetParam() == "sqlserver";
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    // The lock is taken before the click, so the upload meets it at once and has to wait.
    holdProgram(*m_store, sqlServer);
    TStatusBar* bar = m_window->StatusBar1;
    // Found by object name. It must be hidden before any command runs, and the callbacks check
    // that it shows while the upload waits.
    auto* stop = m_window->findChild<QAbstractButton*>(QStringLiteral("btnStopTransfer"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isHidden());
    int turnsWhileWaiting = 0;
    {
        // Releases the lock only after three turns of the window's loop during the wait, to show
        // the window kept turning and did not freeze on the lock.
        EveryTurn w([&] {
            if (!saysItWaits(bar))
                return false;
            EXPECT_FALSE(stop->isHidden());
            // A few turns of the event loop while it waits, then the other upload ends.
            if (++turnsWhileWaiting < 3)
                return false;
            releaseProgram(*m_store, sqlServer);
            return true;
        });
        // Returns only after the callback has released the lock and the upload has finished.
        upload();
    }
    EXPECT_GE(turnsWhileWaiting, 3) << "the window did not say it waits, or froze";
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_TRUE(pay[0].rar == archive);
    // Once the upload is done the third panel is cleared and Stop is hidden again.
    EXPECT_EQ(bar->PanelAt(2).text, QString());
    EXPECT_TRUE(stop->isHidden());
}

TEST_P(CloudWindow, StopWhileAnUploadWaitsUndoesItAndSaysSo) {
    const bool sqlServer = GetParam() == "sqlserver";
    seed(QStringLiteral("CORVANE"), QStringLiteral("CORPAY"), QStringLiteral("5022"),
         QByteArray("the earlier archive"));
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    holdProgram(*m_store, sqlServer);
    auto* stop = m_window->findChild<QAbstractButton*>(QStringLiteral("btnStopTransfer"));
    ASSERT_NE(stop, nullptr);
    bool pressed = false;
    {
        EveryTurn w([&] {
            if (!saysItWaits(m_window->StatusBar1))
                return false;
            EXPECT_FALSE(stop->isHidden());
            // Pressed on the first turn the panel says it waits, so the upload is stopped while
            // still waiting for the lock.
            stop->click();
            pressed = true;
            return true;
        });
        upload();
    }
    // The test held the lock until now; it is released only after the stopped command has ended.
    releaseProgram(*m_store, sqlServer);
    EXPECT_TRUE(pressed);
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_TRUE(errorBoxes().first().contains(QLatin1String("was STOPPED")))
        << errorBoxes().first().toStdString();
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    // The stopped upload left the seeded release 5022 in place.
    EXPECT_EQ(pay[0].version, QStringLiteral("5022"));
    EXPECT_TRUE(stop->isHidden());
    // The next upload goes through on the same window.
    m_boxes->boxes.clear();
    upload();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORPAY")).value(0).version, QStringLiteral("5023"));
}

// Uploads refused because another upload holds the program never add up in one session (some
// compatible servers fall over after a handful): each refusal gives its session up, and after
// six the server still takes a new session and the next upload goes through.
TEST_P(CloudWindow, RefusedUploadsNeverAddUpInOneSession) {
    const bool sqlServer = GetParam() == "sqlserver";
    // The lock wait is cut to one second so six refusals end quickly. Restore's destructor puts 0
    // back even when an ASSERT leaves the test early.
    SetReleaseLockWaitSecondsForTests(1);
    struct Restore {
        ~Restore() { SetReleaseLockWaitSecondsForTests(0); }
    } restore;
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    holdProgram(*m_store, sqlServer);
    // Each run meets the held lock and is refused, with one box saying FAILED.
    for (int i = 1; i <= 6; ++i) {
        m_boxes->boxes.clear();
        upload();
        ASSERT_EQ(errorBoxes().size(), 1) << "refusal " << i;
        EXPECT_TRUE(errorBoxes().first().contains(QLatin1String("FAILED")))
            << errorBoxes().first().toStdString();
        if (sqlServer) {
            // On SQL Server each refusal must leave the window's cloud connection closed, so
            // refusals never pile up in one session.
            EXPECT_FALSE(cData->CloudDB().isOpen()) << "refusal " << i << " kept its session";
        }
    }
    releaseProgram(*m_store, sqlServer);
    // The test's own session is opened again, and SELECT 1 on it shows the server still takes a
    // new session after six refusals.
    m_store->Reconnect();
    m_store->Exec(QStringLiteral("SELECT 1"));
    m_boxes->boxes.clear();
    upload();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_TRUE(pay[0].rar == archive);
}

// Presses Stop as soon as the archive's gauge shows: the archive is then on its way. The panel
// is a gauge by design until a transfer ends, so it starts as a transfer leaves it.
class StopOnceItMoves {
  public:
    // The panel is forced to text first, so a gauge left by an earlier transfer cannot trigger the
    // stop before this command's transfer starts. Build it before the command, inside the block
    // that also runs the command.
    explicit StopOnceItMoves(TfrmMAIN000& window)
        : m_turn([this, &window] {
              // Looked up on each turn. Until the button shows and the panel turns into a gauge,
              // the command has not reached its transfer.
              auto* stop = window.findChild<QAbstractButton*>(QStringLiteral("btnStopTransfer"));
              const TStatusBar::Panel& panel = window.StatusBar1->PanelAt(2);
              if (!stop || stop->isHidden() || panel.style != TStatusBar::PanelStyle::Gauge)
                  return false;
              stop->click();
              pressed = true;
              return true;
          }) {
        window.StatusBar1->SetPanelStyle(2, TStatusBar::PanelStyle::Text);
    }
    // Set by the callback once it has clicked Stop, for the test to check afterwards.
    bool pressed = false;

  private:
    EveryTurn m_turn;
};

// Stop while the archive is on its way, on every store: the upload is undone and says so, and
// the next upload goes through.
TEST_P(CloudWindow, StopWhileTheArchiveGoesUpUndoesItAndSaysSo) {
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5022"), "the earlier archive");
    // 6,291,461 random bytes give an archive of about that size, so the transfer takes many pieces
    // and many turns of the loop.
    const QByteArray archive =
        makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                    incompressible(6 * 1048576 + 5));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    {
        // Scoped with the command, so its timer stops polling once the upload returns.
        StopOnceItMoves stop(*m_window);
        upload();
        EXPECT_TRUE(stop.pressed) << "the upload never showed its progress";
    }
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_TRUE(errorBoxes().first().contains(QLatin1String("was STOPPED")))
        << errorBoxes().first().toStdString();
    QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    // The stopped upload left the seeded release in place.
    EXPECT_EQ(pay[0].version, QStringLiteral("5022"));
    m_boxes->boxes.clear();
    upload();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_TRUE(pay[0].rar == archive);
}

// Stop while the archive comes down: what an earlier download left in Temp and Upgrades stays
// as it was, and the box says the download was stopped.
TEST_P(CloudWindow, StopWhileTheArchiveComesDownLeavesTempAndUpgradesAsTheyWere) {
    // The cloud archive is large and unlike the small local one, so a completed download can be
    // told from the local file.
    const QByteArray cloud =
        makeArchive(m_tool + QStringLiteral("cloud.ZIP"), QStringLiteral("CORPAY.EXE"),
                    incompressible(6 * 1048576 + 5));
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), cloud);
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    const QString temp = m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP");
    // Pre-filled Temp and Upgrades stand for what an earlier download left; the stopped one must
    // leave both untouched.
    writeBytes(temp, "what the last download left");
    ASSERT_TRUE(QDir().mkpath(upgrades()));
    writeBytes(upgrades() + QStringLiteral("CORPAY.EXE"), "the program unpacked last time");
    m_window->LoadZIPFileList();
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    {
        StopOnceItMoves stop(*m_window);
        download();
        EXPECT_TRUE(stop.pressed) << "the download never showed its progress";
    }
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_TRUE(errorBoxes().first().contains(QLatin1String("was STOPPED")))
        << errorBoxes().first().toStdString();
    EXPECT_EQ(readBytes(temp), QByteArray("what the last download left"));
    // Temp holds only the earlier file, so the stopped download left no partial file beside it.
    EXPECT_EQ(filesBelow(m_tool + QStringLiteral("Temp")),
              QStringList{QStringLiteral("CORPAY_5023.ZIP")});
    EXPECT_EQ(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")),
              QByteArray("the program unpacked last time"));
    m_boxes->boxes.clear();
    download();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    // A full download replaces the Temp file with the cloud's archive.
    EXPECT_TRUE(readBytes(temp) == cloud);
}

TEST_P(CloudWindow, TransfersShowHowFarTheyAreInTheThirdPanel) {
    // 3,145,733 random bytes, so both transfers take long enough for the gauge to show.
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                incompressible(3 * 1048576 + 5));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    TStatusBar* bar = m_window->StatusBar1;
    ASSERT_NE(bar, nullptr);
    // Builds a callback that records whether a gauge was seen and checks its value stays within 0
    // to 100. It always returns false, so it watches the whole command.
    auto watch = [bar](bool& sawGauge) {
        return [bar, &sawGauge] {
            if (bar->PanelAt(2).style == TStatusBar::PanelStyle::Gauge) {
                sawGauge = true;
                EXPECT_GE(bar->PanelAt(2).gaugeValue, 0);
                EXPECT_LE(bar->PanelAt(2).gaugeValue, 100);
                // Slot 1 keeps what the command says it is doing.
                EXPECT_EQ(sStatusText1, QStringLiteral("Uploading ZIP Files to the Cloud"));
            }
            return false;
        };
    };
    bool upGauge = false;
    {
        EveryTurn w(watch(upGauge));
        upload();
    }
    ASSERT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(upGauge) << "the upload never showed its progress";
    // After the transfer the third panel is text again and empty.
    EXPECT_EQ(bar->PanelAt(2).style, TStatusBar::PanelStyle::Text);
    EXPECT_EQ(bar->PanelAt(2).text, QString());

    bool downGauge = false;
    sStatusText1 = QStringLiteral("Uploading ZIP Files to the Cloud"); // what the watch expects
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    {
        EveryTurn w(watch(downGauge));
        download();
    }
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(downGauge) << "the download never showed its progress";
    EXPECT_EQ(bar->PanelAt(2).style, TStatusBar::PanelStyle::Text);
    // The download writes Temp/<archive name>. Its bytes equal the local archive because that
    // archive was just uploaded.
    EXPECT_TRUE(readBytes(m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP")) ==
                readBytes(zipPath(QStringLiteral("CORPAY_5023.ZIP"))));
}

TEST_P(CloudWindow, EveryCharacterOfTheReleaseDetailsIsKept) {
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    const int row = zipRow(QStringLiteral("CORPAY_5023.ZIP"));
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    // Japanese, Greek, a euro sign, curly quotes and an emoji outside the Basic Multilingual Plane
    // (a surrogate pair in UTF-16) check that the store keeps every character of both fields.
    const QString dbVersion = QStringLiteral("日本語 7.1");
    const QString notes =
        QStringLiteral("Ελληνικά: διόρθωση — 日本語の修正, l'€uro ’quoted’ \U0001F680");
    zips().SetCell(7, row, dbVersion);
    zips().SetCell(8, row, notes);
    upload();
    ASSERT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_EQ(pay[0].minDBVersion, dbVersion);
    EXPECT_EQ(pay[0].notes, notes);
}

// A command the environment names restarts the SQL Server of CORUPD_TEST_SQLSERVER, waiting
// until it takes logins again (CORUPD_TEST_SQLSERVER_RESTART).
QString restartCommand() {
    // Empty when the variable is unset; the restart tests then skip.
    return qEnvironmentVariable("CORUPD_TEST_SQLSERVER_RESTART");
}
bool restartServer() {
    // Runs through /bin/sh -c, so the variable may hold a whole shell command line. Only exit code
    // 0 counts as success; QProcess::execute gives -2 when the process cannot start and -1 when it
    // crashes.
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), restartCommand()}) ==
           0;
}
// A macro rather than a function, because GTEST_SKIP has to return from the test body itself.
#define SKIP_UNLESS_RESTARTABLE()                                                                  \
    if (GetParam() != "sqlserver")                                                                 \
        GTEST_SKIP() << "the embedded store has no server to restart";                             \
    if (restartCommand().isEmpty())                                                                \
    GTEST_SKIP() << "CORUPD_TEST_SQLSERVER_RESTART names no command that restarts the server"

TEST_P(CloudWindow, ServerRestartBetweenCommandsGoesUnnoticed) {
    SKIP_UNLESS_RESTARTABLE();
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "earlier archive");
    // A 200000-byte program, so the archive is well over the download's hundred-byte floor.
    const QByteArray program = programBytes("CORPAY 5023", 200000);
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), program);
    m_window->LoadZIPFileList();

    ASSERT_TRUE(restartServer());
    // Only the test's own connection is reopened. The window's connection is left to the command
    // that follows, which has to notice the dropped session itself.
    m_store->Reconnect();
    m_window->acRefresh_Cloud_Grid->trigger();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    // The one seeded release is listed, and no box was shown.
    EXPECT_EQ(cloudList().rowCount(), 1);

    ASSERT_TRUE(restartServer());
    m_store->Reconnect();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    upload();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_TRUE(pay[0].rar == archive);

    ASSERT_TRUE(restartServer());
    m_store->Reconnect();
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")) == program);
}

TEST_P(CloudWindow, ServerRestartDuringAnUploadKeepsTheEarlierRelease) {
    SKIP_UNLESS_RESTARTABLE();
    const QByteArray earlier = makeArchive(m_tool + QStringLiteral("earlier.ZIP"),
                                           QStringLiteral("CORPAY.EXE"), programBytes("old"));
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), earlier);
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                incompressible(3 * 1048576));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));

    // The gauge shows once the unit has removed the earlier release and written the new row,
    // just before the archive's first piece goes: the server goes down right then.
    bool restarted = false;
    {
        // restartServer blocks inside the callback until the server takes logins again, so the
        // upload's next write goes to a freshly started server.
        EveryTurn w([&] {
            if (m_window->StatusBar1->PanelAt(2).style != TStatusBar::PanelStyle::Gauge)
                return false;
            restarted = restartServer();
            return true;
        });
        upload();
    }
    ASSERT_TRUE(restarted);
    m_store->Reconnect();
    const QStringList boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    // The box must say the connection was lost and that the earlier release is still stored.
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("connection to the cloud database was lost")))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("still holds the release it had before")));
    const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_EQ(pay[0].version, QStringLiteral("4000"));
    EXPECT_TRUE(pay[0].rar == earlier);

    // The next commands work at the first try.
    m_boxes->boxes.clear();
    // No retry is made: each command must work at the first attempt on the same window.
    m_window->acRefresh_Cloud_Grid->trigger();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cloudList().rowCount(), 1);
    upload();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORPAY"))[0].version, QStringLiteral("5023"));
}

// Both connections drop behind the tool's back and cannot be opened while their server is
// away: every command says why, and the first command after the server is back works, in the
// same window, without a word.
TEST_P(CloudWindow, ConnectionsAwayForAWhileComeBackAtTheNextCommand) {
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "earlier archive");
    const QByteArray program = programBytes("CORPAY 5023", 200000);
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), program);
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));

    // The real hosts are kept so they can be put back once the commands have failed.
    const QString cloudHost = sCloudHost, commonHost = sCommonHost;
    // Both the cloud and the common connection are closed behind the data module's back.
    cData->CloudDB().close();
    cData->CorvaneCommon().close();
    // Both hosts now lead nowhere, so every reopen attempt fails.
    sCloudHost = sCommonHost = QStringLiteral("127.0.0.1,1");

    // Away: each command fails with the reason, never with an empty one.
    auto failsWithAReason = [&](const char* what) {
        const QStringList boxes = errorBoxes();
        ASSERT_FALSE(boxes.isEmpty()) << what;
        for (const QString& box : boxes)
            EXPECT_TRUE(box.contains(QStringLiteral("could not be opened again")))
                << what << ": " << box.toStdString();
        m_boxes->boxes.clear();
    };
    m_window->acRefresh_Cloud_Grid->trigger();
    failsWithAReason("F5");
    upload();
    failsWithAReason("upload");
    EXPECT_EQ(zips().Cell(9, zipRow(QStringLiteral("CORPAY_5023.ZIP"))),
              QStringLiteral("** Upload FAILED **"));
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    failsWithAReason("download");
    // The catalogue lookup uses the common connection, so it fails as well.
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    failsWithAReason("catalogue lookup");
    // None of the failed commands changed the stored release.
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORPAY"))[0].version, QStringLiteral("4000"));

    // Back.
    sCloudHost = cloudHost;
    sCommonHost = commonHost;
    // A non-empty description shows the common connection was reopened without a box.
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    EXPECT_FALSE(sPgmDescription.isEmpty());
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    worksAgainWithNoBox(archive, program);
}

// Commands the environment names stop the SQL Server of CORUPD_TEST_SQLSERVER, and start it
// again, each returning once done (CORUPD_TEST_SQLSERVER_STOP, CORUPD_TEST_SQLSERVER_START).
bool runServerCommand(const char* variable) {
    // Same shell form as restartServer, with the command taken from the named variable.
    return QProcess::execute(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"), qEnvironmentVariable(variable)}) == 0;
}
// A macro for the same reason as SKIP_UNLESS_RESTARTABLE. Both variables must be set, because the
// test needs the server started again afterwards.
#define SKIP_UNLESS_STOPPABLE()                                                                    \
    if (GetParam() != "sqlserver")                                                                 \
        GTEST_SKIP() << "the embedded store has no server to stop";                                \
    if (qEnvironmentVariable("CORUPD_TEST_SQLSERVER_STOP").isEmpty() ||                            \
        qEnvironmentVariable("CORUPD_TEST_SQLSERVER_START").isEmpty())                             \
    GTEST_SKIP() << "CORUPD_TEST_SQLSERVER_STOP and CORUPD_TEST_SQLSERVER_START name no "          \
                    "commands that stop and start the server"

TEST_P(CloudWindow, ServerAwayDuringAnUploadThenBackWorksInTheSameWindow) {
    SKIP_UNLESS_STOPPABLE();
    const QByteArray earlier = makeArchive(m_tool + QStringLiteral("earlier.ZIP"),
                                           QStringLiteral("CORPAY.EXE"), programBytes("old"));
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), earlier);
    // 3 MiB of random bytes, so the transfer is still going when the server stops.
    const QByteArray program = incompressible(3 * 1048576);
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), program);
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));

    // The window's catalogue is on the embedded store here; the catalogue lookup against a server
    // that is away is a database test.
    // The server goes away just as the archive starts to travel, and stays away. It is started
    // again at the end whatever happens, even when the stop command's status got lost.
    struct StartAtTheEnd {
        // Runs on every way out of the test, including an ASSERT that returns early, so the server
        // is never left stopped.
        ~StartAtTheEnd() { runServerCommand("CORUPD_TEST_SQLSERVER_START"); }
    } startAtTheEnd;
    bool stopped = false;
    {
        EveryTurn w([&] {
            if (m_window->StatusBar1->PanelAt(2).style != TStatusBar::PanelStyle::Gauge)
                return false;
            // The stop command runs inside the callback on the first gauge turn, so the server
            // goes away as the archive starts to travel.
            stopped = runServerCommand("CORUPD_TEST_SQLSERVER_STOP");
            return true;
        });
        upload();
    }
    ASSERT_TRUE(stopped);
    QStringList boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("connection to the cloud database was lost")))
        << boxes[0].toStdString();
    // The server stays away, so the box must not claim that the connection was opened again.
    EXPECT_FALSE(boxes[0].contains(QStringLiteral("has been opened again")))
        << boxes[0].toStdString();

    // While it is away, every command fails and says why.
    auto failsWithAReason = [&](const char* what) {
        const QStringList now = errorBoxes();
        ASSERT_FALSE(now.isEmpty()) << what;
        for (const QString& box : now) {
            // The box's reason follows the last ":-\r". A box that ends with that separator and
            // nothing after it would give no reason.
            const qsizetype colon = box.lastIndexOf(QStringLiteral(":-\r"));
            EXPECT_FALSE(colon >= 0 && box.mid(colon + 3).trimmed().isEmpty())
                << what << ": " << box.toStdString();
            EXPECT_FALSE(box.contains(QStringLiteral("Unknown error")) ||
                         box.contains(QStringLiteral("is not open")))
                << what << ": " << box.toStdString();
        }
        m_boxes->boxes.clear();
    };
    m_boxes->boxes.clear();
    m_window->acRefresh_Cloud_Grid->trigger();
    failsWithAReason("F5");
    upload();
    failsWithAReason("second upload");
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    failsWithAReason("download");

    // Back: the same window works again without a word.
    ASSERT_TRUE(runServerCommand("CORUPD_TEST_SQLSERVER_START"));
    m_store->Reconnect();
    // The release seeded before the stop is still there.
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORPAY"))[0].version, QStringLiteral("4000"));
    worksAgainWithNoBox(archive, program);
}

// --- cloud release list ---

TEST_P(CloudWindow, ListShowsEveryRowAndF5ReloadsIt) {
    seed(kSuite, QStringLiteral("CORTAX"), QStringLiteral("100512"), "t");
    seed(QStringLiteral("OTHERSUITE"), QStringLiteral("CORAB"), QStringLiteral("7"), "a");
    m_window->LoadCloudGrid();
    // The list is read in ProgName order, so CORAB comes before CORTAX although it was seeded
    // second.
    ASSERT_EQ(cloudList().rowCount(), 2);
    EXPECT_EQ(cloudList().Value(0, CloudReleaseModel::ProgName).toString(),
              QStringLiteral("CORAB"));
    // The grid shows version "100512" as "10.05.12", while the column's display hook turns "10512"
    // into "10.51.12".
    EXPECT_EQ(cloudList()
                  .data(cloudList().index(1, CloudReleaseModel::Version), Qt::DisplayRole)
                  .toString(),
              QStringLiteral("10.05.12"));
    EXPECT_EQ(m_window->cxGrid1DBTableView1VersionGetDisplayText(QStringLiteral("10512")),
              QStringLiteral("10.51.12"));
    // The override cursor set for the query is removed once the list is loaded.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), "p");
    // F5 is triggered with the first page of pgMain current.
    m_window->pgMain->setCurrentIndex(0);
    m_window->acRefresh_Cloud_Grid->trigger();
    EXPECT_EQ(cloudList().rowCount(), 3);
    // The row is removed behind the window's back; the navigation bar's refresh item must reload
    // the list and show it gone.
    m_store->Exec(QStringLiteral("DELETE FROM vcSysProgRelease WHERE ProgName = 'CORAB'"));
    clickNav("dxRefresh");
    EXPECT_EQ(cloudList().rowCount(), 2);
    EXPECT_TRUE(errorBoxes().isEmpty());
}

// F5 on a server gone silent: the window keeps turning, Stop shows beside the gauge once the
// list has waited (never flashed at once), and pressing it ends the list within the grace with
// the list's error box. The next F5 lists again.
TEST_P(CloudWindow, F5OnASilentServerShowsStopAndStopEndsIt) {
    if (GetParam() != "sqlserver")
        GTEST_SKIP() << "the embedded store has no network to go silent";
    if (!FaultRelay::Available())
        GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), "the archive");
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    // Relays traffic between the window and the real server, so the test can make the server fall
    // silent for one statement.
    FaultRelay relay(server.ipv4Host(), server.portNumber());
    sCloudHost = relay.address();
    // The window's cloud connection is opened again through the relay.
    ASSERT_TRUE(cData->ConnectDB_Cloud());
    SetNetworkSilenceSecondsForTests(30); // the stop, not the silence, must end it
    struct Restore {
        ~Restore() { SetNetworkSilenceSecondsForTests(0); }
    } restore;
    // From the statement containing the list's ORDER BY on, the relay passes nothing, so the
    // server seems to stop answering.
    relay.Arm(FaultRelay::Mode::BlackHole,
              FaultRelay::Point::AtSql(QStringLiteral("ORDER BY [ProgName]")));
    auto* stop = m_window->findChild<QAbstractButton*>(QStringLiteral("btnStopTransfer"));
    ASSERT_NE(stop, nullptr);
    QElapsedTimer since;
    since.start();
    qint64 shownAt = -1, last = 0, late = 0;
    bool pressed = false;
    {
        // Measures the longest gap between turns in late, records when Stop first shows, and
        // presses it one second later. It never returns true, so it watches the whole command.
        EveryTurn w([&] {
            const qint64 now = since.elapsed();
            late = qMax(late, now - last);
            last = now;
            if (shownAt < 0 && !stop->isHidden())
                shownAt = now;
            if (!pressed && shownAt >= 0 && now - shownAt >= 1000) {
                stop->click();
                pressed = true;
            }
            return false;
        });
        m_window->acRefresh_Cloud_Grid->trigger();
    }
    const qint64 took = since.elapsed();
    relay.Heal();
    EXPECT_TRUE(relay.Struck());
    EXPECT_TRUE(pressed) << "Stop never showed";
    // Stop must not show in the first 350 ms of the wait.
    EXPECT_GE(shownAt, 350) << "Stop showed at once";
    // Before, the window stood still for the whole silence. Offscreen, on two busy cores, a
    // turn of the window's events itself takes up to about 180 ms now and then (measured; the
    // wait on the server alone is held to 100 ms in the data tests).
    EXPECT_LE(late, 250) << "the window stood still";
    // Bounds the command's length: Stop shown at 400 ms means the list must end before 400 + 1000
    // + kStopGraceMs + 3000 ms.
    EXPECT_LT(took, shownAt + 1000 + kStopGraceMs + 3000);
    ASSERT_EQ(errorBoxes().size(), 1);
    EXPECT_TRUE(
        errorBoxes().first().startsWith(QLatin1String("SQL Error on Table: vcSysProgRelease")))
        << errorBoxes().first().toStdString();
    EXPECT_TRUE(stop->isHidden());
    // Prints the measured times, so a slow machine can be compared against the limits above.
    std::cout << "F5 on a silent server: Stop showed after " << shownAt << " ms, the list ended "
              << took << " ms after F5, the window at most " << late << " ms between turns\n";
    m_boxes->boxes.clear();
    // The relay is healed, so the next F5 must list again on the same window.
    m_window->acRefresh_Cloud_Grid->trigger();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cloudList().rowCount(), 1);
}

// Every command on a server gone silent: the window keeps turning, Stop ends the command
// within the grace, with its own box, and the cloud keeps what it had.
TEST_P(CloudWindow, EveryCommandOnASilentServerKeepsTheWindowTurningAndStopEndsIt) {
    if (GetParam() != "sqlserver")
        GTEST_SKIP() << "the embedded store has no network to go silent";
    if (!FaultRelay::Available())
        GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
    // An archive of some size: the download fetches only one over a hundred bytes.
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), incompressible(200000));
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY 5023", 300000));
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    FaultRelay relay(server.ipv4Host(), server.portNumber());
    sCloudHost = relay.address();
    ASSERT_TRUE(cData->ConnectDB_Cloud());
    SetNetworkSilenceSecondsForTests(30); // the stop, not the silence, must end it
    struct Restore {
        ~Restore() { SetNetworkSilenceSecondsForTests(0); }
    } restore;
    auto* stop = m_window->findChild<QAbstractButton*>(QStringLiteral("btnStopTransfer"));
    ASSERT_NE(stop, nullptr);
    // One command to run while the server is silent. point names the statement text at which the
    // relay goes silent. box is the text the command's single box must begin with: an empty string
    // accepts any box, and null means no box may show.
    struct Case {
        const char* name;
        FaultRelay::Point point;
        std::function<void()> run;
        const char* box; // how the command's box begins; null: it shows none
    };
    // F5, the upload, the download and the delete, each silenced at the statement that starts its
    // server work.
    const QList<Case> cases{
        {"F5", FaultRelay::Point::AtSql(QStringLiteral("ORDER BY [ProgName]")),
         [&] { m_window->acRefresh_Cloud_Grid->trigger(); }, "SQL Error on Table"},
        {"the upload", FaultRelay::Point::AtSql(QStringLiteral("IF EXISTS")), [&] { upload(); },
         ""},
        {"the download", FaultRelay::Point::AtSql(QStringLiteral("SELECT [RARFile]")),
         [&] {
             focus(QStringLiteral("CORPAY_5023.ZIP"));
             download();
         },
         ""},
        {"the delete", FaultRelay::Point::AtSql(QStringLiteral("DELETE FROM vcSysProgRelease")),
         [&] {
             // The first row is selected and the confirmation is answered yes, so the delete sends
             // its removal.
             m_window->cxGrid1->selectionModel()->select(cloudList().index(0, 0),
                                                         QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
             m_boxes->answers = {true};
             clickNav("dxDelete");
         },
         // A removal that did not go through leaves its statement in the failing-statement
         // file, and the list read again shows the release still there.
         nullptr},
    };
    // Each case starts from a freshly loaded list holding the one release, with boxes cleared and
    // the relay armed at its own point.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_window->LoadCloudGrid();
        ASSERT_EQ(cloudList().rowCount(), 1);
        m_boxes->boxes.clear();
        relay.Arm(FaultRelay::Mode::BlackHole, c.point);
        QElapsedTimer since;
        since.start();
        qint64 shownAt = -1, last = 0, late = 0, endedAt = -1;
        bool pressed = false;
        {
            EveryTurn w([&] {
                const qint64 now = since.elapsed();
                late = qMax(late, now - last);
                last = now;
                if (shownAt < 0 && !stop->isHidden())
                    shownAt = now;
                if (!pressed && shownAt >= 0 && now - shownAt >= 1000) {
                    stop->click();
                    // Heals once Stop hides again, so whatever the command still does after the
                    // stopped part (the delete reads the list again) finds the server.
                    pressed = true;
                } else if (pressed && endedAt < 0 && stop->isHidden()) {
                    // The stopped part is over: what the command does after it (the delete
                    // reads the list again) finds the server back.
                    endedAt = now;
                    relay.Heal();
                }
                return false;
            });
            c.run();
        }
        // took counts to the moment Stop hid when that happened, so a delete's reload after the
        // stop is left out of the bound.
        const qint64 took = endedAt >= 0 ? endedAt : since.elapsed();
        relay.Heal();
        EXPECT_TRUE(relay.Struck());
        EXPECT_TRUE(pressed) << "Stop never showed";
        // Offscreen, on two busy cores, a turn of the window's events itself takes up to about
        // 180 ms now and then (measured; the wait on the server alone is held to 100 ms in the
        // data tests).
        EXPECT_LE(late, 250) << "the window stood still";
        EXPECT_LT(took, shownAt + 1000 + kStopGraceMs + 3000);
        const QStringList boxes = errorBoxes();
        // One box when the case names a beginning, none when it is null.
        ASSERT_EQ(boxes.size(), c.box ? 1 : 0) << boxes.join(QLatin1Char('\n')).toStdString();
        if (c.box) {
            EXPECT_TRUE(boxes.first().startsWith(QLatin1String(c.box)))
                << boxes.first().toStdString();
        }
        EXPECT_TRUE(stop->isHidden());
        // Whatever was stopped, the one release with version 4000 is still stored.
        const QList<ReleaseRow> pay = m_store->RowsOf(QStringLiteral("CORPAY"));
        ASSERT_EQ(pay.size(), 1) << "the cloud lost its release";
        EXPECT_EQ(pay[0].version, QStringLiteral("4000"));
        std::cout << c.name << " on a silent server: Stop showed after " << shownAt
                  << " ms, the command ended " << took << " ms after it began, the window at "
                  << "most " << late << " ms between turns\n";
    }
    m_boxes->boxes.clear();
    // After every case the same window lists the release again without a box.
    m_window->acRefresh_Cloud_Grid->trigger();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cloudList().rowCount(), 1);
}

TEST_P(CloudWindow, ListErrorShowsTheBoxAndLeavesTheListEmpty) {
    seed(kSuite, QStringLiteral("CORTAX"), QStringLiteral("1"), "t");
    m_window->LoadCloudGrid();
    ASSERT_EQ(cloudList().rowCount(), 1);
    // Dropping the table makes the list's query fail.
    m_store->Exec(QStringLiteral("DROP TABLE vcSysProgRelease"));
    m_window->LoadCloudGrid();
    // The failed load leaves the list empty rather than keeping the earlier row.
    EXPECT_EQ(cloudList().rowCount(), 0);
    const QStringList boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    // The box begins with the table name and the ":-\r" separator; the size check below shows a
    // reason follows.
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("SQL Error on Table: vcSysProgRelease :-\r")))
        << boxes[0].toStdString();
    EXPECT_GT(boxes[0].size(), QStringLiteral("SQL Error on Table: vcSysProgRelease :-\r").size());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_P(CloudWindow, DeleteRemovesEverySelectedProgramAfterAsking) {
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "p1");
    seed(QStringLiteral("OTHERSUITE"), QStringLiteral("CORPAY"), QStringLiteral("5023"), "p2");
    seed(kSuite, QStringLiteral("CORTAX"), QStringLiteral("1"), "t");
    m_window->LoadCloudGrid();
    ASSERT_EQ(cloudList().rowCount(), 3);
    QItemSelectionModel* sel = m_window->cxGrid1->selectionModel();
    // In ProgName order rows 0 and 1 are the two CORPAY rows and row 2 is CORTAX.
    sel->select(cloudList().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(cloudList().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // No: nothing changes and the cursor stays as it was.
    SetCursorMode(QStringLiteral("HAND"));
    m_boxes->answers = {false};
    clickNav("dxDelete");
    ASSERT_EQ(m_boxes->boxes.size(), 1);
    EXPECT_EQ(m_boxes->boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(m_boxes->boxes[0].caption, kApplicationTitle);
    // The question counts the two selected rows.
    EXPECT_EQ(m_boxes->boxes[0].text, QStringLiteral("Delete 2 Programs from the Cloud ?"));
    EXPECT_EQ(m_store->Rows().size(), 3);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    SetCursorMode(QStringLiteral("RESET"));

    // Yes: the first line's statement takes both CORPAY rows; the second finds nothing.
    m_boxes->answers = {true};
    clickNav("dxDelete");
    // Boxes accumulate: the first question plus this one make two.
    ASSERT_EQ(m_boxes->boxes.size(), 2);
    EXPECT_TRUE(m_store->RowsOf(QStringLiteral("CORPAY")).isEmpty());
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORTAX")).size(), 1);
    // The delete reloads the list, so only CORTAX is shown.
    ASSERT_EQ(cloudList().rowCount(), 1) << "the list is reloaded";
    EXPECT_EQ(cloudList().Value(0, CloudReleaseModel::ProgName).toString(),
              QStringLiteral("CORTAX"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(errorBoxes().isEmpty());

    // Nothing selected: the question counts 0 and Yes removes nothing.
    m_window->cxGrid1->clearSelection();
    clickNav("dxDelete");
    ASSERT_EQ(m_boxes->boxes.size(), 3);
    // The third box is this run's question.
    EXPECT_EQ(m_boxes->boxes[2].text, QStringLiteral("Delete 0 Programs from the Cloud ?"));
    EXPECT_EQ(m_store->Rows().size(), 1);
}

TEST_P(CloudWindow, DeleteOnALostConnectionReportsAndResetsTheCursor) {
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("4000"), "p1");
    m_window->LoadCloudGrid();
    ASSERT_EQ(cloudList().rowCount(), 1);
    m_window->cxGrid1->selectionModel()->select(
        cloudList().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The window's connection is closed and its host points nowhere, so the delete's statement
    // cannot run.
    loseCloudForGood();
    clickNav("dxDelete");
    EXPECT_EQ(errorBoxes().size(), 1);
    // The cursor the delete set for its SQL must be removed even though the statement failed.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is left in SQL mode";
    EXPECT_EQ(m_store->RowsOf(QStringLiteral("CORPAY")).size(), 1);
}

TEST_P(CloudWindow, DeleteOnAnEmptyListAsksNothing) {
    m_window->LoadCloudGrid();
    ASSERT_EQ(cloudList().rowCount(), 0);
    // With no row listed the delete asks no question and shows no box.
    clickNav("dxDelete");
    EXPECT_TRUE(m_boxes->boxes.isEmpty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// --- test download ---

TEST_P(CloudWindow, DownloadRoundTripUnpacksTheProgramIntoUpgrades) {
    const QByteArray program = programBytes("CORPAY", 300000);
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), program);
    m_window->LoadZIPFileList();
    tick(QStringLiteral("CORPAY_5023.ZIP"));
    upload();
    ASSERT_TRUE(errorBoxes().isEmpty());
    // Upgrades did not exist until now; the download creates it.
    ASSERT_FALSE(QFileInfo::exists(upgrades())) << "Upgrades is made by the download";

    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    EXPECT_TRUE(errorBoxes().isEmpty()) << errorBoxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(readBytes(m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP")) == archive);
    // Only the archive's single entry is unpacked into Upgrades.
    EXPECT_EQ(filesBelow(upgrades()), QStringList{QStringLiteral("CORPAY.EXE")});
    EXPECT_TRUE(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")) == program);

    // Again over what the first one left: both files are replaced.
    writeBytes(upgrades() + QStringLiteral("CORPAY.EXE"), "in use by an older test");
    download();
    EXPECT_TRUE(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")) == program);
    // The second download leaves just the one archive in Temp.
    EXPECT_EQ(filesBelow(m_tool + QStringLiteral("Temp")),
              QStringList{QStringLiteral("CORPAY_5023.ZIP")});

    // The connection is free for the next command.
    m_window->LoadCloudGrid();
    EXPECT_EQ(cloudList().rowCount(), 1);
    EXPECT_TRUE(errorBoxes().isEmpty());
}

TEST_P(CloudWindow, DownloadTakesWhateverVersionTheCloudHolds) {
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY 5023"));
    const QByteArray newer = programBytes("CORPAY 6000");
    // The cloud holds version 6000 while the local archive's name says 5023; the download goes by
    // program, so it fetches 6000.
    const QByteArray cloud =
        makeArchive(m_tool + QStringLiteral("cloud.ZIP"), QStringLiteral("CORPAY.EXE"), newer);
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("6000"), cloud);
    m_window->LoadZIPFileList();
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    EXPECT_TRUE(errorBoxes().isEmpty());
    EXPECT_TRUE(readBytes(m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP")) == cloud);
    EXPECT_TRUE(readBytes(upgrades() + QStringLiteral("CORPAY.EXE")) == newer);
}

TEST_P(CloudWindow, DownloadWithoutACloudRowDoesNothing) {
    // The list is empty: the focus rests on the blank row and asks for an empty name.
    m_window->LoadZIPFileList();
    // Run with no archive listed, so the download asks for an empty program name.
    download();
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    // With an archive listed but no row focused, the download uses the first data row.
    download(); // no current index: the first data row
    // Neither download showed any box, wrote Temp, or made Upgrades.
    EXPECT_TRUE(m_boxes->boxes.isEmpty());
    EXPECT_TRUE(filesBelow(m_tool + QStringLiteral("Temp")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(upgrades()));
}

// A stored archive of 100 bytes or fewer is no release: nothing is written and nothing that an
// earlier download left under the same name is unpacked in its place.
TEST_P(CloudWindow, DownloadOnlyWritesArchivesOverOneHundredBytes) {
    const QString temp = m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP");
    // One stored entry named "A": 30 + 1 + data + 46 + 1 + 22 bytes.
    const QByteArray small = HandMadeZip({{"A", ""}});
    // With one byte of data the same archive is 101 bytes, so the floor sits between the two.
    const QByteArray enough = HandMadeZip({{"A", "x"}});
    ASSERT_EQ(small.size(), 100);
    ASSERT_EQ(enough.size(), 101);
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    // A stale archive whose entry has a different name. If it were unpacked, a file named
    // STALE.EXE would appear in Upgrades.
    const QByteArray stale =
        makeArchive(temp, QStringLiteral("STALE.EXE"), "left by an earlier run");
    m_window->LoadZIPFileList();
    focus(QStringLiteral("CORPAY_5023.ZIP"));

    const struct {
        QByteArray stored;
        bool written;
    } cases[] = {{small, false}, {QByteArray(), false}, {enough, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.size());
        // Each case starts from an empty table with one CORPAY row holding that case's blob.
        m_store->Exec(QStringLiteral("DELETE FROM vcSysProgRelease"));
        seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), c.stored);
        m_boxes->boxes.clear();
        download();
        const QStringList boxes = errorBoxes();
        if (c.written) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(readBytes(temp) == c.stored);
            // Upgrades holds only the entry "A" with its one byte.
            EXPECT_EQ(filesBelow(upgrades()), QStringList{QStringLiteral("A")});
            EXPECT_EQ(readBytes(upgrades() + QStringLiteral("A")), QByteArray("x"));
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].contains(QStringLiteral("no usable archive")))
                << boxes[0].toStdString();
            EXPECT_TRUE(boxes[0].contains(QStringLiteral("CORPAY"))) << boxes[0].toStdString();
            EXPECT_TRUE(readBytes(temp) == stale) << "nothing is written";
            EXPECT_FALSE(QFileInfo::exists(upgrades())) << "Upgrades is left alone";
        }
    }
}

TEST_P(CloudWindow, DownloadWithoutTempFolderFailsAndLeavesUpgradesAlone) {
    const QByteArray archive = makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")),
                                           QStringLiteral("CORPAY.EXE"), programBytes("CORPAY"));
    seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), archive);
    // Temp is removed before the download, which must report that folder in its box.
    ASSERT_TRUE(QDir(m_tool + QStringLiteral("Temp")).removeRecursively());
    m_window->LoadZIPFileList();
    focus(QStringLiteral("CORPAY_5023.ZIP"));
    download();
    const QStringList boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Temp"))) << boxes[0].toStdString();
    // The failed download does not create Temp or Upgrades.
    EXPECT_FALSE(QFileInfo::exists(m_tool + QStringLiteral("Temp")));
    EXPECT_FALSE(QFileInfo::exists(upgrades()));
}

// Archives from the cloud are untrusted: no entry may land outside Upgrades, and a refused one
// leaves no half-written file behind.
TEST_P(CloudWindow, DownloadRefusesEntriesThatEscapeUpgrades) {
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    makeArchive(zipPath(QStringLiteral("CORPAY_5023.ZIP")), QStringLiteral("CORPAY.EXE"),
                programBytes("CORPAY"));
    m_window->LoadZIPFileList();
    focus(QStringLiteral("CORPAY_5023.ZIP"));

    // 160 bytes of payload keep each crafted archive over the hundred-byte floor, so the entry
    // names themselves are what is refused.
    const QByteArray evil = QByteArray("evil").repeated(40);
    // Entry names that climb out through ".." with either slash, an absolute name inside the
    // outside folder, and an entry written through a link that points to the outside folder.
    const struct {
        const char* what;
        QList<HandMadeEntry> entries;
    } cases[] = {
        {"parent segment", {{"../evil.txt", evil}}},
        {"parent segment with backslashes", {{"sub\\..\\..\\evil.txt", evil}}},
        // On Windows the folder's name starts with its drive.
        {"absolute name", {{(outside + QStringLiteral("/abs.txt")).toUtf8(), evil}}},
        {"symbolic link", {{"link", outside.toUtf8(), 0120777}, {"link/pwn.txt", evil}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's archive is built by hand with exactly the listed entries and stored as the
        // only release.
        const QByteArray hostile = HandMadeZip(c.entries);
        ASSERT_GT(hostile.size(), 100);
        m_store->Exec(QStringLiteral("DELETE FROM vcSysProgRelease"));
        seed(kSuite, QStringLiteral("CORPAY"), QStringLiteral("5023"), hostile);
        m_boxes->boxes.clear();
        download();
        // Each refused archive gives one box.
        EXPECT_EQ(errorBoxes().size(), 1);
        EXPECT_TRUE(filesBelow(outside).isEmpty())
            << filesBelow(outside).join(QLatin1Char(' ')).toStdString();
        // Also checks the tool folder and the temporary folder, the places a ".." entry would
        // reach.
        EXPECT_FALSE(QFileInfo::exists(m_tool + QStringLiteral("evil.txt")));
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("evil.txt"))));
        // Nothing at all is unpacked under Upgrades, not even the parts written before the
        // refusal.
        EXPECT_TRUE(filesBelow(upgrades()).isEmpty())
            << filesBelow(upgrades()).join(QLatin1Char(' ')).toStdString();
    }
}

// The parameter itself names the instance, giving test names such as
// Backends/CloudWindow.ListShowsEveryRowAndF5ReloadsIt/embedded.
std::string backendName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudWindow, ::testing::Values("embedded", "sqlserver"),
                         backendName);

// Joins backend and fault name, as in "sqlserver_Blob".
std::string faultName(const ::testing::TestParamInfo<std::tuple<std::string, Fault>>& info) {
    return std::get<0>(info.param) + "_" + kFaultNames[static_cast<int>(std::get<1>(info.param))];
}

// Combine runs every fault on both backends: 2 × 5 = 10 instances of the fault test.
INSTANTIATE_TEST_SUITE_P(Backends, CloudUploadFault,
                         ::testing::Combine(::testing::Values("embedded", "sqlserver"),
                                            ::testing::Values(Fault::Removal, Fault::Release,
                                                              Fault::Blob, Fault::MissingColumn,
                                                              Fault::ClosedConnection)),
                         faultName);

} // namespace
