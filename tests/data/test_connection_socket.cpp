// The tool finds a connection's socket among the process's own and watches it: on Linux from
// /proc, on Windows by asking every handle value (run under Wine too). A connection of the
// test's own stands in for a driver's.
// The system's socket headers come first: on Windows, winsock2.h must precede windows.h.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) {
    ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) {
    ::close(s);
}
#endif

#include "ConnectionSocket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

// A listener on 127.0.0.1, a client connected to it and the accepted end.
struct LoopbackPair {
    Socket listener = kNoSocket, client = kNoSocket, server = kNoSocket;
    int port = 0;

    LoopbackPair() {
        // The tool's own start-up of the socket library: ConnectionSocket does it once.
        ConnectionSocket::OpenSockets();
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
#ifdef _WIN32
        int length = sizeof a;
#else
        socklen_t length = sizeof a;
#endif
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    bool Connect() {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        server = ::accept(listener, nullptr, nullptr);
        return server != kNoSocket;
    }
    ~LoopbackPair() {
        for (Socket s : {client, server, listener})
            if (s != kNoSocket)
                CloseSocket(s);
    }
};

} // namespace

TEST(ConnectionSocket, FindsTheNewConnectionWatchesItAndShutsItDown) {
    LoopbackPair pair;
    const std::vector<qintptr> before = ConnectionSocket::OpenSockets();
    ASSERT_TRUE(pair.Connect());
    const std::vector<qintptr> after = ConnectionSocket::OpenSockets();

    // Another port is not the server's; the right one is found, alone.
    EXPECT_EQ(ConnectionSocket::Added(before, after, pair.port + 1), nullptr);
    const std::unique_ptr<ConnectionSocket> found =
        ConnectionSocket::Added(before, after, pair.port);
    ASSERT_NE(found, nullptr) << "the connection was not found among the process's sockets";

    // Moved bytes grow as the peer acknowledges and answers (where the system says).
    const qint64 start = found->BytesMoved();
    if (start >= 0) {
        const char hello[] = "hello";
        ASSERT_EQ(::send(pair.client, hello, 5, 0), 5);
        char got[5];
        ASSERT_EQ(::recv(pair.server, got, 5, 0), 5);
        ASSERT_EQ(::send(pair.server, got, 5, 0), 5);
        ASSERT_EQ(::recv(pair.client, got, 5, 0), 5);
        QElapsedTimer t;
        t.start();
        while (found->BytesMoved() < start + 10 && t.elapsed() < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(found->BytesMoved(), start + 10);
    }
#ifdef __linux__
    EXPECT_GE(start, 0) << "Linux says what a connection moved (TCP_INFO)";
#endif

    // A read that waits on the connection ends when the tool shuts it down from outside.
    std::atomic<int> read{1};
    std::thread reader([&] {
        char c;
        read = int(::recv(pair.client, &c, 1, 0));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QElapsedTimer t;
    t.start();
    found->ShutDown();
    reader.join();
    EXPECT_LE(read.load(), 0);
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(ConnectionSocket, AClosedNumberTakenByAnotherSocketIsLeftAlone) {
    LoopbackPair first;
    const std::vector<qintptr> before = ConnectionSocket::OpenSockets();
    ASSERT_TRUE(first.Connect());
    const std::unique_ptr<ConnectionSocket> found =
        ConnectionSocket::Added(before, ConnectionSocket::OpenSockets(), first.port);
    ASSERT_NE(found, nullptr);
    // The driver closes its socket; the system may give its number to the next one.
    CloseSocket(first.client);
    first.client = kNoSocket;
    LoopbackPair second;
    ASSERT_TRUE(second.Connect());
    found->ShutDown();
    const char c = 'x';
    EXPECT_EQ(::send(second.client, &c, 1, 0), 1) << "another connection was shut down";
}
