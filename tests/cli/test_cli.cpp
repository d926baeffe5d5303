// corupd-cli run as a pipeline runs it: each command a process of its own in one tool folder,
// its exit status, its JSON and what the store holds afterwards. On the embedded store always,
// and with the cloud on SQL Server when CORUPD_TEST_SQLSERVER names one.
#include "CliFixture.h"
#include "FaultRelay.h"
#include "PeImageWriter.h"
#include "zip/ZipWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <iostream>

namespace {

using namespace clitest;

TEST_P(Cli, APipelinePacksPublishesChecksDownloadsAndDeletes) {
    CliRun r = cli({QStringLiteral("--json"), QStringLiteral("pack"), QStringLiteral("CORPAY.EXE"),
                    QStringLiteral("CORTAX.EXE")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Both archives carry the first name's version digits, as the first ticked row gives them.
    const QJsonArray packed = r.json()[QStringLiteral("archives")].toArray();
    ASSERT_EQ(packed.size(), 2);
    EXPECT_TRUE(packed[0].toObject()[QStringLiteral("archive")].toString().endsWith(
        QStringLiteral("CORPAY_5023.ZIP")));
    EXPECT_TRUE(packed[1].toObject()[QStringLiteral("archive")].toString().endsWith(
        QStringLiteral("CORTAX_5023.ZIP")));
    r = cli({QStringLiteral("pack"), QStringLiteral("CORTAX.EXE"), QStringLiteral("--version"),
             QStringLiteral("4101")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.trimmed().endsWith(QStringLiteral("CORTAX_4101.ZIP"))) << r.out.toStdString();
    EXPECT_TRUE(cloudRows().isEmpty());

    r = cli({QStringLiteral("--json"), QStringLiteral("upload"), QStringLiteral("CORPAY_5023.ZIP"),
             QStringLiteral("CORTAX_4101.ZIP"), QStringLiteral("--critical"),
             QStringLiteral("--notes"), QStringLiteral("Ελληνικά — 日本語")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const QJsonValue v : r.json()[QStringLiteral("uploads")].toArray())
        EXPECT_TRUE(v.toObject()[QStringLiteral("uploaded")].toBool());
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "5023"}, {"CORTAX", "4101"}}));
    EXPECT_EQ(m_cloud->rows(QStringLiteral("SELECT Critical, Notes FROM vcSysProgRelease")),
              (QList<QStringList>{{"Y", "Ελληνικά — 日本語"}, {"Y", "Ελληνικά — 日本語"}}));

    r = cli({QStringLiteral("--json"), QStringLiteral("verify")});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.json()[QStringLiteral("ok")].toBool());
    EXPECT_EQ(r.json()[QStringLiteral("releases")].toArray().size(), 2);

