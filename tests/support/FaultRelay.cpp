/*
 * Sits between a client and a TDS server and breaks the link at a chosen point. On POSIX an
 * acceptor thread takes each client connection, dials the target, and starts a pump thread for the
 * pair. A pump copies bytes both ways and keeps the first pre-login each way from turning on
 * encryption unless KeepTls was called. It records what crosses, holds traffic to the SetRate
 * pace, and asks passUp where an armed point falls. When the point is reached, strike() resets
 * every pair the fault may touch, or under BlackHole lets them pass nothing. One mutex guards the
 * shared state; on Windows every call goes to a RemoteFaultRelay instead.
 */
#include "FaultRelay.h"
#include "Loopback.h"

#include <QLatin1Char>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A TDS packet's SQL text: the payload of a SQL batch after its ALL_HEADERS, UTF-16.
bool PayloadHolds(const QByteArray& payload, int type, const QString& text) {
    // Only SQL batch packets (type 0x01) are searched, and an empty text never matches, so a point
    // without text rests on packetType alone.
    if (type != 0x01 || text.isEmpty())
        return false;
    // The text's UTF-16 code units as they lie in memory, two bytes each, found anywhere in the
    // payload.
    const QByteArray wanted(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return payload.contains(wanted);
}

} // namespace

struct FaultRelay::State {
    sockaddr_in target{};
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;

    std::mutex mutex;
    Mode mode = Mode::Pass;
    Point point;
    bool armed = false;
    bool struck = false;
    bool healed = false;
    // Bytes passed towards servers since Arm under a byte-count point, summed over all pairs.
    qint64 upSinceArm = 0;
    // Matching packets seen since Arm across all pairs, counted against point.skip.
    int matched = 0;
    // Bytes per second allowed to each pump; 0 means no limit.
    qint64 rate = 0;
    // Atomic so BytesUp can read it without the mutex.
    std::atomic<qint64> bytesUp{0};

    struct Pair {
        int client = -1, server = -1;
        bool dead = false; // reset or closed
        std::thread pump;
        QByteArray pending;  // bytes towards the server not yet framed into whole packets
        bool healed = false; // made after Heal(): the fault never strikes it
        // Set when a matched packet wants its answer hit; the next bytes the server sends strike.
        bool awaitAnswer = false;
        bool firstSeen[2] = {false, false}; // the pre-login each way
    };
    bool keepTls = false;
    QByteArray recorded[2]; // everything that crossed: up, down

    // Rewrites a pre-login's encryption option (client's or server's) to "not supported", so
    // that the session goes in the clear and the relay can read its statements.
    static void StripEncryption(char* data, qint64 n, int type) {
        // The option list starts after the 8-byte header. Each entry is 5 bytes: a token, a
        // big-endian offset from the list's start, then a length, and 0xFF ends the list. An entry
        // 01 00 1A … sets options[26]. Only bytes within this one read can be rewritten.
        if (n < 9 || quint8(data[0]) != type)
            return;
        char* options = data + 8;
        const qint64 size = n - 8;
        for (qint64 i = 0; i + 5 <= size && quint8(options[i]) != 0xFF; i += 5) {
            const int offset = quint8(options[i + 1]) << 8 | quint8(options[i + 2]);
            if (quint8(options[i]) == 0x01 && offset < size)
                options[offset] = 0x02;
        }
    }
    // A list, so the references the pump threads hold stay valid as pairs are added.
    std::list<Pair> pairs;

    void accept() {
        while (!stop) {
            const int client = LoopbackAccept(listener, 50);
            if (client < 0)
                continue;
            // The small receive buffer is set before connect, as it must be to shape the window
            // the connection opens with.
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 16 * 1024;
            ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            // The pump's first lock waits on this one, so it never sees the pair half filled.
            std::lock_guard<std::mutex> lock(mutex);
            pairs.emplace_back();
            Pair& pair = pairs.back();
            pair.client = client;
            pair.server = server;
            pair.healed = healed;
            pair.pump = std::thread([this, &pair] { pumpPair(pair); });
        }
    }

    static void resetSocket(int fd) {
        // A zero linger makes a close send RST; shutdown ends both directions now, and the
        // descriptors are closed in the destructor.
        linger l{1, 0}; // close with RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::shutdown(fd, SHUT_RDWR);
    }

    // Strikes every connection the fault may touch; called with the mutex held.
    void strike() {
        // Set in every mode; only Reset also cuts the connections.
        struck = true;
        if (mode != Mode::Reset)
            return;
        for (Pair& p : pairs) {
            if (p.healed || p.dead)
                continue;
            resetSocket(p.client);
            resetSocket(p.server);
            p.dead = true;
        }
    }

    // Whether this pair passes nothing now.
    bool silent(const Pair& p) { return struck && !p.healed && mode == Mode::BlackHole; }

