// The SQL Server client: the ODBC keywords for each driver, values that must arrive intact
// (checked on the login a real FreeTDS sends to a stand-in server), the login time-out and
// the autocommit repair.
#include "AppError.h"
#include "ConnectionSecurity.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Loopback.h"
#include "NetworkWait.h"
#include "OdbcConnection.h"
#include "TdsPrelogin.h"
#include "TestDriveC.h"
#include "TestSqlServer.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#endif

namespace {

const OdbcDriver kFreeTds{OdbcDriverKind::FreeTds, QStringLiteral("FreeTDS"), QString()};
const OdbcDriver kMs18{OdbcDriverKind::Microsoft, QStringLiteral("ODBC Driver 18 for SQL Server"),
                       QString()};

QString Refusal(const OdbcDriver& d, const QString& user, const QString& pswd) {
    try {
        BuildOdbcConnectString(d, QStringLiteral("srv"), QStringLiteral("db"), user, pswd);
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

// The connection's bound on the server's silence, as the FreeTDS string carries it.
QString Silence() {
    return QString::number(NetworkSilenceSeconds()) + QLatin1Char(';');
}

TEST(OdbcMapping, KeywordsPerDriver) {
    EXPECT_EQ(BuildOdbcConnectString(kFreeTds, QStringLiteral(" db01 "), QStringLiteral(" Common "),
                                     QStringLiteral(" sa "), QStringLiteral(" p;w=x{y}z "), false),
              QStringLiteral("DRIVER={FreeTDS};SERVER={db01};PORT=1433;DATABASE={Common};UID={sa};"
                             "PWD={p;w=x{y}z};TDS_Version=7.4;ClientCharset=UTF-8;APP=corUPD;"
                             "Encryption=require;Timeout=") +
                  Silence());
    EXPECT_EQ(BuildOdbcConnectString(kFreeTds, QStringLiteral("db01, 14330"), QStringLiteral("c"),
                                     QString(), QStringLiteral("ignored"), true),
              QStringLiteral("DRIVER={FreeTDS};SERVER={db01};PORT=14330;DATABASE={c};"
                             "Trusted_Connection=Yes;TDS_Version=7.4;ClientCharset=UTF-8;"
                             "APP=corUPD;Encryption=require;Timeout=") +
                  Silence());
    EXPECT_EQ(BuildOdbcConnectString(kMs18, QStringLiteral("db01"), QStringLiteral("c"),
                                     QStringLiteral("u}v"), QStringLiteral("a};b")),
              QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};Server={tcp:db01,1433};"
                             "Database={c};UID={u}}v};PWD={a}};b};Encrypt=yes;"
                             "TrustServerCertificate=yes;APP=corUPD;"));
    EXPECT_TRUE(BuildOdbcConnectString(kMs18, QStringLiteral("db01"), QStringLiteral("c"),
                                       QString(), QString())
                    .contains(QLatin1String(";Trusted_Connection=yes;")));
    // A named instance finds its port through the browser service, which a fixed port
    // would bypass; a port given with it still wins.
    EXPECT_EQ(BuildOdbcConnectString(kFreeTds, QStringLiteral("db01\\SQLEXPRESS"),
                                     QStringLiteral("c"), QStringLiteral("u"), QStringLiteral("p")),
              QStringLiteral("DRIVER={FreeTDS};SERVER={db01\\SQLEXPRESS};DATABASE={c};UID={u};"
                             "PWD={p};TDS_Version=7.4;ClientCharset=UTF-8;APP=corUPD;"
                             "Encryption=require;Timeout=") +
                  Silence());
    EXPECT_TRUE(BuildOdbcConnectString(kFreeTds, QStringLiteral("db01\\SQLEXPRESS,1500"),
                                       QStringLiteral("c"), QStringLiteral("u"),
                                       QStringLiteral("p"))
                    .startsWith(QLatin1String("DRIVER={FreeTDS};SERVER={db01\\SQLEXPRESS};"
                                              "PORT=1500;DATABASE={c};")));
    EXPECT_TRUE(BuildOdbcConnectString(kMs18, QStringLiteral("db01\\SQLEXPRESS"),
                                       QStringLiteral("c"), QStringLiteral("u"),
                                       QStringLiteral("p"))
                    .contains(QLatin1String(";Server={tcp:db01\\SQLEXPRESS};Database={c};")));
}

// What each driver is told for a server that cannot encrypt, and for named roots.
TEST(OdbcMapping, EncryptionPerDriver) {
    TransportSecurity clear;
    clear.encrypt = false;
    TransportSecurity system;
    system.trustedRoots = QStringLiteral("system");
    TransportSecurity file;
    file.trustedRoots = QStringLiteral("/etc/corvane/roots.pem");
    struct Case {
        const OdbcDriver* driver;
        const TransportSecurity* security;
        QString section;
        const char* holds; // empty: refused
    };
    const Case cases[] = {
        {&kFreeTds,
         &clear,
         {},
         ";PORT=1433;DATABASE={c};UID={u};PWD={p};TDS_Version=7.4;"
         "ClientCharset=UTF-8;APP=corUPD;Encryption=request;"},
        {&kFreeTds, &file, QStringLiteral("corupd-server-1"),
         "DRIVER={FreeTDS};SERVERNAME=corupd-server-1;DATABASE={c};"},
        {&kFreeTds, &file, QStringLiteral("corupd-server-1"), ";Encryption=require;"},
        {&kMs18, &clear, {}, ";Encrypt=no;TrustServerCertificate=yes;"},
        {&kMs18, &system, {}, ";Encrypt=yes;TrustServerCertificate=no;"},
        {&kMs18, &file, {}, ""},
    };
    for (const Case& c : cases) {
        QString built, refused;
        try {
            built = BuildOdbcConnectString(*c.driver, QStringLiteral("db01"), QStringLiteral("c"),
                                           QStringLiteral("u"), QStringLiteral("p"), false,
                                           c.security, c.section);
        } catch (const AppError& e) {
            refused = e.message();
        }
        if (*c.holds) {
            EXPECT_TRUE(built.contains(QLatin1String(c.holds))) << built.toStdString();
        } else {
            EXPECT_TRUE(refused.contains(QLatin1String("TrustedRoots=system")))
                << refused.toStdString();
        }
    }
}

TEST(OdbcMapping, AServerSettingSplitsIntoHostAndPort) {
    const struct {
        const char* setting;
        const char* host;
        const char* port;
    } cases[] = {
        {"db01", "db01", "1433"},
        {" db01 , 14330 ", "db01", "14330"},
        {"db01\\SUITE", "db01\\SUITE", ""},
        {"db01\\SUITE,1500", "db01\\SUITE", "1500"},
        {"10.0.0.5,1433", "10.0.0.5", "1433"},
        {"db01,x1433", "db01,x1433", "1433"},   // not a port
        {"db01,123456", "db01,123456", "1433"}, // too long for one
        {",1433", ",1433", "1433"},             // no host before it
    };
    for (const auto& c : cases) {
        const ServerAddress a = SplitServerSetting(QString::fromUtf8(c.setting));
        EXPECT_EQ(a.host, QString::fromUtf8(c.host)) << c.setting;
        EXPECT_EQ(a.port, QString::fromUtf8(c.port)) << c.setting;
    }
}

TEST(OdbcMapping, ValuesTheDriverCannotCarryAreRefused) {
    EXPECT_TRUE(Refusal(kFreeTds, QStringLiteral("sa"), QStringLiteral("ab};cd"))
                    .contains(QLatin1String("\"};\"")));
    EXPECT_TRUE(Refusal(kFreeTds, QStringLiteral("sa"), QStringLiteral("ab}cd}")).isEmpty());
    EXPECT_TRUE(Refusal(kMs18, QStringLiteral("sa"), QStringLiteral("ab};cd")).isEmpty());
    // Qt's driver would take any string mentioning ".dsn" for a file DSN.
    EXPECT_FALSE(Refusal(kMs18, QStringLiteral("sa"), QStringLiteral("x.DSN")).isEmpty());
    EXPECT_EQ(BuildOdbcConnectString(kFreeTds, QStringLiteral("s"), QStringLiteral("d"),
                                     QStringLiteral("u"), QStringLiteral("ab};cd"), true),
              QStringLiteral("DRIVER={FreeTDS};SERVER={s};PORT=1433;DATABASE={d};UID={u};"
                             "PWD={ab}};cd};TDS_Version=7.4;ClientCharset=UTF-8;APP=corUPD;"
                             "Encryption=require;Timeout=") +
                  Silence());
}

TEST(OdbcMapping, DriverChoiceAndFreeTdsVersions) {
    EXPECT_EQ(ChooseOdbcDriver({"FreeTDS", "ODBC Driver 17 for SQL Server"}).name,
              QStringLiteral("ODBC Driver 17 for SQL Server"));
    EXPECT_EQ(
        ChooseOdbcDriver({"ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"}).name,
        QStringLiteral("ODBC Driver 18 for SQL Server"));
    EXPECT_EQ(ChooseOdbcDriver({"FreeTDS"}).kind, OdbcDriverKind::FreeTds);
    // Windows' own "SQL Server" driver comes after Microsoft's newer ones, and its name alone
    // (a driver manager may list FreeTDS under it) does not make it Microsoft's.
    EXPECT_EQ(ChooseOdbcDriver({"SQL Server", "ODBC Driver 17 for SQL Server"}).name,
              QStringLiteral("ODBC Driver 17 for SQL Server"));
    if (!RegisteredOdbcDrivers().contains(QStringLiteral("SQL Server"))) {
        EXPECT_EQ(ChooseOdbcDriver({"SQL Server"}).kind, OdbcDriverKind::FreeTds);
    }
    const OdbcDriver unregistered = ChooseOdbcDriver({});
    EXPECT_EQ(unregistered.kind, OdbcDriverKind::FreeTds);
    if (!unregistered.library.isEmpty()) {
        EXPECT_EQ(unregistered.name, unregistered.library);
    }

    EXPECT_FALSE(FreeTdsUndoesDoubling(QStringLiteral("01.03.0017")));
    EXPECT_FALSE(FreeTdsUndoesDoubling(QStringLiteral("01.04.0000")));
    EXPECT_TRUE(FreeTdsUndoesDoubling(QStringLiteral("01.04.0001")));
    EXPECT_TRUE(FreeTdsUndoesDoubling(QStringLiteral("01.05.0002")));
    EXPECT_FALSE(FreeTdsUndoesDoubling(QString()));

    const OdbcDriver here = ChooseOdbcDriver(RegisteredOdbcDrivers());
    if (here.kind == OdbcDriverKind::FreeTds && !here.library.isEmpty()) {
        EXPECT_TRUE(FreeTdsDriverVersion(here.library).startsWith(QLatin1String("01.")))
            << FreeTdsDriverVersion(here.library).toStdString();
    }
}

#ifndef _WIN32

// A TCP listener on 127.0.0.1 that plays the first steps of a TDS server: it answers the
// pre-login without encryption and keeps the login record the client sends, then hangs up.
// With silent set it accepts and never answers.
class StandInServer {
  public:
    explicit StandInServer(bool silent) : m_silent(silent) {
        m_listener = LoopbackListener(&m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StandInServer() {
        stop();
        ::close(m_listener);
    }
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    int port() const { return m_port; }

    // A string field of the login record (read after stop()): offset and character count at `at`.
    QString field(int at, bool password = false) const {
        if (m_login.size() < at + 4)
            return QStringLiteral("<no login>");
        auto u16 = [&](int i) {
            return int(quint8(m_login[i])) | int(quint8(m_login[i + 1])) << 8;
        };
        const int offset = u16(at), chars = u16(at + 2);
        QByteArray bytes = m_login.mid(offset, chars * 2);
        if (password)
            for (char& c : bytes) {
                const quint8 b = quint8(c) ^ 0xA5;
                c = char(quint8((b & 0x0F) << 4 | (b & 0xF0) >> 4));
            }
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), chars);
    }

