// corupd-relay-host runs the fault relay on the host for the Windows build's tests under Wine,
// which drive it as RemoteFaultRelay. Driven the same way here: it relays, records and strikes
// as told, ends each relay with its control connection (also one dropped without a word, as a
// test program that dies drops it), and a relay that cannot be made fails with the reason.
#ifndef _WIN32
#include "FaultRelayProtocol.h"
#include "Loopback.h"
#include "RemoteFaultRelay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <thread>

namespace {

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// What arrives on fd within waitMs, up to n bytes; stops early at the end of the stream or an
// error (*ended says which of those came).
QByteArray Receive(int fd, qsizetype n, int waitMs, bool* ended = nullptr) {
    QByteArray got;
    if (ended)
        *ended = false;
    QElapsedTimer t;
    t.start();
    while (got.size() < n && t.elapsed() < waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(waitMs - t.elapsed())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, size_t(qMin<qsizetype>(n - got.size(), 4096)), 0);
        if (r <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        got.append(chunk, qsizetype(r));
    }
    return got;
}

// One line of the host program's answer, with its end.
QByteArray ReceiveLine(int fd, int waitMs) {
    QByteArray line;
    QElapsedTimer t;
    t.start();
    while (!line.endsWith('\n') && t.elapsed() < waitMs) {
        const QByteArray next = Receive(fd, 1, int(waitMs - t.elapsed()));
        if (next.isEmpty())
            break;
        line += next;
    }
    return line;
}

// A server on 127.0.0.1 that sends back whatever each client sends.
class EchoServer {
  public:
    EchoServer() {
        m_listener = LoopbackListener(&m_port);
        m_acceptor = std::thread([this] {
            while (!m_stop) {
                const int client = LoopbackAccept(m_listener, 50);
                if (client >= 0)
                    m_clients.emplace_back([this, client] { echo(client); });
            }
        });
    }
    ~EchoServer() {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& t : m_clients)
            t.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

