/*
 * Drives a relay that lives in the host program, over one TCP control connection. The constructor
 * connects to "address:port" and sends OPEN; each public method then sends one command line and
 * waits for its "OK" answer under the mutex, so lines from different threads never interleave. ask
 * reads up to the newline, plus the counted bytes for RECORDED, within a single deadline and keeps
 * any leftover bytes in m_buffer. Any failure closes the socket and throws std::runtime_error;
 * every later call then throws without sending anything.
 */
#include "RemoteFaultRelay.h"
#include "FaultRelayProtocol.h"
#include "TestSocket.h"

#include <chrono>
#include <stdexcept>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#endif

namespace {

using namespace testsocket;

Socket AsSocket(qintptr s) {
    return static_cast<Socket>(s);
}

// Waits up to ms for the socket to be readable (or writable, or failed); false when the time
// ran out first.
bool WaitSocket(Socket s, bool write, int ms) {
#ifdef _WIN32
    // select, not WSAPoll: WSAPoll does not report a refused connect on every Windows.
    fd_set ready, failed;
    // The socket is also in the failed set because Winsock reports a refused non-blocking connect
    // there rather than as writable.
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores select's first argument; the timeout is split into seconds and microseconds,
    // so 1500 ms becomes 1 s and 500000 µs.
    return ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv) > 0;
#else
    pollfd p{s, short(write ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, ms) > 0;
#endif
}

// Milliseconds of a clock that only moves forward, for the deadlines of the answers.
qint64 Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString Milliseconds(qint64 ms) {
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0);
}

} // namespace

RemoteFaultRelay::RemoteFaultRelay(const QString& hostProgram, const QString& host, int port)
    : m_hostProgram(hostProgram) {
    // The last colon splits address from port; colon <= 0 rejects both a missing colon (-1) and an
    // empty address.
    const qsizetype colon = hostProgram.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int controlPort = hostProgram.mid(colon + 1).toInt(&portOk);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(controlPort));
    if (colon <= 0 || !portOk || controlPort <= 0 || controlPort > 65535 ||
        ::inet_pton(AF_INET, hostProgram.left(colon).toLatin1().constData(), &address.sin_addr) !=
            1)
        fail(QStringLiteral("not an address and port (\"127.0.0.1:PORT\")"));
    StartSockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket)
        fail(QStringLiteral("no socket (error %1)").arg(LastError()));
    m_socket = qintptr(s);
    // A bounded connect: not blocking, then a wait for the outcome.
    SetBlocking(s, false);
    // A non-blocking connect usually returns at once with a pending error; the outcome is read
    // from SO_ERROR once the socket turns writable, within kAnswerMs.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (const int error = LastError(); !ConnectPending(error))
            fail(QStringLiteral("cannot connect (error %1): is corupd-relay-host running?")
                     .arg(error));
        if (!WaitSocket(s, true, kAnswerMs))
            fail(QStringLiteral("the connection was not taken within %1")
                     .arg(Milliseconds(kAnswerMs)));
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        if (error != 0)
            fail(QStringLiteral("cannot connect (error %1): is corupd-relay-host running?")
                     .arg(error));
    }
    // Commands use a blocking socket, but ask still bounds each recv with WaitSocket.
    SetBlocking(s, true);
    const QList<QByteArray> words = ask("OPEN " + host.toLatin1() + ' ' + QByteArray::number(port));
    bool ok = false;
    // ask has dropped "OK", so the first word of "OK <port>" is the port the relay listens on.
    m_port = words.value(0).toInt(&ok);
    if (!ok || m_port <= 0)
        fail(QStringLiteral("OPEN answered no port"));
}

RemoteFaultRelay::~RemoteFaultRelay() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // CLOSE is skipped when an earlier failure already closed the socket, and a failing CLOSE is
    // swallowed so that the destructor does not throw.
    if (m_socket == -1)
        return;
    try {
        ask("CLOSE");
    } catch (const std::exception&) {
        // The connection is closed either way, and the host program then ends the relay.
    }
    closeSocket();
}

void RemoteFaultRelay::closeSocket() {
    if (m_socket != -1)
        CloseSocket(AsSocket(m_socket));
    m_socket = -1;
}