    r = cli({QStringLiteral("--json"), QStringLiteral("status")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QMap<QString, QString> states;
    for (const QJsonValue v : r.json()[QStringLiteral("programs")].toArray())
        states[v.toObject()[QStringLiteral("program")].toString()] =
            v.toObject()[QStringLiteral("state")].toString();
    EXPECT_EQ(states.value(QStringLiteral("CORPAY")), QStringLiteral("current"));
    EXPECT_EQ(states.value(QStringLiteral("CORTAX")), QStringLiteral("current"));
    EXPECT_EQ(states.value(QStringLiteral("CORSTOCK")), QStringLiteral("not published"));

    r = cli({QStringLiteral("download"), QStringLiteral("CORPAY")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(m_tool + QStringLiteral("Temp/CORPAY_5023.ZIP")));
    QFile unpacked(m_tool + QStringLiteral("Upgrades/CORPAY.EXE"));
    QFile original(m_tool + QStringLiteral("CORPAY.EXE"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unpacked.readAll() == original.readAll());

    r = cli({QStringLiteral("delete"), QStringLiteral("CORTAX"), QStringLiteral("--yes")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(cloudRows(), (QList<QStringList>{{"CORPAY", "5023"}}));
    r = cli({QStringLiteral("--json"), QStringLiteral("status")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("only in the cloud")) == false);
    EXPECT_TRUE(r.out.contains(QStringLiteral("not published")));
}

TEST_P(Cli, VerifyFindsAReleaseThatIsNotWhatItSays) {
    ASSERT_EQ(cli({QStringLiteral("pack"), QStringLiteral("CORPAY.EXE")}).status, 0);
    ASSERT_EQ(cli({QStringLiteral("upload"), QStringLiteral("CORPAY_5023.ZIP")}).status, 0);
    const QByteArray good = m_cloud->archive(QStringLiteral("CORPAY"));
    ASSERT_GT(good.size(), 1000);

    // Replaced behind the tool's back by an archive whose program is 5.02.4.
    const QString other = m_dir.filePath(QStringLiteral("CORPAY.EXE"));
    ASSERT_TRUE(pewriter::WriteFile(other.toStdString(), pewriter::MakeVersionedPe(5, 2, 4, 0)));
    const QString otherZip = m_dir.filePath(QStringLiteral("other.zip"));
    {
        zip::ZipWriter w;
        w.Create(otherZip.toStdString());
        w.AddFile(other.toStdString());
        w.Close();
    }
    QFile f(otherZip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    m_cloud->setArchive(QStringLiteral("CORPAY"), f.readAll());
    CliRun r = cli({QStringLiteral("verify")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("FAILED")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("labelled 5023, holds 5.02.4 (5024)")))
        << r.out.toStdString();

    // One flipped byte in the packed data: the CRC gives it away.
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    m_cloud->setArchive(QStringLiteral("CORPAY"), flipped);
    r = cli({QStringLiteral("--json"), QStringLiteral("verify"), QStringLiteral("CORPAY")});
    EXPECT_EQ(r.status, 1);
    const QJsonObject release = r.json()[QStringLiteral("releases")].toArray()[0].toObject();
    EXPECT_FALSE(release[QStringLiteral("ok")].toBool());
    EXPECT_FALSE(release[QStringLiteral("problem")].toString().isEmpty());

    // A program the cloud does not hold fails when named.
    r = cli({QStringLiteral("verify"), QStringLiteral("CORNONE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("no release in the cloud")));
}

TEST_P(Cli, FailuresSayWhyAndExitWithOne) {
    CliRun r = cli({QStringLiteral("upload"), QStringLiteral("CORGONE_1.ZIP")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORGONE_1.ZIP"))) << r.err.toStdString();
    r = cli({QStringLiteral("download"), QStringLiteral("CORPAY")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no release in the cloud"))) << r.err.toStdString();
    r = cli({QStringLiteral("pack"), QStringLiteral("NOTAPROGRAM.TXT")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_TRUE(QDir(m_tool + QStringLiteral("ZIPFiles")).isEmpty());

    // A program whose version cannot be read would be packed as version "000": refused, unless
    // the digits are named.
    QFile noVersion(m_tool + QStringLiteral("CORNOVER.EXE"));
    ASSERT_TRUE(noVersion.open(QIODevice::WriteOnly));
    noVersion.write(QByteArray(4096, 'x'));
    noVersion.close();
    r = cli({QStringLiteral("pack"), QStringLiteral("CORNOVER.EXE"), QStringLiteral("CORPAY.EXE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("CORNOVER.EXE")) &&
                r.err.contains(QStringLiteral("version")))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(m_tool + QStringLiteral("ZIPFiles")).isEmpty());
    r = cli({QStringLiteral("pack"), QStringLiteral("CORNOVER.EXE"), QStringLiteral("--version"),
             QStringLiteral("77")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(m_tool + QStringLiteral("ZIPFiles/CORNOVER_77.ZIP")).isFile());
}

// A pipeline whose link to the cloud goes silent half-way: the upload ends within its bound,
// says the server stopped answering and exits with 1, keeping nothing; the next run works.
// Where nothing can end the wait from outside (a driver whose socket the tool cannot reach),
// the call is left behind at its bound and the run still ends at once with the reason, though
// the driver waits inside it.
TEST_P(Cli, AnUploadOverALinkThatGoesSilentEndsSaysWhyAndKeepsNothing) {
    if (GetParam() != "sqlserver")
        GTEST_SKIP() << "the embedded store has no network to fail";
    if (!FaultRelay::Available())
        GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    FaultRelay relay(server.ipv4Host(), server.portNumber());
    const QString archive = packForTheCloudThrough(relay);
    ASSERT_FALSE(archive.isEmpty());
    struct Case {
        const char* name;
        const char* sql;
        QMap<QString, QString> env;
        const char* says;
        qint64 withinMs; // the bound, and the process's start and logins
    };
    const QString silence = QStringLiteral("CORUPD_NETWORK_SILENCE_S");
    const QList<Case> cases{
        // The read-back: the silence, and the cancel's as long again.
        {"the read-back",
         "DATALENGTH",
         {{silence, QStringLiteral("3")}},
         "nothing of it was kept",
         2 * 3000 + 8000},
        // The lock's request waits out its 2 s and the 3 s of silence: then nothing ends it.
        {"the lock, where nothing ends the wait",
         "sp_getapplock",
         {{silence, QStringLiteral("3")},
          {QStringLiteral("CORUPD_RELEASE_LOCK_WAIT_S"), QStringLiteral("2")},
          {QStringLiteral("CORUPD_TEST_SOCKETS_OUT_OF_REACH"), QStringLiteral("1")}},
         "given up",
         (2 + 3) * 1000 + 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.Arm(FaultRelay::Mode::BlackHole, FaultRelay::Point::AtSql(QLatin1String(c.sql)));
        QElapsedTimer t;
        t.start();
        CliRun r = cli({QStringLiteral("upload"), archive}, c.env);
        const qint64 took = t.elapsed();
        relay.Heal();
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("stopped answering"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("nothing of it was kept"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        EXPECT_LT(took, c.withinMs);
        EXPECT_TRUE(cloudRows().isEmpty());
        std::cout << c.name << ": the run ended after " << took << " ms\n";
        r = cli({QStringLiteral("upload"), archive}, c.env);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(cloudRows().size(), 1);
        ASSERT_EQ(cli({QStringLiteral("delete"), QStringLiteral("CORPAY"), QStringLiteral("--yes")})
                      .status,
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Cli, ::testing::Values("embedded", "sqlserver"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(CliUsage, MistakesExitWithTwoAndSayWhy) {
    struct Case {
        QStringList args;
        const char* says;
    };
    const QList<Case> cases{
        {{}, "no command"},
        {{QStringLiteral("bogus")}, "unknown command"},
        {{QStringLiteral("--frobnicate"), QStringLiteral("files")}, "unknown option"},
        {{QStringLiteral("files"), QStringLiteral("extra")}, "takes no names"},
        {{QStringLiteral("pack")}, "at least one name"},
        {{QStringLiteral("download")}, "one name"},
        {{QStringLiteral("download"), QStringLiteral("A"), QStringLiteral("B")}, "one name"},
        {{QStringLiteral("pack"), QStringLiteral("CORPAY.EXE"), QStringLiteral("--version")},
         "needs a value"},
        {{QStringLiteral("upload"), QStringLiteral("A.ZIP"), QStringLiteral("--yes")},
         "takes no option"},
        {{QStringLiteral("delete"), QStringLiteral("CORPAY")}, "--yes"},
        {{QStringLiteral("--tool-dir")}, "needs a folder"},
        // pack's option put before the command must not read as "printed a version, done".
        {{QStringLiteral("--version"), QStringLiteral("5023"), QStringLiteral("pack"),
          QStringLiteral("CORNOVER.EXE")},
         "--version takes no command"},
        {{QStringLiteral("--version"), QStringLiteral("files")}, "--version takes no command"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // The folder option's own mistake is made alone, with no folder given before it.
        const QStringList args =
            c.args == QStringList{QStringLiteral("--tool-dir")}
                ? c.args
                : QStringList{QStringLiteral("--tool-dir"), dir.path()} + c.args;
        const ChildRun r = RunChild(kCli, args, 30000);
        ASSERT_TRUE(r.finished) << r.why.toStdString();
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QLatin1String(c.says)))
            << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(CliUsage, HelpAndVersionPrintOnStandardOutputAndExitWithZero) {
    const QList<QStringList> cases{
        {QStringLiteral("--help")},
        {QStringLiteral("-h")},
        {QStringLiteral("--json"), QStringLiteral("--help")},
        {QStringLiteral("pack"), QStringLiteral("--help")},
        {QStringLiteral("--version")},
        // The options before a command leave it the tool's version.
        {QStringLiteral("--json"), QStringLiteral("--version")},
        {QStringLiteral("--tool-dir"), QDir::tempPath(), QStringLiteral("--version")},
        {QStringLiteral("--version"), QStringLiteral("--tool-dir"), QDir::tempPath()}};
    for (const QStringList& args : cases) {
        const ChildRun r = RunChild(kCli, args, 30000);
        ASSERT_TRUE(r.finished) << r.why.toStdString();
        EXPECT_EQ(r.status, 0) << args.join(' ').toStdString();
        const QString out = QString::fromUtf8(r.out);
        EXPECT_TRUE(out.contains(args.contains(QStringLiteral("--version"))
                                     ? QStringLiteral("corupd-cli 1.00.0")
                                     : QStringLiteral("usage: corupd-cli")))
            << args.join(' ').toStdString() << ": " << out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
}

} // namespace