  private:
    bool wait(int fd) {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    // One TDS message (its packets' payloads); empty when the peer went away.
    QByteArray message(int fd) {
        QByteArray payload;
        for (;;) {
            unsigned char header[8];
            if (!readAll(fd, header, 8))
                return QByteArray();
            const int length = header[2] << 8 | header[3];
            QByteArray part(length - 8, '\0');
            if (!readAll(fd, part.data(), part.size()))
                return QByteArray();
            payload += part;
            if (header[1] & 0x01)
                return payload;
        }
    }
    bool readAll(int fd, void* data, int size) {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            if (!wait(fd))
                return false;
            const ssize_t n = ::recv(fd, p, size, 0);
            if (n <= 0)
                return false;
            p += n;
            size -= int(n);
        }
        return true;
    }
    // One connection after another, until one brings a login: the tool asks the server
    // whether it can encrypt on a connection of its own before the driver logs in.
    void serve() {
        while (m_login.isEmpty() && wait(m_listener)) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (!m_silent && !message(fd).isEmpty()) {
                // Pre-login answer: version 15.0, encryption not supported.
                const unsigned char reply[] = {0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00, 0x00,
                                               0x00, 11,   0x00, 6,    0x01, 0x00, 17,   0x00, 1,
                                               0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
                ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
                m_login = message(fd);
            } else {
                while (!m_stop) // accept and say nothing
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        }
    }

    bool m_silent;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    QByteArray m_login;
    std::thread m_thread;
};

// A TCP relay on 127.0.0.1 to a real server that keeps every byte each way, encryption and
// all: what a capture of the network would see.
class Relay {
  public:
    Relay(const QString& host, int port) {
        m_target.sin_family = AF_INET;
        m_target.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.toLatin1().constData(), &m_target.sin_addr);
        m_listener = LoopbackListener(&m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Relay() {
        stop();
        ::close(m_listener);
    }
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    int port() const { return m_port; }
    const QByteArray& up() const { return m_up; }
    const QByteArray& down() const { return m_down; }

  private:
    void serve() {
        while (!m_stop) {
            const int client = LoopbackAccept(m_listener, 50);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(server, reinterpret_cast<sockaddr*>(&m_target), sizeof m_target) == 0)
                pump(client, server);
            ::close(server);
            ::close(client);
        }
    }
    void pump(int client, int server) {
        char buffer[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                (i == 0 ? m_up : m_down).append(buffer, n);
                ::send(i == 0 ? server : client, buffer, size_t(n), MSG_NOSIGNAL);
            }
        }
    }

