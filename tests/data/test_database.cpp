// The database module on a real store: connecting, one transaction per statement, the unit
// of several statements, the failing-statement file and the catalogue lookup. Every test runs
// on the embedded store, and on SQL Server when CORUPD_TEST_SQLSERVER names one.
#include "DataBackends.h"
#include "DataCMN.h"
#include "ScriptedDialogs.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns the file's bytes, or a "<missing>" marker that cannot be mistaken for an empty file.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every test runs once per backend name. SetUp skips the SQL Server run when no server is
// configured, creates the databases, and sets sExePath to the backend's tool folder, which is
// where the failing-statement file lives. The tests below use cData after SetUp.
class Database : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ClearSharedState();
        if (GetParam() == "sqlserver" && SqlServerBackend::environment().isEmpty())
            GTEST_SKIP() << "CORUPD_TEST_SQLSERVER is not set (host=...;port=...;user=...;"
                            "password=...): no SQL Server to run this test against";
        m_backend = MakeBackend(GetParam());
        try {
            m_backend->create();
        } catch (const AppError& e) {
            FAIL() << "setting up the databases: " << e.what();
        }
        sExePath = m_backend->toolFolder();
        OpenModule(m_data);
    }
    // cData is cleared before the module it points at is destroyed. m_backend is null when SetUp
    // skipped before making it, hence the check.
    void TearDown() override {
        cData = nullptr;
        m_data.reset();
        if (m_backend)
            m_backend->drop();
        ClearSharedState();
    }

    // The first argument true reads the cloud database; false, as used below for vcVersions, reads
    // the common one. Ordering by RecID keeps rows in insertion order.
    QList<QStringList> cloudRows(const QString& columns = QStringLiteral("ProgName, Version")) {
        return m_backend->rows(true, QStringLiteral("SELECT %1 FROM vcSysProgRelease ORDER BY "
                                                    "RecID")
                                         .arg(columns));
    }
    void addRelease(const QString& prog, const QString& version, const QByteArray& bytes) {
        m_backend->insertRelease(prog, version, bytes);
    }
    ReleaseRecord record(const QString& prog, const QString& version) {
        ReleaseRecord r;
        r.progName = prog;
        r.version = version;
        r.description = QStringLiteral("Payroll");
        r.critical = QStringLiteral("N");
        return r;
    }
    // Builds the statement list of an upload. It removes every row of the program, then runs the
    // dialect's release statements, then the blob statement with the bytes bound to :imgBlob. The
    // blob comes last, so its failure takes the removal and the new row back with it.
    QList<TcData::Statement> releaseUnit(const ReleaseRecord& r, const QByteArray& bytes) {
        const SqlDialect& d = cData->CloudDialect();
        QList<TcData::Statement> unit{{d.RemovalStatement(r.progName), {}}};
        for (const QString& s : d.ReleaseStatements(
                 r, [] { return DateText(0); }, [] { return TimeText(); }))
            unit.append({s, {}});
        unit.append({d.BlobStatement(r.progName, r.version),
                     {{QStringLiteral(":imgBlob"), QVariant(bytes)}}});
        return unit;
    }

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<TcData> m_data;
};

TEST_P(Database, ExecCommitsOrRollsBackAndKeepsOnlyTheLastFailingText) {
    EXPECT_TRUE(
        cData->cloud_ExecSQL(QStringLiteral("INSERT INTO vcSysProgRelease (Suite, ProgName, "
                                            "Version) VALUES ('CORVANE', 'CORPAY', '1')")));
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1"}}));
    // A successful statement leaves no failing-statement file.
    EXPECT_FALSE(QFile::exists(FailingStatementFile()));

    // The first statement of the text runs, the second fails: both go back.
    const QString first = QStringLiteral(
        "DELETE FROM vcSysProgRelease\r\nWHERE ProgName = 'CORPAY';\nSELECT * FROM NoSuchTable");
    EXPECT_FALSE(cData->cloud_ExecSQL(first));
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1"}}));

    // In the file, a bare CR or LF becomes CRLF and é is written as the single byte 0xE9. The file
    // holds only this text, not the earlier failing one, and ends in exactly one CRLF.
    const QString second = QStringLiteral("UPDATE NoSuchTable SET x = 1\rWHERE y = 'caf\u00e9'\n");
    EXPECT_FALSE(cData->cmn_ExecSQL(second));
    EXPECT_EQ(FileBytes(FailingStatementFile()),
              QByteArray("UPDATE NoSuchTable SET x = 1\r\nWHERE y = 'caf\xe9'\r\n"));

    // The connection stays usable after a failure.
    EXPECT_TRUE(cData->cmn_ExecSQL(
        QStringLiteral("UPDATE vcVersions SET Description = 'Wages' WHERE PgmName = 'CORPAY'")));
    // The common connection still works after two failures: the changed description is read back.
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    EXPECT_EQ(sPgmDescription, QStringLiteral("Wages"));
}

