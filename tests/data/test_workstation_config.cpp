// The workstation configuration file below a drive-C folder made for each test.
#include "DataSYS.h"
#include "TestDriveC.h"
#include "WorkstationConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The two program-files folder names below drive C; when the "(x86)" one exists the reader looks
// only there, as TheX86FolderWinsWheneverItExists shows.
const QString kX86 = QStringLiteral("Program Files (x86)");
const QString kPlain = QStringLiteral("Program Files");

// Sets an environment variable for the scope and puts the old value back after.
class ScopedEnv {
  public:
    // The old state is captured before the change. A nullopt value unsets the variable, while an
    // empty QByteArray sets it to empty; FromTheEnvironment relies on telling these two apart.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Restores whether the variable was set, not just its bytes, so a variable that was absent
    // before is not left behind as an empty one.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    // Not owned: the name must outlive the object, which holds for the string literals passed
    // here.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Each test gets a fresh temporary folder as drive C through CORVANE_DRIVE_C, with the shared
// globals cleared before and after.
class WorkstationConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!DriveCIsStandIn())
            GTEST_SKIP() << "on Windows the tool reads the system's drive C, where these folder "
                            "layouts cannot be staged (SystemDriveC below reads it there)";
        // Clears globals left by earlier tests, so a field that was never written reads as empty.
        ClearSharedState();
        ASSERT_TRUE(m_drive.isValid());
        // Built only after the skip and validity checks pass; the optional's destructor restores
        // CORVANE_DRIVE_C when the fixture is destroyed.
        m_env.emplace("CORVANE_DRIVE_C", m_drive.path().toUtf8());
    }
    void TearDown() override { ClearSharedState(); }

    QString ConfigFolder(const QString& base) const {
        return m_drive.path() + "/" + base + "/Common Files/Microsoft Shared/MSHelp16";
    }
    void MakeFolder(const QString& path) {
        ASSERT_TRUE(QDir().mkpath(m_drive.path() + "/" + path));
    }
    // WriteOnly truncates, so rewriting in a loop replaces the old content. The file is closed
    // when f leaves scope, before the reader runs. An ASSERT_TRUE failure here returns only from
    // this helper, not from the test.
    void WriteConfig(const QString& base, const QByteArray& content) {
        ASSERT_TRUE(QDir().mkpath(ConfigFolder(base)));
        QFile f(ConfigFolder(base) + "/MSHelp16.cnf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QTemporaryDir m_drive;
    std::optional<ScopedEnv> m_env;
};

} // namespace

TEST_F(WorkstationConfig, ReadsTheCommonSettingsAndTheConnector) {
    // CRLF line endings are accepted, and the password shows that a value is split at its first
    // '=' and that ';' stays part of the value.
    WriteConfig(kPlain, "[Common]\r\nHost=dbserver01\r\nUser=sa\r\nPswd=p;w=d\r\n"
                        "DBName=CorvaneCMN\r\n[Till]\r\nConnector=MSOLEDBSQL\r\n");
    ASSERT_TRUE(ReadWorkstationConfig());
    EXPECT_EQ(sCommonHost, "dbserver01");
    EXPECT_EQ(sCommonUser, "sa");
    EXPECT_EQ(sCommonPswd, "p;w=d");
    EXPECT_EQ(sCommonDBName, "CorvaneCMN");
    EXPECT_EQ(sCommonConnector, "MSOLEDBSQL");
}

TEST_F(WorkstationConfig, TheX86FolderWinsWheneverItExists) {
    // The "(x86)" folder exists but is empty, so the read fails and sCommonHost keeps the empty
    // value SetUp left.
    WriteConfig(kPlain, "[Common]\nHost=plain\n");
    MakeFolder(kX86);
    EXPECT_FALSE(ReadWorkstationConfig()) << "the file below \"Program Files\" is not consulted";
    EXPECT_EQ(sCommonHost, "");
    EXPECT_TRUE(WorkstationConfigLocation().contains(kX86));

    WriteConfig(kX86, "[Common]\nHost=x86\n");
    EXPECT_TRUE(ReadWorkstationConfig());
    EXPECT_EQ(sCommonHost, "x86");
}

