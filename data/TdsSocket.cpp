/*
 * Opens a non-blocking TCP connection to a host and port, then sends bytes and reads whole
 * length-prefixed packets over it, with every step bounded by one deadline counted from
 * construction. Connect resolves the name and tries each address in turn; SendAll and
 * ReceivePacket use the handle it stores, so Connect must succeed first. Every wait goes through
 * wait(), which polls with only the time msLeft still allows, so the timeout covers the whole
 * exchange rather than each call. Failures return false and write a message naming the server into
 * error, and the destructor closes any open handle.
 */
#include "TdsSocket.h"

#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) {
    ::closesocket(s);
}
int LastSocketError() {
    return ::WSAGetLastError();
}
bool ConnectInProgress(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
// On Windows no poll error is retried: wait treats each one as a failure.
bool Interrupted(int) {
    return false;
}
int PollSocket(pollfd* fd, int ms) {
    return ::WSAPoll(fd, 1, ms);
}
void SetNonBlocking(Socket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
QString SocketErrorText(int error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no text for the code, the number itself is the message.
    QString s = text ? QString::fromWCharArray(text).trimmed() : QString::number(error);
    ::LocalFree(text);
    return s;
}
void StartSockets() {
    // call_once runs WSAStartup a single time per process, however many threads call Connect.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) {
    ::close(s);
}
int LastSocketError() {
    return errno;
}
bool ConnectInProgress(int error) {
    return error == EINPROGRESS;
}
bool Interrupted(int error) {
    return error == EINTR;
}
int PollSocket(pollfd* fd, int ms) {
    return ::poll(fd, 1, ms);
}
void SetNonBlocking(Socket s) {
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
}
QString SocketErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
void StartSockets() {}
#endif

// m_socket is kept as std::intptr_t, wide enough for either SOCKET or int, so Handle casts it back
// to the platform type before each call.
Socket Handle(std::intptr_t s) {
    return static_cast<Socket>(s);
}

} // namespace

// The server text is "host,port", or the host alone when the port is empty; for example "db1" and
// "1433" give "db1,1433". The clock starts here, so the deadline runs from construction, not from
// Connect.
TdsSocket::TdsSocket(const QString& host, const QString& port, int timeoutMs)
    : m_host(host), m_port(port), m_server(port.isEmpty() ? host : host + QLatin1Char(',') + port),
      m_timeoutMs(timeoutMs), m_socket(static_cast<std::intptr_t>(kNoSocket)) {
    m_clock.start();
}

TdsSocket::~TdsSocket() {
    if (Handle(m_socket) != kNoSocket)
        CloseSocket(Handle(m_socket));
}

QString TdsSocket::NotSqlServerText() const {
    return QStringLiteral("The server %1 did not answer as a SQL Server does.").arg(m_server);
}

// Clamped at zero: with 5000 ms allowed and 5200 elapsed it gives 0, and a poll with 0 returns at
// once.
int TdsSocket::msLeft() const {
    return int(qMax<qint64>(0, m_timeoutMs - m_clock.elapsed()));
}

// Rounds up to whole seconds, so 1500 ms reads as "2 s".
QString TdsSocket::silence() const {
    return QStringLiteral("The server %1 did not answer within %2 s.")
        .arg(m_server)
        .arg((m_timeoutMs + 999) / 1000);
}

QString TdsSocket::unreachable(int error) const {
    return QStringLiteral("The server %1 cannot be reached: %2")
        .arg(m_server, SocketErrorText(error));
}

bool TdsSocket::wait(short events, QString* error) {
    for (;;) {
        pollfd p{};
        p.fd = Handle(m_socket);
        p.events = events;
        const int left = msLeft();
        const int n = PollSocket(&p, left);
        if (n > 0)
            return true;
        // left == 0 also covers a poll that failed with no time left, so it reports silence
        // instead of retrying past the deadline.
        if (n == 0 || left == 0) {
            *error = silence();
            return false;
        }
        const int e = LastSocketError();
        // An interrupted poll on POSIX loops and polls again with the smaller remainder.
        if (Interrupted(e))
            continue;
        *error = unreachable(e);
        return false;
    }
}

bool TdsSocket::Connect(QString* error) {
    StartSockets();
    addrinfo hints{};
    // AF_UNSPEC lets getaddrinfo return both IPv4 and IPv6 addresses, and the loop tries each in
    // order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = m_host.toUtf8(), service = m_port.toLatin1();
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found) {
        *error = QStringLiteral("The server name %1 is not known.").arg(m_host);
        return false;
    }
    int lastError = 0;
    bool connected = false;
    for (addrinfo* ai = found; ai && !connected; ai = ai->ai_next) {
        const Socket s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == kNoSocket) {
            lastError = LastSocketError();
            continue;
        }
        m_socket = static_cast<std::intptr_t>(s);
        SetNonBlocking(s);
        if (::connect(s, ai->ai_addr, int(ai->ai_addrlen)) == 0) {
            connected = true;
            break;
        }
        lastError = LastSocketError();
        if (ConnectInProgress(lastError)) {
            // If the wait fails, the socket stays in m_socket and the destructor closes it.
            if (!wait(POLLOUT, error)) {
                ::freeaddrinfo(found);
                return false;
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
            if (soError == 0) {
                connected = true;
                break;
            }
            lastError = soError;
        }
        // A failed attempt closes its own socket and clears the handle, so the next address starts
        // clean and the destructor never closes it twice.
        CloseSocket(s);
        m_socket = static_cast<std::intptr_t>(kNoSocket);
    }
    ::freeaddrinfo(found);
    if (!connected)
        *error = unreachable(lastError);
    return connected;
}

bool TdsSocket::SendAll(const QByteArray& data, QString* error) {
    qsizetype at = 0;
    while (at < data.size()) {
        if (!wait(POLLOUT, error))
            return false;
        // send may take only part of the rest, so at advances by what was sent and the loop waits
        // again.
        const auto n = ::send(Handle(m_socket), data.constData() + at, int(data.size() - at), 0);
        if (n <= 0) {
            *error = unreachable(LastSocketError());
            return false;
        }
        at += n;
    }
    return true;
}

bool TdsSocket::ReceivePacket(QByteArray* packet, QString* error) {
    packet->clear();
    // The 8-byte header is read first, and each recv asks for no more than is still wanted, so no
    // byte of the following packet is consumed.
    qsizetype want = 8;
    while (packet->size() < want) {
        if (!wait(POLLIN, error))
            return false;
        char buffer[4096];
        const auto n = ::recv(Handle(m_socket), buffer,
                              int(qMin<qsizetype>(sizeof buffer, want - packet->size())), 0);
        if (n <= 0) {
            *error = n == 0 ? QStringLiteral("The server %1 closed the connection before it "
                                             "answered.")
                                  .arg(m_server)
                            : unreachable(LastSocketError());
            return false;
        }
        packet->append(buffer, n);
        if (want == 8 && packet->size() == 8) {
            // The length is big-endian in header bytes 2 and 3: 0x00 and 0x40 give 64, so 56 more
            // bytes follow. A length of exactly 8 ends the loop at once.
            want = (quint8(packet->at(2)) << 8) | quint8(packet->at(3));
            // A packet is at most 32 KiB, and never shorter than its header.
            if (want < 8 || want > 32768) {
                *error = NotSqlServerText();
                return false;
            }
        }
    }
    return true;
}