// The common server goes away for a while: each lookup says why it cannot reach it, and the
// first after the server is back works (commands to stop and start it come from
// CORUPD_TEST_SQLSERVER_STOP and CORUPD_TEST_SQLSERVER_START).
TEST_P(Database, CatalogueLookupWithTheServerAwaySaysWhyThenWorksOnceItIsBack) {
    // Runs only for SQL Server. Stopping and starting go through /bin/sh.
    if (GetParam() != "sqlserver")
        GTEST_SKIP() << "the embedded store has no server to stop";
    const QString stop = qEnvironmentVariable("CORUPD_TEST_SQLSERVER_STOP");
    const QString start = qEnvironmentVariable("CORUPD_TEST_SQLSERVER_START");
    if (stop.isEmpty() || start.isEmpty())
        GTEST_SKIP() << "CORUPD_TEST_SQLSERVER_STOP and CORUPD_TEST_SQLSERVER_START name no "
                        "commands that stop and start the server";
    // A command counts as run only when its exit status is 0.
    auto run = [](const QString& command) {
        return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) == 0;
    };
    // Records the message boxes the module raises, so they can be checked here instead of being
    // shown.
    ScopedScriptedDialogs boxes;
    // Started again at the end whatever happens, even when the stop command's status got lost.
    struct StartAtTheEnd {
        std::function<void()> start;
        ~StartAtTheEnd() { start(); }
    } startAtTheEnd{[&] { run(start); }};
    ASSERT_TRUE(run(stop));

    // The first lookup finds the connection dead, the second finds it closed: both try to
    // open it again, and both say why that failed.
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    // Exactly one box is expected per lookup.
    ASSERT_EQ(boxes->boxes.size(), 2);
    for (const ScriptedDialogs::Box& b : boxes->boxes) {
        EXPECT_TRUE(b.text.startsWith(QStringLiteral("SQL Error on Table: vcVersions :-\r")))
            << b.text.toStdString();
        EXPECT_TRUE(b.text.contains(QStringLiteral("could not be opened again")))
            << b.text.toStdString();
    }
    EXPECT_TRUE(sPgmDescription.isEmpty());

    // After the server returns, the next lookup reconnects by itself: no box appears, and a
    // description is found.
    ASSERT_TRUE(run(start));
    boxes->boxes.clear();
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    EXPECT_TRUE(boxes->boxes.isEmpty());
    EXPECT_FALSE(sPgmDescription.isEmpty());
    EXPECT_TRUE(cData->cmn_ExecSQL(
        QStringLiteral("UPDATE vcVersions SET Description = 'Wages' WHERE PgmName = 'CORPAY'")));
}

TEST_P(Database, ExecErrorsThatReachTheCaller) {
    // The file cannot be written: the statement is rolled back all the same.
    sExePath = m_backend->toolFolder() + QStringLiteral("no-such-folder/");
    EXPECT_THROW(cData->cloud_ExecSQL(QStringLiteral(
                     "INSERT INTO vcSysProgRelease (Suite, ProgName, Version) VALUES "
                     "('CORVANE', 'X', '1');\nSELECT * FROM NoSuchTable")),
                 AppError);
    EXPECT_TRUE(cloudRows().isEmpty());

    // No transaction on a closed connection: nothing written.
    sExePath = m_backend->toolFolder();
    cData->CloseDB_Cloud();
    // On a closed connection the call throws before any statement runs, so no failing-statement
    // file appears.
    EXPECT_THROW(cData->cloud_ExecSQL(QStringLiteral("DELETE FROM vcSysProgRelease")), AppError);
    EXPECT_FALSE(QFile::exists(FailingStatementFile()));
}

