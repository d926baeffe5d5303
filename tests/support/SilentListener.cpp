/*
 * Listens on loopback and accepts connections on a background thread without ever reading or
 * writing, so a client is left waiting for a greeting that never comes. The constructor opens the
 * listener and starts the thread only if listening worked. The thread polls for new connections in
 * 50 ms slices and keeps every accepted socket open until the destructor sets the stop flag; then
 * it closes them all. The destructor joins the thread before it closes the listener, because the
 * thread is still using it.
 */
#include "SilentListener.h"
#include "TestSocket.h"

#include <atomic>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "Loopback.h"
#endif

namespace {

using namespace testsocket;

#ifdef _WIN32
Socket Listen(int* port) {
    StartSockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket)
        return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    *port = ntohs(a.sin_port);
    return s;
}
// A connection within waitMs, or none, so that the loop can look at its stop flag.
Socket Accept(Socket listener, int waitMs) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    // waitMs becomes microseconds: a 50 ms wait is {0, 50000}. Winsock ignores select's first
    // argument.
    timeval tv{0, waitMs * 1000};
    // A timeout and a select error both count as no connection, and the caller simply polls again.
    if (::select(0, &ready, nullptr, nullptr, &tv) <= 0)
        return kNoSocket;
    return ::accept(listener, nullptr, nullptr);
}
#else
Socket Listen(int* port) {
    return LoopbackListener(port);
}
Socket Accept(Socket listener, int waitMs) {
    return LoopbackAccept(listener, waitMs);
}
#endif

} // namespace

struct SilentListener::State {
    Socket listener = kNoSocket;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// When listening fails, port is forced to 0 and no thread starts. port() then reports 0, and the
// destructor finds nothing to join.
SilentListener::SilentListener() : m(std::make_unique<State>()) {
    m->listener = Listen(&m->port);
    if (m->listener == kNoSocket) {
        m->port = 0;
        return;
    }
    // Accepted sockets are kept in a vector rather than closed, so the peer sees an open
    // connection that stays silent.
    m->thread = std::thread([this] {
        std::vector<Socket> clients;
        while (!m->stop) {
            if (const Socket client = Accept(m->listener, 50); client != kNoSocket)
                clients.push_back(client);
        }
        for (Socket c : clients)
            CloseSocket(c);
    });
}

SilentListener::~SilentListener() {
    // Setting stop before the join lets the loop end within about one 50 ms accept wait.
    m->stop = true;
    if (m->thread.joinable())
        m->thread.join();
    if (m->listener != kNoSocket)
        CloseSocket(m->listener);
}

int SilentListener::port() const {
    return m->port;
}