    // How many of n bytes towards the server may pass before the point (all of them when the
    // point is not among them); hit says the point is reached with them.
    qint64 passUp(Pair& p, const char* data, qint64 n, bool* hit) {
        *hit = false;
        std::lock_guard<std::mutex> lock(mutex);
        // Disarmed, already struck or a healed pair: the whole read passes.
        if (!armed || struck || p.healed)
            return n;
        if (point.upBytes >= 0) {
            // With upBytes 1000, 900 passed and a 300-byte read, room is 100. So 100 bytes pass
            // and hit is set; a room equal to n passes all and still hits.
            const qint64 room = point.upBytes - upSinceArm;
            *hit = room <= n;
            const qint64 pass = qMin(room, n);
            upSinceArm += pass;
            return pass;
        }
        // Packets: the point is the end of the packet that matches.
        p.pending.append(data, static_cast<qsizetype>(n));
        // TDS framing: an 8-byte header whose bytes 2–3 give the packet length, big-endian. A
        // length under 8 or an incomplete packet stops framing until more bytes arrive.
        while (p.pending.size() >= 8) {
            const int length = quint8(p.pending[2]) << 8 | quint8(p.pending[3]);
            if (length < 8 || p.pending.size() < length)
                break;
            const int type = quint8(p.pending[0]);
            const QByteArray payload = p.pending.mid(8, length - 8);
            p.pending.remove(0, length);
            if ((point.packetType >= 0 && type == point.packetType) ||
                PayloadHolds(payload, type, point.sqlText)) {
                // matched is shared by all pairs: with skip 2 the third matching packet is the
                // point.
                if (matched++ < point.skip)
                    continue;
                if (point.answered) {
                    p.awaitAnswer = true; // the answer is where it strikes
                    p.pending.clear();
                    // The request passes whole; only the answer is stopped.
                    return n;
                }
                // What this read holds beyond the packet never passes, nor the packet itself
                // when the fault strikes before it.
                const qint64 held = qint64(p.pending.size()) + (point.before ? length : 0);
                p.pending.clear();
                *hit = true;
                // A 40-byte match followed by 12 bytes of the next packet in a 52-byte read: held
                // is 12, or 52 with before, so 40 or 0 bytes pass. A packet that began in an
                // earlier read, whose bytes already passed, makes n - held negative, so it is
                // clamped at 0.
                return qMax<qint64>(n - held, 0);
            }
        }
        return n;
    }

    void pumpPair(Pair& p) {
        std::vector<char> buffer(65536);
        const auto start = std::chrono::steady_clock::now();
        qint64 moved = 0;
        while (!stop) {
            bool silentNow;
            qint64 limit;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (p.dead)
                    break;
                // A silent pair reads nothing, so its peers' data backs up in the small socket
                // buffers.
                silentNow = silent(p);
                limit = rate;
            }
            if (silentNow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd fds[2] = {{p.client, POLLIN, 0}, {p.server, POLLIN, 0}};
            // The 20 ms timeout lets the loop check stop and dead often.
            if (::poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                qint64 want = qint64(buffer.size());
                if (limit > 0) {
                    // At most what the rate allows by now, in slices of a twentieth of a second.
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    // With rate 10000 after 0.5 s, 5000 bytes are allowed in all; if 4000 have
                    // moved, at most 1000 are read now.
                    const qint64 allowed = qint64(seconds * double(limit)) - moved;
                    want = qMin<qint64>(want, qMax<qint64>(allowed, 0));
                    if (want == 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        // Moves on to the other socket; this one is polled again on the next pass.
                        continue;
                    }
                }
                const ssize_t n = ::recv(fds[i].fd, buffer.data(), size_t(want), 0);
                // End of stream or error marks the pair dead; the loop then exits on its next
                // check.
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    p.dead = true;
                    break;
                }
                moved += n;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Only the first read each way is taken as the pre-login; StripEncryption
                    // checks the type, so any other packet is left alone.
                    if (!p.firstSeen[i]) {
                        p.firstSeen[i] = true;
                        if (!keepTls)
                            StripEncryption(buffer.data(), n, i == 0 ? 0x12 : 0x04);
                    }
                    // Recorded after the rewrite, so the record shows what was forwarded.
                    recorded[i].append(buffer.data(), static_cast<qsizetype>(n));
                }
                if (i == 0) {
                    // Counts every byte read from the client, including those held back.
                    bytesUp += n;
                    bool hit = false;
                    const qint64 pass = passUp(p, buffer.data(), n, &hit);
                    sendAll(p.server, buffer.data(), pass);
                    if (hit) {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (!struck)
                            strike();
                    }
                } else {
                    bool strikeNow = false;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        strikeNow = armed && !struck && p.awaitAnswer && !p.healed;
                        if (strikeNow)
                            strike();
                    }
                    // The answer that strikes is never forwarded.
                    if (!strikeNow)
                        sendAll(p.client, buffer.data(), n);
                }
            }
        }
    }

    static void sendAll(int fd, const char* data, qint64 n) {
        while (n > 0) {
            // MSG_NOSIGNAL makes a send to a reset peer return an error rather than raise SIGPIPE;
            // any failure drops the rest.
            const ssize_t sent = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            n -= sent;
        }
    }
};