TEST_P(Database, UnitIsAllOrNothing) {
    const QByteArray oldBlob("old archive bytes");
    addRelease(QStringLiteral("CORPAY"), QStringLiteral("0999"), oldBlob);

    // A failing blob statement (no such column) undoes the removal and the release row.
    QList<TcData::Statement> broken = releaseUnit(record("CORPAY", "1000"), "new");
    // Renaming the column makes only the last statement fail when it runs.
    broken.last().text.replace(QLatin1String("[RARFile]"), QLatin1String("[NoColumn]"));
    const TcData::UnitResult failed = cData->cloud_ExecUnit(broken);
    EXPECT_FALSE(failed.committed);
    // failedIndex is the position of the failing statement in the list; 560 shows that it is -1 on
    // success.
    EXPECT_EQ(failed.failedIndex, broken.size() - 1);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "0999"}}));
    EXPECT_EQ(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease")),
              oldBlob);
    // The file holds the blob statement's text plus CRLF, not the whole unit.
    EXPECT_EQ(FileBytes(FailingStatementFile()), broken.last().text.toLatin1() + "\r\n");

    // 300000 bytes of i*7 % 251. Byte 0 is 0, byte 1 is 7 and byte 36 is 1, so the blob holds zero
    // bytes and is not uniform.
    QByteArray archive(300000, '\0');
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 7 % 251);
    const TcData::UnitResult ok =
        cData->cloud_ExecUnit(releaseUnit(record("CORPAY", "1000"), archive));
    EXPECT_TRUE(ok.committed);
    EXPECT_EQ(ok.failedIndex, -1);
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1000"}}));
    EXPECT_EQ(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease")),
              archive);
}

// The blob statement taking its bytes from a file: streamed on the embedded store, read and
// bound on SQL Server. Pieces of 1 MiB, so an archive of a few pieces and a ragged end.
TEST_P(Database, UnitTakesTheBlobFromItsFile) {
    const QByteArray oldBlob("old archive bytes");
    addRelease(QStringLiteral("CORPAY"), QStringLiteral("0999"), oldBlob);
    // Starts from the usual unit with empty bytes, then swaps the blob's binding for an
    // ArchiveUpload. The bytes are then read from the file at path instead.
    auto fileUnit = [&](const ReleaseRecord& r, const QString& path) {
        QList<TcData::Statement> unit = releaseUnit(r, {});
        TcData::Statement& blob = unit.last();
        blob.bindings.clear();
        blob.archive =
            ArchiveUpload{blob.text, QStringLiteral(":imgBlob"), r.progName, r.version, path};
        return unit;
    };

    // A file that cannot be read (here a folder) fails the blob statement after the rows were
    // changed: all of it goes back, the earlier release whole.
    const QString folder = m_backend->toolFolder() + QStringLiteral("CORPAY_1000.ZIP");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<TcData::Statement> broken = fileUnit(record("CORPAY", "1000"), folder);
    const TcData::UnitResult failed = cData->cloud_ExecUnit(broken);
    EXPECT_FALSE(failed.committed);
    EXPECT_EQ(failed.failedIndex, broken.size() - 1);
    // The error names the path that could not be read.
    EXPECT_TRUE(failed.error.contains(folder)) << failed.error.toStdString();
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "0999"}}));
    EXPECT_EQ(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease")),
              oldBlob);
    EXPECT_EQ(FileBytes(FailingStatementFile()), broken.last().text.toLatin1() + "\r\n");

    // 2 MiB plus 4099 bytes: two whole 1 MiB pieces and a 4099-byte remainder.
    QByteArray archive(2 * 1048576 + 4099, '\0');
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 13 % 251);
    const QString path = m_backend->toolFolder() + QStringLiteral("CORPAY_1001.ZIP");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(archive), archive.size());
    }
    const TcData::UnitResult ok = cData->cloud_ExecUnit(fileUnit(record("CORPAY", "1001"), path));
    EXPECT_TRUE(ok.committed) << ok.error.toStdString();
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1001"}}));
    EXPECT_TRUE(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease")) ==
                archive);

    // Every row the statement names gets the bytes, not just the first.
    addRelease(QStringLiteral("CORPAY"), QStringLiteral("1001"), oldBlob);
    const QList<TcData::Statement> both{fileUnit(record("CORPAY", "1001"), path).last()};
    EXPECT_TRUE(cData->cloud_ExecUnit(both).committed);
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1001"}, {"CORPAY", "1001"}}));
    // Reading in both RecID orders puts each row first once, so both rows are checked, not just
    // one.
    for (const char* order : {"ASC", "DESC"})
        EXPECT_TRUE(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease "
                                                         "ORDER BY RecID ") +
                                              QLatin1String(order)) == archive)
            << order;
}