// The socket is closed before the throw, so later calls refuse at once instead of reading an
// answer left half-read in the stream.
void RemoteFaultRelay::fail(const QString& what) {
    closeSocket();
    throw std::runtime_error(
        QStringLiteral("fault relay at %1: %2").arg(m_hostProgram, what).toStdString());
}

void RemoteFaultRelay::readMore(const QByteArray& line, qint64 deadline) {
    const QString command = QString::fromLatin1(line.left(line.indexOf(' ')));
    // One deadline covers all reads of an answer, so a slow trickle of chunks cannot stretch the
    // wait beyond kAnswerMs in total.
    const qint64 left = deadline - Now();
    if (left <= 0 || !WaitSocket(AsSocket(m_socket), false, int(left)))
        fail(QStringLiteral("no answer to %1 within %2").arg(command, Milliseconds(kAnswerMs)));
    char chunk[65536];
    const auto n = ::recv(AsSocket(m_socket), chunk, int(sizeof chunk), 0);
    if (n == 0)
        fail(QStringLiteral("the host program closed the connection before it answered %1")
                 .arg(command));
    if (n < 0)
        fail(QStringLiteral("error %1 while reading the answer to %2")
                 .arg(LastError())
                 .arg(command));
    m_buffer.append(chunk, qsizetype(n));
}

QList<QByteArray> RemoteFaultRelay::ask(const QByteArray& line, QByteArray* bytes) {
    if (m_socket == -1)
        fail(QStringLiteral("the connection was lost earlier; %1 was not sent")
                 .arg(QString::fromLatin1(line)));
    const qint64 deadline = Now() + kAnswerMs;
    const QByteArray out = line + '\n';
    // send may take only part of the line, so the loop continues until every byte, newline
    // included, is out.
    for (qsizetype sent = 0; sent < out.size();) {
        const auto n =
            ::send(AsSocket(m_socket), out.constData() + sent, int(out.size() - sent), kSendFlags);
        if (n <= 0)
            fail(QStringLiteral("error %1 while sending %2")
                     .arg(LastError())
                     .arg(QString::fromLatin1(line)));
        sent += n;
    }
    qsizetype end;
    // Recorded bytes may arrive behind the answer line in the same chunk; they stay in m_buffer
    // for the count loop below.
    while ((end = m_buffer.indexOf('\n')) < 0)
        readMore(line, deadline);
    const QByteArray answer = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (answer.startsWith("ERR"))
        fail(QStringLiteral("%1 was refused: %2")
                 .arg(QString::fromLatin1(line), QString::fromLatin1(answer.mid(4))));
    // Only a bare "OK" or "OK " followed by values passes; "OKAY", for example, is refused.
    if (answer != "OK" && !answer.startsWith("OK "))
        fail(QStringLiteral("%1 was answered with \"%2\"")
                 .arg(QString::fromLatin1(line), QString::fromLatin1(answer.left(200))));
    QList<QByteArray> words = answer.split(' ');
    words.removeFirst();
    // For RECORDED, "OK 5" is followed by exactly five raw bytes, read under the same deadline and
    // taken off the buffer.
    if (bytes) {
        bool ok = false;
        const qint64 count = words.value(0).toLongLong(&ok);
        if (!ok || count < 0)
            fail(QStringLiteral("%1 was answered without a count").arg(QString::fromLatin1(line)));
        while (m_buffer.size() < count)
            readMore(line, deadline);
        *bytes = m_buffer.left(count);
        m_buffer.remove(0, count);
    }
    return words;
}

void RemoteFaultRelay::Arm(FaultRelay::Mode mode, const FaultRelay::Point& point) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ask(relayprotocol::ArmLine(mode, point));
}

void RemoteFaultRelay::SetRate(qint64 bytesPerSecond) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ask("RATE " + QByteArray::number(bytesPerSecond));
}

void RemoteFaultRelay::Heal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ask("HEAL");
}

bool RemoteFaultRelay::Struck() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // "OK 1" leaves ["1"]; anything else, including a missing word, reads as not struck.
    return ask("STRUCK").value(0) == "1";
}

qint64 RemoteFaultRelay::BytesUp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A missing or unreadable word reads as 0.
    return ask("BYTESUP").value(0).toLongLong();
}

void RemoteFaultRelay::KeepTls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ask("KEEPTLS");
}

QByteArray RemoteFaultRelay::Recorded(bool up) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray bytes;
    ask(up ? "RECORDED up" : "RECORDED down", &bytes);
    return bytes;
}