bool FaultRelay::Available() {
    // The relay runs in this process here, so it can always be made.
    return true;
}

QString FaultRelay::Unavailable() {
    return QString();
}

FaultRelay::FaultRelay(const QString& host, int port) : m(std::make_unique<State>()) {
    m->target.sin_family = AF_INET;
    m->target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &m->target.sin_addr);
    // A link holds little: the relay's own buffers must not hide its pace from the client.
    m->listener = LoopbackListener(&m->port, 16 * 1024);
    // Segments as on an Ethernet path, not loopback's 64 KiB: a slow link then acknowledges
    // as it goes, as a real one does, rather than in lumps seconds apart.
    const int segment = 1460;
    ::setsockopt(m->listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    m->acceptor = std::thread([this] { m->accept(); });
}

FaultRelay::~FaultRelay() {
    m->stop = true;
    // The acceptor is joined first so no pair is added while the pumps are joined; each pump
    // leaves within a poll's 20 ms of stop.
    m->acceptor.join();
    for (State::Pair& p : m->pairs) {
        p.pump.join();
        ::close(p.client);
        ::close(p.server);
    }
    ::close(m->listener);
}

int FaultRelay::port() const {
    return m->port;
}

QString FaultRelay::address() const {
    return QStringLiteral("127.0.0.1,") + QString::number(m->port);
}

void FaultRelay::Arm(Mode mode, const Point& point) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->mode = mode;
    m->point = point;
    // Pass stores the mode but leaves nothing armed. The per-pair state is cleared as well, so a
    // match made under an earlier Arm does not carry over.
    m->armed = mode != Mode::Pass;
    m->struck = false;
    m->healed = false;
    m->upSinceArm = 0;
    m->matched = 0;
    for (State::Pair& p : m->pairs) {
        p.pending.clear();
        p.awaitAnswer = false;
        p.healed = false;
    }
}

void FaultRelay::SetRate(qint64 bytesPerSecond) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Each pair is paced on its own, counted from when its pump started.
    m->rate = bytesPerSecond;
}

void FaultRelay::Heal() {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Pairs accepted from now on are made healed, and the fault never touches them.
    m->healed = true;
    if (!m->struck)
        return;
    // Once struck, every unhealed pair still open is reset, so connections under a black hole end
    // instead of hanging.
    for (State::Pair& p : m->pairs) {
        if (p.healed || p.dead)
            continue;
        State::resetSocket(p.client);
        State::resetSocket(p.server);
        p.dead = true;
    }
}

bool FaultRelay::Struck() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->struck;
}

qint64 FaultRelay::BytesUp() const {
    return m->bytesUp.load();
}

void FaultRelay::KeepTls() {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Read only at a pair's first read each way, so it must come before the connection is made.
    m->keepTls = true;
}

QByteArray FaultRelay::Recorded(bool up) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    // up picks the client-to-server record; otherwise the server-to-client one.
    return m->recorded[up ? 0 : 1];
}

#else

#include "RemoteFaultRelay.h"

#include <stdexcept>

// The relay runs in corupd-relay-host on the host, named by CORUPD_TEST_RELAY_HOST.
struct FaultRelay::State {
    std::unique_ptr<RemoteFaultRelay> remote;
};

namespace {

QString HostProgram() {
    return qEnvironmentVariable("CORUPD_TEST_RELAY_HOST");
}

} // namespace

bool FaultRelay::Available() {
    return !HostProgram().isEmpty();
}

QString FaultRelay::Unavailable() {
    if (Available())
        return QString();
    return QStringLiteral("CORUPD_TEST_RELAY_HOST does not name the relay's host program "
                          "(127.0.0.1:PORT of corupd-relay-host, which scripts/test-windows.sh "
                          "starts): a Windows program cannot relay the host's FreeTDS itself");
}

FaultRelay::FaultRelay(const QString& host, int port) : m(std::make_unique<State>()) {
    // Throws with the Unavailable() text when no host program is named.
    if (!Available())
        throw std::runtime_error(Unavailable().toStdString());
    m->remote = std::make_unique<RemoteFaultRelay>(HostProgram(), host, port);
}

FaultRelay::~FaultRelay() = default;

int FaultRelay::port() const {
    return m->remote->port();
}

QString FaultRelay::address() const {
    return QStringLiteral("127.0.0.1,") + QString::number(port());
}

void FaultRelay::Arm(Mode mode, const Point& point) {
    m->remote->Arm(mode, point);
}

void FaultRelay::SetRate(qint64 bytesPerSecond) {
    m->remote->SetRate(bytesPerSecond);
}

void FaultRelay::Heal() {
    m->remote->Heal();
}

bool FaultRelay::Struck() const {
    return m->remote->Struck();
}

qint64 FaultRelay::BytesUp() const {
    return m->remote->BytesUp();
}

void FaultRelay::KeepTls() {
    m->remote->KeepTls();
}

QByteArray FaultRelay::Recorded(bool up) const {
    return m->remote->Recorded(up);
}

#endif
