#include "ConnectionSocket.h"

#include <algorithm>
#include <cstring>

#ifdef __linux__
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

struct ConnectionSocket::Identity {
    int fd = -1;
#ifdef __linux__
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = 0;
    socklen_t peerLength = 0;
#endif
};

ConnectionSocket::ConnectionSocket(std::unique_ptr<Identity> identity) : m(std::move(identity)) {}
ConnectionSocket::~ConnectionSocket() = default;

#ifdef __linux__

std::vector<int> ConnectionSocket::OpenSockets() {
    std::vector<int> sockets;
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
            sockets.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

namespace {

bool Addresses(int fd, sockaddr_storage* local, socklen_t* localLength, sockaddr_storage* peer,
               socklen_t* peerLength) {
    *localLength = sizeof *local;
    *peerLength = sizeof *peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(local), localLength) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(peer), peerLength) == 0;
}

} // namespace

std::unique_ptr<ConnectionSocket> ConnectionSocket::Added(const std::vector<int>& before,
                                                          const std::vector<int>& after,
                                                          int peerPort) {
    std::vector<int> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::vector<std::unique_ptr<Identity>> found;
    for (const int fd : added) {
        auto id = std::make_unique<Identity>();
        id->fd = fd;
        // A network connection to the server's port: the driver's own signalling sockets are
        // local ones, and a relay in the same process (the tests') has its own ports.
        if (!Addresses(fd, &id->local, &id->localLength, &id->peer, &id->peerLength))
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

void ConnectionSocket::LimitSendBuffer(int bytes) const {
    ::setsockopt(m->fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void ConnectionSocket::ShutDown() const {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = 0, peerLength = 0;
    if (!Addresses(m->fd, &local, &localLength, &peer, &peerLength))
        return;
    if (localLength != m->localLength || peerLength != m->peerLength ||
        std::memcmp(&local, &m->local, localLength) != 0 ||
        std::memcmp(&peer, &m->peer, peerLength) != 0)
        return; // the number belongs to another socket by now
    ::shutdown(m->fd, SHUT_RDWR);
}

#else

std::vector<int> ConnectionSocket::OpenSockets() {
    return {};
}

std::unique_ptr<ConnectionSocket> ConnectionSocket::Added(const std::vector<int>&,
                                                          const std::vector<int>&, int) {
    return nullptr;
}

void ConnectionSocket::LimitSendBuffer(int) const {}

void ConnectionSocket::ShutDown() const {}

#endif