// The release statements run without a removal. A second release of version 1000 updates its row
// in place, changing Critical, Notes and UploadDate. Version 1001 adds a row, so two rows remain.
TEST_P(Database, ReleaseUpdatesInPlaceOrInserts) {
    const SqlDialect& d = cData->CloudDialect();
    auto release = [&](const ReleaseRecord& r, const QString& date) {
        for (const QString& s : d.ReleaseStatements(
                 r, [date] { return date; }, [] { return QStringLiteral("10:00:00"); }))
            ASSERT_TRUE(cData->cloud_ExecSQL(s)) << s.toStdString();
    };
    ReleaseRecord r = record("CORPAY", "1000");
    release(r, QStringLiteral("2024/01/01"));
    r.notes = QStringLiteral("second");
    r.critical = QStringLiteral("Y");
    release(r, QStringLiteral("2024/01/02"));
    release(record("CORPAY", "1001"), QStringLiteral("2024/01/03"));
    EXPECT_EQ(cloudRows(QStringLiteral("Suite, ProgName, Version, Critical, Notes, UploadDate")),
              (QList<QStringList>{{"CORVANE", "CORPAY", "1000", "Y", "second", "2024/01/02"},
                                  {"CORVANE", "CORPAY", "1001", "N", "", "2024/01/03"}}));
}

// A quote, an injection-like text, and a text with ';', comments and CRLF are each written through
// the dialect and SqlLiteral, then read back unchanged.
TEST_P(Database, QuotesAndInjectionTextsAreStoredAsWritten) {
    const QStringList values{QStringLiteral("O'Brien"),
                             QStringLiteral("'; DROP TABLE vcVersions; --"),
                             QStringLiteral("a;b /* c */ -- d\r\ne")};
    int n = 0;
    for (const QString& v : values) {
        ReleaseRecord r = record(QStringLiteral("P%1").arg(++n), QStringLiteral("1"));
        r.notes = v;
        r.description = v;
        for (const QString& s : cData->CloudDialect().ReleaseStatements(
                 r, [] { return DateText(0); }, [] { return TimeText(); }))
            ASSERT_TRUE(cData->cloud_ExecSQL(s));
        ASSERT_TRUE(cData->cmn_ExecSQL(QStringLiteral("INSERT INTO vcVersions (PgmName, "
                                                      "Description) VALUES (%1, %2)")
                                           .arg(SqlLiteral(v), SqlLiteral(v))));
        GetProgramDescription(v + QStringLiteral(".EXE"));
        EXPECT_EQ(sPgmDescription, v);
    }
    EXPECT_EQ(cloudRows(QStringLiteral("Notes, Description")),
              (QList<QStringList>{
                  {values[0], values[0]}, {values[1], values[1]}, {values[2], values[2]}}));
    // Three rows are added here, so the expected count of 8 means the store began with five rows.
    EXPECT_EQ(m_backend->rows(false, QStringLiteral("SELECT count(*) FROM vcVersions")),
              (QList<QStringList>{{"8"}}));
}

