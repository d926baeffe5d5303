// The connection string, the connect failures that need no server, the embedded store's file
// rules, and the statement texts of both backends.
#include "AppError.h"
#include "ConnectString.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "EmbeddedStore.h"
#include "SqlDialect.h"
#include "StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Calls BuildConnectString with a blank user, password and connector, and returns the message of
// the AppError it throws. If nothing is thrown it returns a marker string, so a missing error
// shows up as a mismatch in the comparison. Only AppError is caught; any other exception fails the
// test.
QString ConnectError(const QString& server, const QString& db) {
    try {
        BuildConnectString(server, db, QString(), QString(), QString());
    } catch (const AppError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The suffix the tests expect after the login pieces of every connect string, whether the login is
// by user or integrated.
const QString kTail = QStringLiteral("Pooling=True;Login Prompt=False;Connect Timeout=60;"
                                     "Encrypt=False;TrustServerCertificate=True;"
                                     "MultipleActiveResultSets=True;");

// Whitespace around each value, including tab, CR and LF, is trimmed. Characters inside a value
// are passed through unquoted, so " p;w=1} " becomes "Password=p;w=1};". An empty connector adds
// no Provider piece.
TEST(ConnectString, PiecesInOrderWithTrimmedValuesAndNoQuoting) {
    EXPECT_EQ(BuildConnectString(QStringLiteral(" \tsrv01\\SQL,1433 \r\n"),
                                 QStringLiteral("  Corvane Common "), QStringLiteral(" sa "),
                                 QStringLiteral(" p;w=1} "), QString()),
              QStringLiteral("Provider Name=SQL Server;Data Source=srv01\\SQL,1433;"
                             "Initial Catalog=Corvane Common;Application Name=corUPD;User ID=sa;"
                             "Password=p;w=1};Persist Security Info=False;") +
                  kTail);
    // A blank user name means integrated login: no user, password or persist piece.
    EXPECT_EQ(BuildConnectString(QStringLiteral("srv"), QStringLiteral("db"),
                                 QStringLiteral(" \t "), QStringLiteral("secret"),
                                 QStringLiteral("SQLOLEDB")),
              QStringLiteral("Provider Name=SQL Server;Data Source=srv;Initial Catalog=db;"
                             "Application Name=corUPD;Integrated Security=True;") +
                  kTail);
}

// The connector is matched without regard to case, but it is not trimmed, unlike the other values.
// Only MSOLEDBSQL or MSOLEDBSQL.1 adds the provider piece. Padding, another suffix, another driver
// name or an empty string adds nothing.
TEST(ConnectString, ProviderOnlyForTheOleDbDriverNamedExactly) {
    const struct {
        const char* connector;
        bool provider;
    } cases[] = {{"MSOLEDBSQL", true},    {"msoledbsql", true},   {"MsOleDbSql.1", true},
                 {"MSOLEDBSQL ", false},  {" MSOLEDBSQL", false}, {"MSOLEDBSQL19", false},
                 {"MSOLEDBSQL.2", false}, {"SQLOLEDB", false},    {"", false}};
    for (const auto& c : cases) {
        const QString s =
            BuildConnectString(QStringLiteral("srv"), QStringLiteral("db"), QStringLiteral("u"),
                               QStringLiteral("p"), QString::fromUtf8(c.connector));
        // Checks where the piece goes: it comes straight after Provider Name and before Data
        // Source.
        EXPECT_EQ(s.startsWith(QStringLiteral(
                      "Provider Name=SQL Server;Provider=MSOLEDBSQL.1;Data Source=srv;")),
                  c.provider)
            << c.connector;
        // Counting "Provider=" does not catch "Provider Name=", so a count of one means the piece
        // appears exactly once.
        EXPECT_EQ(s.count(QStringLiteral("Provider=")), c.provider ? 1 : 0) << c.connector;
    }
}

// Whitespace alone counts as blank. When both names are blank, the server's message is the one
// reported, because the server is checked first.
TEST(ConnectString, BlankNamesServerFirst) {
    const QString server = QStringLiteral("Connection Error: Server name cannot be empty.");
    const QString database = QStringLiteral("Connection Error: Database name cannot be empty.");
    EXPECT_EQ(ConnectError(QString(), QStringLiteral("db")), server);
    EXPECT_EQ(ConnectError(QStringLiteral(" \t\r\n"), QStringLiteral("db")), server);
    EXPECT_EQ(ConnectError(QString(), QString()), server);
    EXPECT_EQ(ConnectError(QStringLiteral("srv"), QStringLiteral("  ")), database);
}

// Fixture for connecting a fresh TcData. The shared settings (sCommonHost, sCloudDBName and the
// rest) are cleared before and after each test, so one test's settings cannot reach the next.
// m_dir is a temporary folder that is removed with the fixture.
class Connect : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearSharedState();
        m_data = std::make_unique<TcData>();
    }
    // The module is destroyed first, while the settings are still as the test left them; only then
    // are the shared settings cleared.
    void TearDown() override {
        m_data.reset();
        ClearSharedState();
    }
    // Returns the message from a failed ConnectDB_Common, or "<connected>" when the connect
    // succeeds.
    QString commonError() {
        try {
            m_data->ConnectDB_Common();
        } catch (const AppError& e) {
            return e.message();
        }
        return QStringLiteral("<connected>");
    }
    // The same as commonError, for ConnectDB_Cloud.
    QString cloudError() {
        try {
            m_data->ConnectDB_Cloud();
        } catch (const AppError& e) {
            return e.message();
        }
        return QStringLiteral("<connected>");
    }
    QTemporaryDir m_dir;
    std::unique_ptr<TcData> m_data;
};