TEST_F(WorkstationConfig, AMissingFolderOrFileIsFalseAndChangesNothing) {
    struct Case {
        const char* name;
        QString make; // folder made below drive C, or empty
    } cases[] = {
        {"no program-files folder", {}},
        {"no Microsoft Shared", kPlain + "/Common Files"},
        {"no MSHelp16", kPlain + "/Common Files/Microsoft Shared"},
        {"no MSHelp16.cnf", kPlain + "/Common Files/Microsoft Shared/MSHelp16"},
        {"MSHelp16.cnf is a folder",
         kPlain + "/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the previous case's folders so that each case builds its chain only up to the
        // level it names.
        QDir(m_drive.path() + "/" + kPlain).removeRecursively();
        if (!c.make.isEmpty())
            MakeFolder(c.make);
        // Sentinels that prove a failed read writes none of the globals.
        sCommonHost = "kept";
        sCommonConnector = "kept";
        EXPECT_FALSE(ReadWorkstationConfig());
        EXPECT_EQ(sCommonHost, "kept");
        EXPECT_EQ(sCommonConnector, "kept");
    }
}

// The "(x86)" folder is a link to another temporary folder, and the file inside is itself a link,
// so the reader must follow both.
TEST_F(WorkstationConfig, LinksCountByWhatTheyPointTo) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.path() + "/Common Files/Microsoft Shared/MSHelp16"));
    QFile real(elsewhere.path() + "/real.cnf");
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write("[Common]\nHost=linked\n");
    real.close();
    ASSERT_TRUE(
        QFile::link(elsewhere.path() + "/real.cnf",
                    elsewhere.path() + "/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), m_drive.path() + "/" + kX86));
    EXPECT_TRUE(ReadWorkstationConfig());
    EXPECT_EQ(sCommonHost, "linked");
}

// "(before)" marks a connector the read leaves alone. Host is set to "(before)" too, yet an empty
// file yields "", so Common fields are overwritten on every successful read. Connector changes
// only when the unquoted value is non-blank. Quotes are stripped but inner blanks kept, and
// section and key names match in any case.
TEST_F(WorkstationConfig, ContentCases) {
    struct Case {
        const char* name;
        QByteArray content;
        QString host, user, pswd, db, connector;
    } cases[] = {
        {"empty file", "", "", "", "", "", "(before)"},
        {"no Till section", "[Common]\nHost=h\nDBName=d\n", "h", "", "", "d", "(before)"},
        {"blank connector", "[Common]\nHost=h\n[Till]\nConnector=   \t\n", "h", "", "", "",
         "(before)"},
        {"quoted blank connector", "[Till]\nConnector=\" \"\n", "", "", "", "", "(before)"},
        {"connector kept untrimmed", "[Till]\nConnector=\" MSOLEDBSQL.1 \"\n", "", "", "", "",
         " MSOLEDBSQL.1 "},
        {"empty User for integrated login", "[Common]\nHost=h\nUser=\nPswd=\nDBName=d\n", "h", "",
         "", "d", "(before)"},
        {"key names in other case",
         "[COMMON]\nhost=h\nUSER=u\npSwD=p\ndbname=d\n[till]\nconnector=c\n", "h", "u", "p", "d",
         "c"},
        {"values as read, blanks inside kept", "[Common]\nHost=srv 01 ; main\n", "srv 01 ; main",
         "", "", "", "(before)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(kPlain, c.content);
        // Must come before the sentinels below, since clearing would erase them.
        ClearSharedState();
        sCommonConnector = "(before)";
        sCommonHost = "(before)";
        ASSERT_TRUE(ReadWorkstationConfig());
        EXPECT_EQ(sCommonHost, c.host);
        EXPECT_EQ(sCommonUser, c.user);
        EXPECT_EQ(sCommonPswd, c.pswd);
        EXPECT_EQ(sCommonDBName, c.db);
        EXPECT_EQ(sCommonConnector, c.connector);
    }
}

// On Windows: the file below the system's own drive C, read through the system's INI reader.
TEST(DriveC, SystemDriveC) {
    if (DriveCIsStandIn())
        GTEST_SKIP() << "the tool reads a stand-in folder for drive C here (the tests above)";
    if (!RunningUnderWine())
        GTEST_SKIP() << "on this Windows the test would overwrite the workstation's own "
                        "configuration on drive C";
    EXPECT_EQ(DriveCFolder(), QStringLiteral("C:\\"));
    // Removes any file an earlier run left, so the read sees only what this test writes.
    RemoveTestWorkstationConfig();
    // A 64-bit Windows has both program-files folders: the "(x86)" one is read.
    const QString folder =
        QStringLiteral("C:/Program Files (x86)/Common Files/Microsoft Shared/MSHelp16");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Both folders exist, as on a 64-bit system, so the "(x86)" preference is exercised with a
    // competing folder present.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("C:/Program Files/Common Files/Microsoft Shared/MSHelp16")));
    {
        QFile f(folder + QStringLiteral("/MSHelp16.cnf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A lower-case section, blanks around '=', and a quoted value with a trailing blank; the
        // expected host "db 01" shows quotes and outer blanks dropped.
        f.write("[common]\r\nhost = \"db 01\" \r\nDBName=CorvaneCMN\r\n[Till]\r\nConnector=SQLite\r\n");
    }
    ClearSharedState();
    const bool found = ReadWorkstationConfig();
    const QString location = WorkstationConfigLocation();
    // Removed before any assertion, so a failing check cannot leave the file on the real drive C.
    RemoveTestWorkstationConfig();
    ASSERT_TRUE(found);
    EXPECT_EQ(sCommonHost, QStringLiteral("db 01"));
    EXPECT_EQ(sCommonDBName, QStringLiteral("CorvaneCMN"));
    EXPECT_EQ(sCommonConnector, QStringLiteral("SQLite"));
    EXPECT_EQ(location, QStringLiteral(
                            "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\MSHelp16\\MSHelp16.cnf"));
    // Clears the values read here so later tests start empty.
    ClearSharedState();
}

// Precedence is CORVANE_DRIVE_C, then WINEPREFIX plus "/drive_c", then HOME plus "/.wine/drive_c",
// and an empty value counts as unset. For example, an empty drive with WINEPREFIX "/w/" gives
// "/w/drive_c" without a doubled slash.
TEST(DriveC, FromTheEnvironment) {
    if (!DriveCIsStandIn())
        GTEST_SKIP() << "on Windows drive C is the system's, whatever the environment says";
    struct Case {
        std::optional<QByteArray> drive, wineprefix, home;
        QString expected;
    } cases[] = {
        {"/srv/drive", "/w", "/h", "/srv/drive"},
        {std::nullopt, "/w", "/h", "/w/drive_c"},
        {"", "/w/", "/h", "/w/drive_c"},
        {std::nullopt, std::nullopt, "/h", "/h/.wine/drive_c"},
        {std::nullopt, "", "/h", "/h/.wine/drive_c"},
    };
    for (const Case& c : cases) {
        // The three guards are destroyed at the end of each iteration, so every case starts from
        // the process's own environment, HOME included.
        ScopedEnv drive("CORVANE_DRIVE_C", c.drive);
        ScopedEnv wine("WINEPREFIX", c.wineprefix);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DriveCFolder(), c.expected);
    }
}