TEST_P(Database, CatalogueLookup) {
    ScopedScriptedDialogs boxes;
    struct Case {
        const char* name;
        const char* description;
    };
    // A row whose program name is empty. Both ".EXE" and "" below are expected to find it.
    ASSERT_TRUE(cData->cmn_ExecSQL(
        QStringLiteral("INSERT INTO vcVersions (PgmName, Description) VALUES ('', 'No name')")));
    // The ".EXE" suffix is matched without regard to case, and a name without it works too. An
    // unknown name gives an empty description.
    for (const Case& c :
         {Case{"CORPAY.EXE", "Payroll"}, Case{"CORTAX.OLD.EXE", "Tax Returns"},
          Case{"CORSTOCK", "Stock Control"}, Case{".EXE", "No name"}, Case{"CORNONE.EXE", ""},
          Case{"", "No name"}, Case{"corpay.exe", "Payroll"}}) {
        // Set before each lookup, so a lookup that finds nothing must clear the value rather than
        // leave it.
        sPgmDescription = QStringLiteral("stale");
        GetProgramDescription(QString::fromUtf8(c.name));
        EXPECT_EQ(sPgmDescription, QString::fromUtf8(c.description)) << c.name;
    }
    // No case raises a box, not even the unknown name.
    EXPECT_TRUE(boxes->boxes.isEmpty());

    // With the table dropped, each lookup raises one error box, titled kApplicationTitle. Its
    // fixed prefix is followed by a reason, and the description is left empty.
    m_backend->run(false, QStringLiteral("DROP TABLE vcVersions"));
    GetProgramDescription(QStringLiteral("CORPAY.EXE"));
    GetProgramDescription(QStringLiteral("CORTAX.EXE"));
    EXPECT_TRUE(sPgmDescription.isEmpty());
    ASSERT_EQ(boxes->boxes.size(), 2);
    for (const ScriptedDialogs::Box& b : boxes->boxes) {
        EXPECT_EQ(b.kind, QStringLiteral("error"));
        EXPECT_EQ(b.caption, kApplicationTitle);
        EXPECT_TRUE(b.text.startsWith(QStringLiteral("SQL Error on Table: vcVersions :-\r")))
            << b.text.toStdString();
        EXPECT_GT(b.text.size(), QStringLiteral("SQL Error on Table: vcVersions :-\r").size());
    }
}

TEST_P(Database, ConnectFailureNamesTheDatabase) {
    const QString good = sCloudDBName;
    // The padded name appears untrimmed in the brackets of the message.
    sCloudDBName = QStringLiteral(" NoSuchDatabase ");
    const QString prefix = QStringLiteral(
        "DataCMN.CommonConnect - Failed to connect to database [ NoSuchDatabase ]. Reason: ");
    try {
        cData->ConnectDB_Cloud();
        FAIL() << "connected to a database that does not exist";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.message().startsWith(prefix)) << e.what();
        // More than five characters after the prefix: a real reason follows it.
        EXPECT_GT(e.message().size(), prefix.size() + 5) << e.what();
        if (m_backend->embedded()) {
            EXPECT_TRUE(e.message().contains(
                QDir::toNativeSeparators(EmbeddedDatabaseFile(sCloudHost, sCloudDBName))))
                << e.what();
        }
    }
    EXPECT_FALSE(cData->CloudDB().isOpen());
    if (m_backend->embedded()) {
        // A failed connect does not create the embedded store's file.
        EXPECT_FALSE(QFile::exists(EmbeddedDatabaseFile(sCloudHost, sCloudDBName)));
    }
    // With the good name restored, the cloud connection opens and executes statements again.
    sCloudDBName = good;
    EXPECT_TRUE(cData->ConnectDB_Cloud());
    EXPECT_TRUE(cData->cloud_ExecSQL(QStringLiteral("DELETE FROM vcSysProgRelease")));
}