  private:
    void echo(int fd) {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0 || ::send(fd, chunk, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::close(fd);
    }
    int m_listener = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::list<std::thread> m_clients;
};

// A TDS SQL batch packet carrying text (UTF-16), as the relay reads statements.
QByteArray SqlBatch(const QString& text) {
    const QByteArray payload(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray packet(8, '\0');
    packet[0] = 0x01;
    packet[1] = 0x01;
    const qsizetype length = 8 + payload.size();
    packet[2] = char(length >> 8);
    packet[3] = char(length & 0xFF);
    return packet + payload;
}

class RelayHost : public ::testing::Test {
  protected:
    void SetUp() override {
        m_host.start(QStringLiteral(CORUPD_RELAY_HOST_PROGRAM), {});
        ASSERT_TRUE(m_host.waitForStarted(10000)) << m_host.errorString().toStdString();
        QByteArray line;
        while (!line.endsWith('\n') && m_host.waitForReadyRead(10000))
            line += m_host.readAllStandardOutput();
        ASSERT_TRUE(line.startsWith("port ")) << "corupd-relay-host said \"" << line.toStdString()
                                              << "\" " << m_host.readAllStandardError().data();
        m_address = QStringLiteral("127.0.0.1:") + QString::fromLatin1(line.mid(5).trimmed());
    }
    void TearDown() override {
        m_host.kill(); // the process this fixture started, and only that one
        m_host.waitForFinished(10000);
    }

    QProcess m_host;
    QString m_address;
    EchoServer m_echo;
};

TEST_F(RelayHost, RelaysRecordsAndStrikesAsTold) {
    RemoteFaultRelay relay(m_address, QStringLiteral("127.0.0.1"), m_echo.port());
    // Every byte value crosses both ways and is recorded whole, line ends and zeros included.
    QByteArray bytes;
    for (int i = 0; i < 3 * 256; ++i)
        bytes += char(i % 256);
    int client = ConnectTo(relay.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, bytes));
    EXPECT_EQ(Receive(client, bytes.size(), 5000), bytes);
    EXPECT_EQ(relay.Recorded(true), bytes);
    EXPECT_EQ(relay.Recorded(false), bytes);
    EXPECT_EQ(relay.BytesUp(), bytes.size());
    EXPECT_FALSE(relay.Struck());

    // A reset at a statement whose text is not ASCII: another statement passes, that one
    // resets the connection.
    const QString statement = QStringLiteral("UPDATE vcSysProgRelease SET Notes = N'Größe – 5'");
    relay.Arm(FaultRelay::Mode::Reset, FaultRelay::Point::AtSql(statement));
    const QByteArray other = SqlBatch(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(SendAll(client, other));
    EXPECT_EQ(Receive(client, other.size(), 5000), other);
    EXPECT_FALSE(relay.Struck());
    ASSERT_TRUE(SendAll(client, SqlBatch(statement)));
    bool ended = false;
    Receive(client, 1, 5000, &ended);
    EXPECT_TRUE(ended) << "the statement did not reset the connection";
    EXPECT_TRUE(relay.Struck());
    ::close(client);

    // A black hole from the first byte: nothing comes back; after Heal a new connection
    // passes again.
    relay.Arm(FaultRelay::Mode::BlackHole, FaultRelay::Point::AfterBytes(0));
    client = ConnectTo(relay.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, "lost"));
    EXPECT_TRUE(Receive(client, 4, 1000).isEmpty());
    EXPECT_TRUE(relay.Struck());
    relay.Heal();
    ::close(client);
    client = ConnectTo(relay.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, "found"));
    EXPECT_EQ(Receive(client, 5, 5000), QByteArray("found"));
    ::close(client);
}

TEST_F(RelayHost, ARelayEndsWithItsControlConnection) {
    // Ended in order, as the destructor does: its port is closed once it returns.
    int port = 0;
    {
        RemoteFaultRelay relay(m_address, QStringLiteral("127.0.0.1"), m_echo.port());
        port = relay.port();
        const int client = ConnectTo(port);
        ASSERT_GE(client, 0);
        ::close(client);
    }
    EXPECT_LT(ConnectTo(port), 0) << "the relay still listens after its end";

    // A control connection dropped without a word ends its relay too, and the connections it
    // relays.
    const int control = ConnectTo(m_address.section(QLatin1Char(':'), 1).toInt());
    ASSERT_GE(control, 0);
    ASSERT_TRUE(SendAll(control, "OPEN 127.0.0.1 " + QByteArray::number(m_echo.port()) + '\n'));
    const QByteArray answer = ReceiveLine(control, 5000);
    ASSERT_TRUE(answer.startsWith("OK ")) << answer.toStdString();
    port = answer.mid(3).trimmed().toInt();
    const int client = ConnectTo(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(control, "ARM bogus 0 -1 0 0 0 -\n"));
    EXPECT_TRUE(ReceiveLine(control, 5000).startsWith("ERR ")) << "a bad command was taken";
    ::close(control);
    bool ended = false;
    Receive(client, 1, 5000, &ended);
    EXPECT_TRUE(ended) << "the relayed connection outlived its relay";
    ::close(client);
    // The relay's listener closes last, a moment after its connections.
    QElapsedTimer t;
    t.start();
    int late = -1;
    while ((late = ConnectTo(port)) >= 0 && t.elapsed() < 5000) {
        ::close(late);
        QThread::msleep(20);
    }
    EXPECT_LT(late, 0) << "the relay still listens 5 s after its control went";
}

TEST_F(RelayHost, ARelayThatCannotBeMadeFailsWithTheReason) {
    int unused = 0;
    const int closed = LoopbackListener(&unused);
    ::close(closed); // a port nothing listens on
    struct Case {
        QString hostProgram, target;
        const char* says;
    };
    const QList<Case> cases{
        {m_address, QStringLiteral("localhost"), "OPEN localhost"},
        {QStringLiteral("127.0.0.1:%1").arg(unused), QStringLiteral("127.0.0.1"), "cannot connect"},
        {QStringLiteral("relay-host"), QStringLiteral("127.0.0.1"), "not an address and port"},
    };
    for (const Case& c : cases) {
        QElapsedTimer t;
        t.start();
        try {
            RemoteFaultRelay relay(c.hostProgram, c.target, m_echo.port());
            ADD_FAILURE() << "made a relay " << c.says;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.says))) << e.what();
        }
        EXPECT_LT(t.elapsed(), RemoteFaultRelay::kAnswerMs);
    }
}

} // namespace
#endif
