#pragma once
// A TCP relay on 127.0.0.1 between the tool and a TDS server that passes bytes both ways until
// it is told to act: at a point of the conversation (a number of bytes sent to the server, a
// statement text seen on its way, a transaction request) it resets every connection it holds,
// or turns into a black hole (nothing passes either way and the sockets stay open: a dropped
// VPN, a firewall that forgot the connection), or it passes bytes slowly all along. New
// connections follow whatever mode the relay is in. It reads the conversation, so it offers
// each side a peer that cannot encrypt (as a server without a certificate would, or an
// attacker stripping encryption), unless told to keep it. It keeps every byte that crossed.
// On Linux it runs in the test program's own process. The Windows build's tests run under
// Wine, where the SQL Server driver is the host's FreeTDS: there the relay runs in
// corupd-relay-host on the host (scripts/test-windows.sh starts it and names it in
// CORUPD_TEST_RELAY_HOST), and this class drives it; Unavailable() says when it is not named.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class FaultRelay {
  public:
    enum class Mode { Pass, Reset, BlackHole };

    // Where the fault strikes, counted from Arm(): after this many bytes towards the server;
    // or with the first TDS packet towards the server whose SQL text holds sqlText; or with the
    // first packet of TDS type packetType (0x0E: a transaction request such as a commit). With
    // answered, the packet reaches the server and the fault strikes at the first byte of its
    // answer; without, the fault strikes once the packet has reached the server.
    // before: the packet itself never reaches the server. skip: that many matching packets
    // pass first.
    struct Point {
        qint64 upBytes = -1;
        QString sqlText;
        int packetType = -1;
        bool answered = false;
        bool before = false;
        int skip = 0;

        static Point AfterBytes(qint64 n) {
            Point p;
            p.upBytes = n;
            return p;
        }
        static Point AtSql(const QString& text, bool atAnswer = false) {
            Point p;
            p.sqlText = text;
            p.answered = atAnswer;
            return p;
        }
        // The packet of that type after skipFirst others: held back from the server, or struck
        // at its answer.
        static Point AtPacket(int type, int skipFirst, bool holdBack, bool atAnswer) {
            Point p;
            p.packetType = type;
            p.skip = skipFirst;
            p.before = holdBack;
            p.answered = atAnswer;
            return p;
        }
    };

    static bool Available();
    // Why the relay cannot run here, for the skip; empty when it can.
    static QString Unavailable();

    // Towards host (an IPv4 address), port. Where the relay runs in the host program, a failure
    // to reach it throws std::runtime_error with the reason, as every call below does.
    FaultRelay(const QString& host, int port);
    ~FaultRelay();
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    int port() const;
    // "127.0.0.1,port" as the tool's settings name a server.
    QString address() const;

    // From now on, mode strikes at the point. Pass disarms.
    void Arm(Mode mode, const Point& point);
    // Every byte goes at this many bytes a second each way (0: no limit).
    void SetRate(qint64 bytesPerSecond);
    // Connections made from now on pass again; the ones the fault struck are reset both ways,
    // as the server's keepalive would notice a vanished client in the end.
    void Heal();
    bool Struck() const;
    qint64 BytesUp() const;
    // Connections made from now on encrypt as the two sides agree; the relay sees only the
    // pre-login in the clear.
    void KeepTls();
    // Every byte that crossed towards the server (up) or from it.
    QByteArray Recorded(bool up) const;

  private:
    struct State;
    std::unique_ptr<State> m;
};
