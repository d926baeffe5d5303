// What crosses the network between the command line and the cloud server, as a capture on the
// way would see it: with the session encrypted, nothing of the login, the statements or the
// archives; with a server that cannot encrypt, the person is told, and a workstation that
// requires encryption sends nothing after the first question.
#include "CliFixture.h"
#include "ConnectionSecurity.h"
#include "FaultRelay.h"
#include "SignedFixtures.h"
#include "TdsPrelogin.h"

#include <QFile>
#include <QMap>

#include <iostream>

namespace {

using namespace clitest;

// How often a text crossed: its UTF-8 bytes, its UTF-16 ones, and the login's reversible form
// of a password.
qsizetype Occurrences(const QByteArray& capture, const QString& text) {
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray obfuscated = utf16;
    for (char& c : obfuscated) {
        const quint8 b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return capture.count(text.toUtf8()) + capture.count(utf16) + capture.count(obfuscated);
}

bool Shows(const QByteArray& capture, const QString& text) {
    return Occurrences(capture, text) > 0;
}

class CliEncryption : public Cli {
  protected:
    void SetUp() override {
        if (!FaultRelay::Available())
            GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
        Cli::SetUp();
    }
    // The cloud connection goes through the relay, named by its address or by another name
    // of the same address.
    void cloudThrough(const FaultRelay& relay, const QString& host = QStringLiteral("127.0.0.1")) {
        RunOnEmbeddedFile(EmbeddedDatabaseFile(m_dir.filePath(QStringLiteral("store")),
                                               QStringLiteral("CorvaneCommon")),
                          QStringLiteral("UPDATE vcControl SET Details = '%1,%2' WHERE Code = "
                                         "'CLOUDSVR'")
                              .arg(host)
                              .arg(relay.port()));
    }
    void setEncryptionSettings(const QStringList& lines) {
        m_config = WriteWorkstationConfig(m_driveC, m_dir.filePath(QStringLiteral("store")));
        QFile f(m_config);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write((QStringLiteral("\r\n[Encryption]\r\n") + lines.join(QStringLiteral("\r\n")) +
                 QStringLiteral("\r\n"))
                    .toUtf8());
    }
    // Lists, uploads and downloads through a fresh relay; what crossed, both ways, and what
    // the runs said on standard error.
    struct Capture {
        QByteArray crossed;
        QString err;
    };
    Capture pipeline(bool keepTls) {
        const TestSqlServer server = TestSqlServer::FromEnvironment();
        FaultRelay relay(server.ipv4Host(), server.portNumber());
        if (keepTls)
            relay.KeepTls();
        cloudThrough(relay);
        Capture c;
        for (const QStringList& args :
             {QStringList{QStringLiteral("releases")},
              QStringList{QStringLiteral("upload"), QStringLiteral("CORPAY_5023.ZIP")},
              QStringList{QStringLiteral("download"), QStringLiteral("CORPAY")}}) {
            const CliRun r = cli(args);
            EXPECT_EQ(r.status, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
            c.err += r.err;
        }
        c.crossed = relay.Recorded(true) + relay.Recorded(false);
        return c;
    }
};

TEST_P(CliEncryption, AnEncryptedSessionShowsNothingAndOneWithoutEncryptionIsNamed) {
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    ASSERT_EQ(cli({QStringLiteral("pack"), QStringLiteral("CORPAY.EXE")}).status, 0);
    QFile archive(m_tool + QStringLiteral("ZIPFiles/CORPAY_5023.ZIP"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    ASSERT_GT(bytes.size(), 4096);
    const QByteArray pieces[] = {bytes.mid(bytes.size() / 3, 64),
                                 bytes.mid(2 * bytes.size() / 3, 64)};
    // What a capture reads of each secret: none may be read in an encrypted session.
    auto secrets = [&](const QByteArray& crossed) {
        QMap<QString, qsizetype> seen;
        seen[QStringLiteral("the cloud password")] = Occurrences(crossed, server.pswd);
        for (const char* statement : {"vcSysProgRelease", "sp_getapplock"})
            seen[QLatin1String(statement)] = Occurrences(crossed, QLatin1String(statement));
        seen[QStringLiteral("a piece of the archive")] =
            crossed.count(pieces[0]) + crossed.count(pieces[1]);
        return seen;
    };
    auto said = [](const QMap<QString, qsizetype>& seen) {
        QStringList parts;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            parts << QStringLiteral("%1 %2 times").arg(it.key()).arg(it.value());
        return parts.join(QStringLiteral(", ")).toStdString();
    };

    // A relay that strips encryption stands for a server that cannot encrypt: the tool says so
    // once per run, and what a capture reads is the proof that the capture can read.
    const Capture clear = pipeline(false);
    EXPECT_EQ(clear.err.count(QStringLiteral("is not encrypted")), 3) << clear.err.toStdString();
    const QMap<QString, qsizetype> inTheClear = secrets(clear.crossed);
    EXPECT_GT(inTheClear.value(QStringLiteral("the cloud password")), 0) << said(inTheClear);
    EXPECT_GT(inTheClear.value(QStringLiteral("vcSysProgRelease")), 0) << said(inTheClear);
    EXPECT_GT(inTheClear.value(QStringLiteral("a piece of the archive")), 0) << said(inTheClear);
    std::cout << "read by a capture without encryption: " << said(inTheClear) << std::endl;

    const QString host = server.ipv4Host(), port = QString::number(server.portNumber());
    if (AskServerForTls(host, port, 10000).tls != ServerTls::Offered)
        GTEST_SKIP() << "the server offers no encryption (a Babelfish server needs ssl = on in "
                        "postgresql.conf, with a certificate): the encrypted session is not tried";
    const Capture sealed = pipeline(true);
    EXPECT_FALSE(sealed.err.contains(QStringLiteral("is not encrypted")))
        << sealed.err.toStdString();
    EXPECT_GT(sealed.crossed.size(), bytes.size()) << "the archive went up and came down";
    const QMap<QString, qsizetype> sealedSeen = secrets(sealed.crossed);
    for (auto it = sealedSeen.cbegin(); it != sealedSeen.cend(); ++it)
        EXPECT_EQ(it.value(), 0) << it.key().toStdString() << " crossed readable";
    std::cout << "read by a capture of the encrypted session: " << said(sealedSeen) << " ("
              << sealed.crossed.size() << " bytes crossed)" << std::endl;
}

TEST_P(CliEncryption, AWorkstationThatRequiresEncryptionSendsNothingButTheQuestion) {
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    FaultRelay relay(server.ipv4Host(), server.portNumber());
    cloudThrough(relay);
    setEncryptionSettings({QStringLiteral("RequireEncryption=1")});
    const CliRun r = cli({QStringLiteral("releases")});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("offers no encryption, and this workstation "
                                              "requires it ([Encryption] RequireEncryption)")))
        << r.err.toStdString();
    // The pre-login question is all that went up: 26 bytes.
    EXPECT_EQ(relay.Recorded(true).size(), 26);
}

TEST_P(CliEncryption, NamedRootsTakeOnlyACertificateOfThoseRootsForTheHostNamed) {
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    const QString host = server.ipv4Host(), port = QString::number(server.portNumber());
    if (AskServerForTls(host, port, 10000).tls != ServerTls::Offered)
        GTEST_SKIP() << "the server offers no encryption: there is no certificate to check";
    const SignedFixtureSet& set = SignedFixtures();
    ASSERT_TRUE(set.error.isEmpty()) << set.error.toStdString();
    FaultRelay relay(host, server.portNumber());
    relay.KeepTls();
    cloudThrough(relay);

    setEncryptionSettings({QStringLiteral("TrustedRoots=") + set.caBundle});
    CliRun r = cli({QStringLiteral("releases")});
    EXPECT_NE(r.status, 0) << "a certificate of another root was taken";
    // Which certificate, and why.
    EXPECT_TRUE(r.err.contains(QStringLiteral("is refused: unable to get local issuer "
                                              "certificate. Its subject is \"CN=")))
        << r.err.toStdString();
    EXPECT_FALSE(Shows(relay.Recorded(true), server.pswd));

    const QString roots = qEnvironmentVariable("CORUPD_TEST_SQLSERVER_ROOTS");
    if (roots.isEmpty())
        GTEST_SKIP() << "CORUPD_TEST_SQLSERVER_ROOTS does not name the PEM of the roots the "
                        "server's certificate chains to: the right root is not tried";
#ifdef _WIN32
    GTEST_SKIP() << "the right root is refused under Wine: the tool names its private FreeTDS "
                    "configuration in FREETDSCONF of its own Windows environment, which the "
                    "host's FreeTDS behind Wine's ODBC does not see, so the section it connects "
                    "by is unknown (\"[FreeTDS][SQL Server]Unknown host machine name.\")";
#endif
    setEncryptionSettings({QStringLiteral("TrustedRoots=") + roots});
    r = cli({QStringLiteral("releases")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();

    // The same server by a name its certificate does not hold ("127.1" is 127.0.0.1).
    cloudThrough(relay, QStringLiteral("127.1"));
    r = cli({QStringLiteral("releases")});
    EXPECT_NE(r.status, 0) << "a certificate naming another host was taken";
    EXPECT_TRUE(r.err.contains(QStringLiteral("is refused: hostname mismatch.")))
        << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, CliEncryption, ::testing::Values("sqlserver"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