    sockaddr_in m_target{};
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    QByteArray m_up, m_down;
    std::thread m_thread;
};

// The password as the login record carries it when the login is not encrypted: UTF-16, each
// byte's halves swapped and XORed with 0xA5, which anyone can undo.
QByteArray TdsObfuscated(const QString& password) {
    QByteArray bytes(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    for (char& c : bytes) {
        const quint8 b = quint8(c);
        c = char(quint8((b & 0x0F) << 4 | (b & 0xF0) >> 4) ^ 0xA5);
    }
    return bytes;
}

// Against the real server of CORUPD_TEST_SQLSERVER, when it offers TLS: the whole session goes
// encrypted, so neither the password nor its reversible form crosses the network, nor what
// the server answers (the control table's answer carries the cloud's password).
TEST(OdbcLoginProtection, PasswordNeverCrossesTheNetworkInAnyForm) {
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    if (!server.named())
        GTEST_SKIP() << "CORUPD_TEST_SQLSERVER names no SQL Server";
    const int port = server.port.isEmpty() ? 1433 : server.port.toInt();
    if (ChooseOdbcDriver(RegisteredOdbcDrivers()).kind != OdbcDriverKind::FreeTds)
        GTEST_SKIP() << "the relay test drives the FreeTDS ODBC driver";
    if (AskServerForTls(server.host, QString::number(port), 10000).tls != ServerTls::Offered)
        GTEST_SKIP() << "the server offers no TLS; the login then goes as the server takes it";
    Relay relay(server.host, port);
    const QString secret = QStringLiteral("DBPswd-7f3a9c-answer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("tls"));
        QString reason;
        EXPECT_TRUE(OpenSqlServerDatabase(db, QStringLiteral("127.0.0.1,%1").arg(relay.port()),
                                          QStringLiteral("master"), server.user, server.pswd,
                                          &reason))
            << reason.toStdString();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT N'%1' AS DBPswd").arg(secret)) && q.next() &&
                    q.value(0).toString() == secret)
            << q.lastError().text().toStdString();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tls"));
    relay.stop();
    ASSERT_GT(relay.up().size(), 100) << "nothing crossed the relay";
    const QString& pswd = server.pswd;
    const QByteArray plain(reinterpret_cast<const char*>(pswd.utf16()), pswd.size() * 2);
    EXPECT_FALSE(relay.up().contains(plain)) << "the password crossed in the clear";
    EXPECT_FALSE(relay.up().contains(TdsObfuscated(pswd)))
        << "the password crossed in its reversible form";
    const QByteArray answer(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    ASSERT_GT(relay.down().size(), 100) << "nothing came back through the relay";
    EXPECT_FALSE(relay.down().contains(answer)) << "the server's answer crossed in the clear";
    EXPECT_FALSE(relay.up().contains(answer)) << "the statement crossed in the clear";
}

class OdbcLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        m_driver = ChooseOdbcDriver(RegisteredOdbcDrivers());
        if (m_driver.kind != OdbcDriverKind::FreeTds)
            GTEST_SKIP() << "this machine's SQL Server driver is Microsoft's; these tests drive "
                            "FreeTDS";
        ASSERT_FALSE(m_driver.library.isEmpty())
            << "the FreeTDS ODBC driver (tdsodbc, which scripts/install-deps.sh installs) is not "
               "registered";
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("odbc-login"));
    }
    void TearDown() override {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("odbc-login"));
        SetOdbcLoginTimeoutForTests(60);
    }
    OdbcDriver m_driver;
    QSqlDatabase m_db;
};

