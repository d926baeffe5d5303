#ifdef _WIN32
// Before anything that may bring in windows.h, which winsock2.h must precede.
#include <winsock2.h>
#endif

#include "ConnectionSocket.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#elif defined(__linux__)
#include <cstdlib>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

#if defined(_WIN32) || defined(__linux__)
#define CORUPD_SOCKETS_REACHABLE 1
#endif

namespace {

#ifdef _WIN32
// What SIO_TCP_INFO answers (Windows 10 1703 and later), as the system lays it out; the
// headers show it only to programs that require that version.
struct TcpInfoV0 {
    int state;
    ULONG mss;
    ULONG64 connectionTimeMs;
    BOOLEAN timestampsEnabled;
    ULONG rttUs;
    ULONG minRttUs;
    ULONG bytesInFlight;
    ULONG cwnd;
    ULONG sndWnd;
    ULONG rcvWnd;
    ULONG rcvBuf;
    ULONG64 bytesOut;
    ULONG64 bytesIn;
    ULONG bytesReordered;
    ULONG bytesRetrans;
    ULONG fastRetrans;
    ULONG dupAcksIn;
    ULONG timeoutEpisodes;
    UCHAR synRetrans;
};
constexpr DWORD kSioTcpInfo = IOC_INOUT | IOC_VENDOR | 39;

using Native = SOCKET;
using AddressLength = int;
Native ToNative(qintptr s) {
    return static_cast<SOCKET>(s);
}
#elif defined(__linux__)
using Native = int;
using AddressLength = socklen_t;
Native ToNative(qintptr s) {
    return static_cast<int>(s);
}
#endif

} // namespace

struct ConnectionSocket::Identity {
    qintptr socket = -1;
#ifdef CORUPD_SOCKETS_REACHABLE
    sockaddr_storage local{};
    sockaddr_storage peer{};
    AddressLength localLength = 0;
    AddressLength peerLength = 0;
#endif
};

ConnectionSocket::ConnectionSocket(std::unique_ptr<Identity> identity) : m(std::move(identity)) {}
ConnectionSocket::~ConnectionSocket() = default;

#ifdef CORUPD_SOCKETS_REACHABLE

namespace {

bool Addresses(qintptr s, sockaddr_storage* local, AddressLength* localLength,
               sockaddr_storage* peer, AddressLength* peerLength) {
    *localLength = sizeof *local;
    *peerLength = sizeof *peer;
    return ::getsockname(ToNative(s), reinterpret_cast<sockaddr*>(local), localLength) == 0 &&
           ::getpeername(ToNative(s), reinterpret_cast<sockaddr*>(peer), peerLength) == 0;
}

} // namespace

#ifdef _WIN32

std::vector<qintptr> ConnectionSocket::OpenSockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    // A socket is a kernel handle, and handle values are multiples of 4 handed out from the
    // bottom: every value up to well past the process's count of handles is asked, and only a
    // socket answers getsockopt.
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    const qintptr last =
        std::min<qintptr>(std::max<qintptr>(0x4000, qintptr(handles) * 16), 0x100000);
    std::vector<qintptr> sockets;
    for (qintptr h = 4; h <= last; h += 4) {
        int type = 0;
        int length = sizeof type;
        if (::getsockopt(static_cast<SOCKET>(h), SOL_SOCKET, SO_TYPE,
                         reinterpret_cast<char*>(&type), &length) == 0 &&
            type == SOCK_STREAM)
            sockets.push_back(h);
    }
    return sockets;
}

#else

std::vector<qintptr> ConnectionSocket::OpenSockets() {
    std::vector<qintptr> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            sockets.push_back(fd);
    }
    ::closedir(dir);
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

#endif

std::unique_ptr<ConnectionSocket> ConnectionSocket::Added(const std::vector<qintptr>& before,
                                                          const std::vector<qintptr>& after,
                                                          int peerPort) {
    // The tests' stand-in for a driver that keeps its socket out of reach.
    if (qEnvironmentVariableIntValue("CORUPD_TEST_SOCKETS_OUT_OF_REACH") == 1)
        return nullptr;
    std::vector<qintptr> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::vector<std::unique_ptr<Identity>> found;
    for (const qintptr s : added) {
        auto id = std::make_unique<Identity>();
        id->socket = s;
        // A network connection to the server's port: the driver's own signalling sockets are
        // local ones, and a relay in the same process (the tests') has its own ports.
        if (!Addresses(s, &id->local, &id->localLength, &id->peer, &id->peerLength))
            continue;
        int port = -1;
        if (id->peer.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&id->peer)->sin_port);
        else if (id->peer.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&id->peer)->sin6_port);
        if (port >= 0 && (peerPort == 0 || port == peerPort))
            found.push_back(std::move(id));
    }
    if (found.size() != 1)
        return nullptr;
    return std::unique_ptr<ConnectionSocket>(new ConnectionSocket(std::move(found.front())));
}

namespace {

// Whether s is still the connection that was found: its number may belong to another socket
// by now.
bool StillTheSame(qintptr s, const sockaddr_storage& local, AddressLength localLength,
                  const sockaddr_storage& peer, AddressLength peerLength) {
    sockaddr_storage nowLocal{}, nowPeer{};
    AddressLength nowLocalLength = 0, nowPeerLength = 0;
    if (!Addresses(s, &nowLocal, &nowLocalLength, &nowPeer, &nowPeerLength))
        return false;
    return nowLocalLength == localLength && nowPeerLength == peerLength &&
           std::memcmp(&nowLocal, &local, size_t(localLength)) == 0 &&
           std::memcmp(&nowPeer, &peer, size_t(peerLength)) == 0;
}

} // namespace

qint64 ConnectionSocket::BytesMoved() const {
#ifdef _WIN32
    // Windows 10 1703 and later; the acknowledged part is what left minus what is in flight.
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(ToNative(m->socket), kSioTcpInfo, &version, sizeof version, &info, sizeof info,
                   &returned, nullptr, nullptr) != 0)
        return -1;
    return qint64(info.bytesOut) - qint64(info.bytesInFlight) + qint64(info.bytesIn);
#else
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(ToNative(m->socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length <
            socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return -1;
    return qint64(info.tcpi_bytes_acked) + qint64(info.tcpi_bytes_received);
#endif
}

void ConnectionSocket::LimitSendBuffer(int bytes) const {
    ::setsockopt(ToNative(m->socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

bool ConnectionSocket::ShutDown() const {
    if (!StillTheSame(m->socket, m->local, m->localLength, m->peer, m->peerLength))
        return false;
#ifdef _WIN32
    ::shutdown(ToNative(m->socket), SD_BOTH);
    // A driver's overlapped read does not end at the shutdown alone.
    ::CancelIoEx(reinterpret_cast<HANDLE>(m->socket), nullptr);
#else
    ::shutdown(ToNative(m->socket), SHUT_RDWR);
#endif
    return true;
}

#else

std::vector<qintptr> ConnectionSocket::OpenSockets() {
    return {};
}

std::unique_ptr<ConnectionSocket> ConnectionSocket::Added(const std::vector<qintptr>&,
                                                          const std::vector<qintptr>&, int) {
    return nullptr;
}

qint64 ConnectionSocket::BytesMoved() const {
    return -1;
}

void ConnectionSocket::LimitSendBuffer(int) const {}

bool ConnectionSocket::ShutDown() const {
    return false;
}

#endif