// A statement whose trigger ends the transaction inside the database (SQL Server: THROW in a
// trigger; the embedded store: RAISE(ROLLBACK)) is a rollback like any other: the file holds
// it, the reason is the statement's own, and the connection is ready for a unit that is atomic.
TEST_P(Database, TransactionEndedByTheDatabaseIsARollback) {
    addRelease(QStringLiteral("CORPAY"), QStringLiteral("0999"), "old archive bytes");
    // Made on the side connection in one piece: the trigger's body holds a ";".
    QSqlQuery trigger(m_backend->side(true));
    trigger.setForwardOnly(true);
    // The trigger refuses every insert. On the embedded store, RAISE(ROLLBACK) ends the
    // transaction inside the database.
    ASSERT_TRUE(trigger.exec(m_backend->embedded()
                                 ? QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON "
                                                  "vcSysProgRelease BEGIN SELECT RAISE(ROLLBACK, "
                                                  "'refused by the test trigger'); END")
                                 : QStringLiteral("CREATE TRIGGER refuse ON vcSysProgRelease AFTER "
                                                  "INSERT AS THROW 50001, 'refused by the test "
                                                  "trigger', 1")))
        << trigger.lastError().text().toStdString();
    trigger.finish();
    const QString insert = QStringLiteral(
        "DELETE FROM vcSysProgRelease WHERE ProgName = 'CORPAY';\nINSERT INTO vcSysProgRelease "
        "(Suite, ProgName, Version) VALUES ('CORVANE', 'CORPAY', '1000')");
    // The delete runs, then the refused insert ends the transaction. The old row survives, and the
    // file holds the insert's text.
    EXPECT_FALSE(cData->cloud_ExecSQL(insert));
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "0999"}}));
    EXPECT_TRUE(FileBytes(FailingStatementFile()).contains("VALUES ('CORVANE', 'CORPAY', '1000')"));

    // The unit's reason is the trigger's, never a failed ROLLBACK's.
    QList<TcData::Statement> unit = releaseUnit(record("CORPAY", "1000"), "new archive");
    const TcData::UnitResult failed = cData->cloud_ExecUnit(unit);
    EXPECT_FALSE(failed.committed);
    EXPECT_FALSE(failed.connectionLost);
    EXPECT_TRUE(failed.error.contains(QStringLiteral("refused by the test trigger")))
        << failed.error.toStdString();
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "0999"}}));

    // The next unit on the same connection is one unit: its failing last statement takes its
    // removal back with it.
    m_backend->run(true, QStringLiteral("DROP TRIGGER refuse"));
    unit = releaseUnit(record("CORPAY", "1000"), "new archive");
    unit.last().text.replace(QLatin1String("[RARFile]"), QLatin1String("[NoColumn]"));
    // The unit must still be undone whole: its failing last statement takes the removal back with
    // it.
    EXPECT_FALSE(cData->cloud_ExecUnit(unit).committed);
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "0999"}}));
    EXPECT_TRUE(cData->cloud_ExecUnit(releaseUnit(record("CORPAY", "1000"), "new")).committed);
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "1000"}}));
}