TEST_F(OdbcLogin, SettingsWithSeparatorsAndBracesReachTheServerIntact) {
    StandInServer server(false);
    const QString user = QStringLiteral("o'b;r=n{x}");
    const QString pswd = QStringLiteral("p;w=d}{;x}");
    QString reason;
    EXPECT_FALSE(OpenSqlServerDatabase(m_db, QStringLiteral(" 127.0.0.1,%1 ").arg(server.port()),
                                       QStringLiteral(" Corvane;Common=1"), user, pswd, &reason));
    EXPECT_FALSE(reason.isEmpty());
    server.stop();
    // The login record: user name at 40, password at 44, application at 48, database at 68.
    EXPECT_EQ(server.field(40), user);
    EXPECT_EQ(server.field(44, true), pswd);
    EXPECT_EQ(server.field(48), QStringLiteral("corUPD"));
    EXPECT_EQ(server.field(68), QStringLiteral("Corvane;Common=1"));
}

TEST_F(OdbcLogin, ServerThatNeverAnswersFailsAtTheLoginTimeOut) {
    EXPECT_EQ(OdbcLoginTimeoutSeconds(), 60);
    SetOdbcLoginTimeoutForTests(2);
    StandInServer server(true);
    QElapsedTimer t;
    t.start();
    QString reason;
    EXPECT_FALSE(OpenSqlServerDatabase(m_db, QStringLiteral("127.0.0.1,%1").arg(server.port()),
                                       QStringLiteral("db"), QStringLiteral("sa"),
                                       QStringLiteral("x"), &reason));
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(OdbcLogin, IntegratedLoginFailureExplainsKerberos) {
    StandInServer server(false);
    QString reason;
    EXPECT_FALSE(OpenSqlServerDatabase(m_db, QStringLiteral("127.0.0.1,%1").arg(server.port()),
                                       QStringLiteral("db"), QStringLiteral("  "),
                                       QStringLiteral("x"), &reason));
    EXPECT_TRUE(reason.contains(QLatin1String("Kerberos"))) << reason.toStdString();
}

// A server that cannot encrypt: the person is told once per server, and a workstation that
// requires encryption sends no login to it.
TEST_F(OdbcLogin, AServerWithoutEncryptionIsNamedOnceOrRefusedBeforeTheLogin) {
    QStringList notices;
    ForgetConnectionNotices();
    SetConnectionNoticeHandler([&](const QString& n) { notices << n; });
    {
        StandInServer server(false);
        const QString address = QStringLiteral("127.0.0.1,%1").arg(server.port());
        TransportSecurity security;
        QString reason;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(ChooseTransportSecurity(address, &security, &reason))
                << reason.toStdString();
            EXPECT_FALSE(security.encrypt);
        }
        EXPECT_EQ(notices, QStringList{UnencryptedConnectionText(address)});

        sRequireEncryption = true;
        EXPECT_FALSE(OpenSqlServerDatabase(m_db, address, QStringLiteral("db"),
                                           QStringLiteral("sa"), QStringLiteral("x"), &reason));
        sRequireEncryption = false;
        EXPECT_TRUE(reason.contains(QLatin1String("this workstation requires it ([Encryption] "
                                                  "RequireEncryption). Nothing was sent.")))
            << reason.toStdString();
        server.stop();
        EXPECT_EQ(server.field(40), QStringLiteral("<no login>"));
    }
    SetConnectionNoticeHandler({});
    ForgetConnectionNotices();
}

