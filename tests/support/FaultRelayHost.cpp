// corupd-relay-host: the tests' fault relay as a program of its own on the host, for the test
// programs of the Windows build. Under Wine the SQL Server driver is the host's FreeTDS, so the
// relay must sit between two host sockets; running it here, from the same code as the
// in-process relay of the Linux tests, keeps the faults the same on both builds.
//
// Listens on 127.0.0.1 at a port the system picks and prints "port <n>" on standard output
// once it takes connections. Each control connection (FaultRelayProtocol.h) is served on a
// thread of its own and holds one relay, which ends with it. The program runs until it is
// signalled, or until the process that started it has ended, so that a script killed before
// it could stop the program leaves nothing listening.
#include "FaultRelay.h"
#include "FaultRelayProtocol.h"
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// A line longer than any command: the peer does not speak the protocol.
constexpr qsizetype kLongestLine = 64 * 1024;

bool SendAll(int fd, const char* data, qsizetype n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= sent;
    }
    return true;
}

bool SendAll(int fd, const QByteArray& bytes) {
    return SendAll(fd, bytes.constData(), bytes.size());
}

// The next line from the peer, without its end; false once the peer has closed or sent a line
// no command is as long as.
bool ReadLine(int fd, QByteArray* buffer, QByteArray* line) {
    for (;;) {
        if (const qsizetype end = buffer->indexOf('\n'); end >= 0) {
            *line = buffer->left(end);
            if (line->endsWith('\r'))
                line->chop(1);
            buffer->remove(0, end + 1);
            return true;
        }
        if (buffer->size() > kLongestLine)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer->append(chunk, qsizetype(n));
    }
}

QByteArray Error(const QByteArray& reason) {
    return "ERR " + reason + '\n';
}

// The answer to one command; the relay is made by OPEN and ended by CLOSE.
QByteArray Answer(const QByteArray& line, std::unique_ptr<FaultRelay>& relay) {
    const QList<QByteArray> words = line.split(' ');
    const QByteArray& command = words[0];
    if (command == "OPEN") {
        if (relay)
            return Error("this connection holds a relay already");
        in_addr address{};
        bool portOk = false;
        const int port = words.value(2).toInt(&portOk);
        if (words.size() != 3 || ::inet_pton(AF_INET, words[1].constData(), &address) != 1 ||
            !portOk || port <= 0 || port > 65535)
            return Error("OPEN takes an IPv4 address and a port: " + line);
        relay = std::make_unique<FaultRelay>(QString::fromLatin1(words[1]), port);
        if (relay->port() <= 0) {
            relay.reset();
            return Error("the relay could not listen");
        }
        return "OK " + QByteArray::number(relay->port()) + '\n';
    }
    if (command == "CLOSE") {
        relay.reset();
        return "OK\n";
    }
    if (!relay)
        return Error("no relay yet: OPEN makes it");
    if (command == "ARM") {
        FaultRelay::Mode mode;
        FaultRelay::Point point;
        if (!relayprotocol::ParseArm(words, &mode, &point))
            return Error("not a mode and a point: " + line);
        relay->Arm(mode, point);
        return "OK\n";
    }
    if (command == "RATE" && words.size() == 2) {
        bool ok = false;
        const qint64 rate = words[1].toLongLong(&ok);
        if (!ok || rate < 0)
            return Error("RATE takes bytes a second: " + line);
        relay->SetRate(rate);
        return "OK\n";
    }
    if (command == "HEAL") {
        relay->Heal();
        return "OK\n";
    }
    if (command == "KEEPTLS") {
        relay->KeepTls();
        return "OK\n";
    }
    if (command == "STRUCK")
        return relay->Struck() ? "OK 1\n" : "OK 0\n";
    if (command == "BYTESUP")
        return "OK " + QByteArray::number(relay->BytesUp()) + '\n';
    if (command == "RECORDED" && words.size() == 2 && (words[1] == "up" || words[1] == "down")) {
        const QByteArray bytes = relay->Recorded(words[1] == "up");
        return "OK " + QByteArray::number(bytes.size()) + '\n' + bytes;
    }
    return Error("unknown command: " + line.left(200));
}

void Serve(int control) {
    std::unique_ptr<FaultRelay> relay;
    QByteArray buffer, line;
    while (ReadLine(control, &buffer, &line)) {
        if (line.isEmpty())
            continue;
        if (!SendAll(control, Answer(line, relay)))
            break;
    }
    // As the relay's destructor does in a test program's own process: every socket it holds
    // closes.
    relay.reset();
    ::close(control);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n(takes no arguments; prints the port it listens on)\n",
                     argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t parent = ::getppid();
    int port = 0;
    const int listener = LoopbackListener(&port);
    if (listener < 0 || port <= 0) {
        std::fprintf(stderr, "corupd-relay-host: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);
    for (;;) {
        if (::getppid() != parent)
            std::_Exit(0);
        const int control = LoopbackAccept(listener, 200);
        if (control < 0)
            continue;
        std::thread(Serve, control).detach();
    }
}