// The message wraps the reason in a fixed prefix. It names the database in brackets exactly as
// stored, so " \t" appears untrimmed.
TEST_F(Connect, BlankNamesGiveTheFormattedMessageWithTheNameAsStored) {
    sCommonHost = QStringLiteral("srv");
    sCommonDBName = QStringLiteral(" \t");
    EXPECT_EQ(commonError(), QStringLiteral("DataCMN.CommonConnect - Failed to connect to database "
                                            "[ \t]. Reason: Connection Error: Database name cannot "
                                            "be empty."));
    // The cloud host was cleared by SetUp, so the server-name check fails first, even though the
    // connector names the embedded store.
    sCloudDBName = QStringLiteral("CorvaneControl");
    sCloudConnector = QStringLiteral("SQLite");
    EXPECT_EQ(cloudError(),
              QStringLiteral("DataCMN.CommonConnect - Failed to connect to database "
                             "[CorvaneControl]. Reason: Connection Error: Server name "
                             "cannot be empty."));
    // Neither failed connect leaves a connection open.
    EXPECT_FALSE(m_data->CorvaneCommon().isOpen());
    EXPECT_FALSE(m_data->CloudDB().isOpen());
}

TEST_F(Connect, EmbeddedStoreNeverCreatesOrAcceptsAForeignFile) {
    // The folder name holds a space, '#' and a sequence that looks like a percent escape. The
    // store path must use it literally.
    const QString folder = m_dir.filePath(QStringLiteral("store #1 %20x"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The host and connector are padded, and the connector is lower case. Both are trimmed and the
    // connector is matched without regard to case.
    sCommonHost = QStringLiteral(" ") + folder + QStringLiteral(" ");
    sCommonDBName = QStringLiteral("CorvaneCommon");
    sCommonConnector = QStringLiteral(" sqlite ");

    // There is no store file yet, so the connect fails, and the reason names the file it expected:
    // the database name plus ".db", in native separators.
    const QString missing = commonError();
    EXPECT_TRUE(missing.startsWith(QStringLiteral(
        "DataCMN.CommonConnect - Failed to connect to database [CorvaneCommon]. Reason: ")))
        << missing.toStdString();
    EXPECT_TRUE(
        missing.contains(QDir::toNativeSeparators(folder + QStringLiteral("/CorvaneCommon.db"))))
        << missing.toStdString();
    // The folder is still empty, so a failed connect never creates the store file.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // 4096 bytes of 'x' take the store's file name but are not a database. The connect must refuse
    // the file rather than use or overwrite it.
    QFile junk(folder + QStringLiteral("/CorvaneCommon.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QString foreign = commonError();
    EXPECT_TRUE(foreign.contains(QLatin1String("not a database"))) << foreign.toStdString();
    EXPECT_FALSE(m_data->CorvaneCommon().isOpen());
    // Removed so that CreateEmbeddedStore can make a real store in the same place.
    ASSERT_TRUE(junk.remove());

    // The same folder, odd characters and all, holds a working store.
    ASSERT_NO_THROW(CreateEmbeddedStore(folder));
    EXPECT_TRUE(m_data->ConnectDB_Common());
    // The common connection uses the single embedded backend, compared by address.
    EXPECT_EQ(&m_data->CommonBackend(), &EmbeddedDatabaseBackend());
    GetProgramDescription(QStringLiteral("CORPOS.EXE"));
    EXPECT_EQ(sPgmDescription, QString()); // cData is not this module: nothing is looked up
    // Pointing cData at this module makes the lookup read this store, which CreateEmbeddedStore
    // filled with a row for CORPOS.
    cData = m_data.get();
    GetProgramDescription(QStringLiteral("CORPOS.EXE"));
    // Reset at once, so the global does not still point at m_data when TearDown destroys it.
    cData = nullptr;
    EXPECT_EQ(sPgmDescription, QStringLiteral("Point of Sale"));
    // A second connect closes the first and opens anew.
    EXPECT_TRUE(m_data->ConnectDB_Common());
    // The reopened connection executes statements.
    EXPECT_TRUE(
        m_data->cmn_ExecSQL(QStringLiteral("DELETE FROM vcVersions WHERE PgmName = 'CORPOS'")));
}

// SQL Server texts add WITH (NOLOCK) to reads and the embedded ones do not. Otherwise the pieces
// match. A quote inside a name is doubled, so O'B becomes 'O''B'.
TEST(Dialects, StatementTexts) {
    const SqlDialect& ss = SqlServerDialect();
    const SqlDialect& em = EmbeddedDialect();
    EXPECT_EQ(ss.CloudSettingsLines(),
              (QStringList{"SELECT * FROM vcControl", " WHERE [Suite] = 'CORVANE'",
                           " AND [Code] = 'CLOUDSVR'"}));
    EXPECT_EQ(em.CloudSettingsLines(), ss.CloudSettingsLines());
    EXPECT_EQ(ss.ProgramDescriptionLines(QStringLiteral("O'B")),
              (QStringList{"SELECT [PgmName], [Description], [Version] ",
                           " FROM vcVersions WITH (NOLOCK) ", " WHERE [PgmName] = 'O''B'"}));
    EXPECT_EQ(em.ProgramDescriptionLines(QStringLiteral("O'B")),
              (QStringList{"SELECT [PgmName], [Description], [Version] ", " FROM vcVersions ",
                           " WHERE [PgmName] = 'O''B'"}));
    EXPECT_EQ(ss.CloudListLines(),
              (QStringList{"SELECT [ProgName], [Description], [Version], [Critical], ",
                           " [UploadDate], [UploadTime] ", " FROM vcSysProgRelease WITH (NOLOCK) ",
                           " ORDER BY [ProgName] "}));
    // Only the FROM piece is checked, since the other pieces are the same in both dialects.
    EXPECT_EQ(em.CloudListLines()[2], QStringLiteral(" FROM vcSysProgRelease "));
    // Removal and blob statements are identical for both dialects. The double spaces in
    // "vcSysProgRelease  WHERE" and "SET  [RARFile]" are part of the expected text.
    for (const SqlDialect* d : {&ss, &em}) {
        EXPECT_EQ(d->RemovalStatement(QStringLiteral("COR'X")),
                  QStringLiteral("DELETE FROM vcSysProgRelease  WHERE [ProgName] = 'COR''X'"));
        EXPECT_EQ(d->BlobStatement(QStringLiteral("CORPAY"), QStringLiteral("5023")),
                  QStringLiteral("UPDATE vcSysProgRelease SET  [RARFile] = :imgBlob WHERE [Suite] "
                                 "= 'CORVANE' AND [ProgName] = 'CORPAY' AND [Version] = '5023'"));
    }
    EXPECT_EQ(ss.DownloadLines(QStringLiteral("CORPAY")),
              (QStringList{"SELECT * FROM vcSysProgRelease WITH (NOLOCK) ",
                           " WHERE [Suite] = 'CORVANE'", " AND [ProgName] = 'CORPAY'"}));
    EXPECT_EQ(em.DownloadLines(QStringLiteral("CORPAY"))[0],
              QStringLiteral("SELECT * FROM vcSysProgRelease "));

    // An empty record, with date and time callbacks that return empty strings, is enough to get
    // every release statement of the embedded dialect. None of them may contain NOLOCK.
    for (const QString& s : em.ReleaseStatements(
             ReleaseRecord{}, [] { return QString(); }, [] { return QString(); }))
        EXPECT_FALSE(s.contains(QLatin1String("NOLOCK"))) << s.toStdString();

    // Embedded means "sqlite" after trimming, compared without regard to case. "SQLite3", any
    // other name and the empty string all select SQL Server.
    const struct {
        const char* connector;
        bool embedded;
    } connectors[] = {{"SQLite", true},   {"sqlite", true},      {" SQLITE\t", true},
                      {"SQLite3", false}, {"MSOLEDBSQL", false}, {"", false}};
    for (const auto& c : connectors) {
        EXPECT_EQ(IsEmbeddedConnector(QString::fromUtf8(c.connector)), c.embedded) << c.connector;
        // Each dialect is a single object, so the choice is checked by address.
        EXPECT_EQ(&DialectForConnector(QString::fromUtf8(c.connector)), c.embedded ? &em : &ss);
    }
}

// The value is wrapped in single quotes and each inner quote is doubled. Empty gives ''. For "''",
// the two outer quotes plus two doubled quotes make six.
TEST(Dialects, SqlLiteralDoublesQuotes) {
    EXPECT_EQ(SqlLiteral(QString()), QStringLiteral("''"));
    EXPECT_EQ(SqlLiteral(QStringLiteral("'; DROP TABLE vcVersions; --")),
              QStringLiteral("'''; DROP TABLE vcVersions; --'"));
    EXPECT_EQ(SqlLiteral(QStringLiteral("''")), QStringLiteral("''''''"));
}

// A ';' splits statements only outside quoted literals, [names], "names", `names` and comments.
// Pieces are trimmed. Empty pieces, and pieces holding only a comment, are dropped. A comment
// before a statement stays with it. An unterminated literal runs to the end of the text.
TEST(EmbeddedStatements, SplitOutsideLiteralsNamesAndComments) {
    const struct {
        const char* text;
        QStringList statements;
    } cases[] = {
        {"SELECT 1", {"SELECT 1"}},
        {"SELECT 1;SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"INSERT INTO t VALUES ('a;b', 'it''s; ok');\n",
         {"INSERT INTO t VALUES ('a;b', 'it''s; ok')"}},
        {"SELECT [a;b], \"c;d\", `e;f` FROM t", {"SELECT [a;b], \"c;d\", `e;f` FROM t"}},
        {"-- a; comment\nSELECT 1; /* x; y */ ;", {"-- a; comment\nSELECT 1"}},
        {"  ;\n; -- only a comment", {}},
        {"SELECT 'unterminated; literal", {"SELECT 'unterminated; literal"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitSqlStatements(QString::fromUtf8(c.text)), c.statements) << c.text;
}

} // namespace