// The tool's own question is bounded like the login, and says why it has no answer.
TEST_F(OdbcLogin, TheEncryptionQuestionEndsInTimeWithTheReason) {
    StandInServer silent(true);
    QElapsedTimer t;
    t.start();
    const PreloginAnswer a =
        AskServerForTls(QStringLiteral("127.0.0.1"), QString::number(silent.port()), 1500);
    EXPECT_EQ(a.tls, ServerTls::Unanswered);
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(a.error.contains(QLatin1String("did not answer within 2 s")))
        << a.error.toStdString();
    silent.stop();

    int port = 0;
    const int closed = LoopbackListener(&port);
    ::close(closed); // nobody listens there now
    const PreloginAnswer refused =
        AskServerForTls(QStringLiteral("127.0.0.1"), QString::number(port), 5000);
    EXPECT_EQ(refused.tls, ServerTls::Unanswered);
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("The server 127.0.0.1,%1 cannot be "
                                                        "reached: ")
                                             .arg(port)))
        << refused.error.toStdString();
}

#endif // _WIN32

// What a pre-login reply says about encryption, and replies that say nothing a client may use.
TEST(Prelogin, EncryptionValueOfAReply) {
    auto reply = [](std::initializer_list<int> bytes) {
        QByteArray r;
        for (int b : bytes)
            r.append(char(b));
        return r;
    };
    const QByteArray header = reply({0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00});
    struct Case {
        QByteArray bytes;
        int value;
    };
    const Case cases[] = {
        // version at 11 (6 bytes), encryption at 17: off, on, not supported, required
        {header + reply({0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 15, 0, 7, 208, 0, 0, 0x00}),
         0},
        {header + reply({0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 15, 0, 7, 208, 0, 0, 0x01}),
         1},
        {header + reply({0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 15, 0, 7, 208, 0, 0, 0x02}),
         2},
        {header + reply({0x01, 0, 6, 0, 1, 0xFF, 0x03}), 3},
        // no encryption option; an option table cut short; an offset past the end; another
        // message type; nothing after the header
        {header + reply({0x00, 0, 6, 0, 6, 0xFF, 15, 0, 7, 208, 0, 0}), -1},
        {header + reply({0x00, 0, 11}), -1},
        {header + reply({0x01, 0x7F, 0xFF, 0, 1, 0xFF}), -1},
        {reply({0x12, 0x01, 0x00, 0x0E, 0, 0, 1, 0, 0x01, 0, 6, 0, 1, 0xFF, 0x00}), -1},
        {header, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreloginEncryptionValue(c.bytes), c.value) << c.bytes.toHex().toStdString();
}

// The repair of the connection mode, on an ODBC driver that needs no server.
TEST(OdbcAutocommit, RestoredThroughTheNativeHandle) {
    if (RunningUnderWine())
        GTEST_SKIP() << "under Wine the SQLite3 ODBC driver is the host's, which cannot open the "
                        "Windows path of the test's database file";
#ifdef _WIN32
    if (!RegisteredOdbcDrivers().contains(QStringLiteral("SQLite3")))
        GTEST_SKIP() << "the SQLite3 ODBC driver is not installed on this Windows";
#else
    ASSERT_TRUE(RegisteredOdbcDrivers().contains(QStringLiteral("SQLite3")))
        << "the SQLite3 ODBC driver (libsqliteodbc, which scripts/install-deps.sh installs) is "
           "not registered";
#endif
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("ac"));
        db.setDatabaseName(QStringLiteral("DRIVER={SQLite3};Database=%1;").arg(file));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")));
        EXPECT_TRUE(OdbcAutocommitOn(db));
        ASSERT_TRUE(db.transaction());
        EXPECT_FALSE(OdbcAutocommitOn(db));
        ASSERT_TRUE(db.rollback());
        // What a failed commit or rollback leaves behind: manual-commit mode.
        ASSERT_TRUE(db.transaction());
        EXPECT_TRUE(RestoreOdbcAutocommit(db));
        EXPECT_TRUE(OdbcAutocommitOn(db));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
        db.close();
        ASSERT_TRUE(db.open());
        QSqlQuery check(db);
        ASSERT_TRUE(check.exec(QStringLiteral("SELECT count(*) FROM t")) && check.next());
        EXPECT_EQ(check.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("ac"));
    EXPECT_FALSE(RestoreOdbcAutocommit(QSqlDatabase()));
}

} // namespace