// One child process's upload, run by TwoUploadsOfOneProgramAtOnceLeaveOneCompleteRow with the
// settings in CORUPD_TEST_UPLOAD_CHILD (key=value lines); skipped in an ordinary run.
TEST(ConcurrentUploadChild, UploadOnce) {
    // The settings are passed as key=value lines by
    // TwoUploadsOfOneProgramAtOnceLeaveOneCompleteRow.
    const QString settings = qEnvironmentVariable("CORUPD_TEST_UPLOAD_CHILD");
    if (settings.isEmpty())
        GTEST_SKIP() << "runs only as the child process of a concurrency test";
    QMap<QString, QString> v;
    // Each line is split at its first '='. The key is the text before it and the value is the
    // rest, so a value may itself hold '='.
    for (const QString& line : settings.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    sCloudHost = v["host"];
    sCloudDBName = v["db"];
    sCloudUser = v["user"];
    sCloudPswd = v["pswd"];
    sCloudConnector = v["connector"];
    sExePath = v["tool"];
    // The child opens its own module and cloud connection before waiting, so both children are
    // connected when the go file appears.
    TcData data;
    ASSERT_NO_THROW(data.ConnectDB_Cloud());
    // Both children start together.
    while (!QFile::exists(v["go"]))
        QThread::msleep(2);
    ReleaseRecord r;
    r.progName = QStringLiteral("CORPAY");
    r.version = v["version"];
    r.critical = QStringLiteral("N");
    const SqlDialect& d = data.CloudDialect();
    QList<TcData::Statement> unit{{d.RemovalStatement(r.progName), {}}};
    for (const QString& s : d.ReleaseStatements(
             r, [] { return DateText(0); }, [] { return TimeText(); }))
        unit.append({s, {}});
    TcData::Statement blob{d.BlobStatement(r.progName, r.version), {}};
    blob.archive =
        ArchiveUpload{blob.text, QStringLiteral(":imgBlob"), r.progName, r.version, v["archive"]};
    unit.append(blob);
    // Sets serializeProgram to the program's name. The parent expects the two children's units,
    // run at once, to leave one complete row.
    TcData::UnitOptions options;
    options.serializeProgram = r.progName;
    const TcData::UnitResult result = data.cloud_ExecUnit(unit, options);
    EXPECT_TRUE(result.committed) << result.error.toStdString();
}

TEST_P(Database, TwoUploadsOfOneProgramAtOnceLeaveOneCompleteRow) {
    // 2 MiB plus 77 bytes, with a pattern that depends on the seed. Each version's archive
    // therefore differs: round 1, version 2000 gives seed 2001.
    auto archive = [](int seed) {
        QByteArray b(2 * 1048576 + 77, Qt::Uninitialized);
        for (int i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>((i * 131 + seed * 7) % 251);
        return b;
    };
    for (int round = 0; round < 4; ++round) {
        // Even rounds: the program is new to the table; odd rounds: it has a release.
        m_backend->run(true, QStringLiteral("DELETE FROM vcSysProgRelease"));
        if (round % 2)
            addRelease(QStringLiteral("CORPAY"), QStringLiteral("0999"), "old archive bytes");
        // Each round has its own go file, so a file left from an earlier round cannot start the
        // children early.
        const QString go = m_backend->toolFolder() + QStringLiteral("go%1").arg(round);
        QMap<QString, QByteArray> bytes;
        QList<QProcess*> children;
        for (const QString& version : {QStringLiteral("2000"), QStringLiteral("3000")}) {
            bytes[version] = archive(version.toInt() + round);
            const QString path =
                m_backend->toolFolder() + QStringLiteral("CORPAY_%1.ZIP").arg(version);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(bytes[version]), bytes[version].size());
            f.close();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The lines are joined by newlines, matching how UploadOnce splits them.
            env.insert(
                QStringLiteral("CORUPD_TEST_UPLOAD_CHILD"),
                QStringList{
                    QStringLiteral("host=") + sCloudHost, QStringLiteral("db=") + sCloudDBName,
                    QStringLiteral("user=") + sCloudUser, QStringLiteral("pswd=") + sCloudPswd,
                    QStringLiteral("connector=") + sCloudConnector,
                    QStringLiteral("tool=") + sExePath, QStringLiteral("go=") + go,
                    QStringLiteral("version=") + version, QStringLiteral("archive=") + path}
                    .join(QLatin1Char('\n')));
            auto* p = new QProcess;
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
            // Runs this same test program, limited to the child test.
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ConcurrentUploadChild.UploadOnce")});
            children << p;
        }
        for (QProcess* p : children)
            ASSERT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
        // The go file is created once both children have had time to connect. Each child then
        // starts its upload.
        QThread::msleep(300); // both children connected and waiting
        {
            QFile f(go);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        for (QProcess* p : children) {
            // Waits up to 120 seconds per child. A nonzero exit means the child's test failed, and
            // its merged output is printed.
            EXPECT_TRUE(p->waitForFinished(120000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
            delete p;
        }
        // Exactly one row must remain, its version must be one of the two uploaded, and its blob
        // must be that version's own archive.
        const QList<QStringList> rows = cloudRows();
        ASSERT_EQ(rows.size(), 1) << "round " << round;
        const QString version = rows[0][1];
        ASSERT_TRUE(bytes.contains(version)) << version.toStdString();
        EXPECT_TRUE(m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease")) ==
                    bytes[version])
            << "round " << round << ": the row does not hold its own archive";
    }
}

// Each run is named after its backend: embedded or sqlserver.
INSTANTIATE_TEST_SUITE_P(Backends, Database, ::testing::Values("embedded", "sqlserver"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
