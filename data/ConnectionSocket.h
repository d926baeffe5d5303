#pragma once
// The network socket under an open database connection, found by what opening it added to the
// process, so that the tool watches the connection itself whatever the driver: how many bytes
// the connection has moved (the server's silence is measured on the wire, not by what the
// driver reports, and data the server does not acknowledge does not count as moved), and a way
// to end a wait the driver itself would not end: shutting the socket down wakes whatever waits
// on it, and the driver then sees the connection gone.
// On Linux the process's sockets are listed from /proc; on Windows every handle value is asked
// whether it is a socket. Where a driver keeps its sockets out of the process's reach (the
// host's driver under Wine), nothing is found and the driver's own bounds hold.
#include <QtGlobal>

#include <memory>
#include <vector>

class ConnectionSocket {
  public:
    // The sockets the process holds now.
    static std::vector<qintptr> OpenSockets();
    // The one network socket in after that is not in before (and, when peerPort is not 0,
    // whose peer has that port), remembered with its two addresses; null when there is not
    // exactly one. Always null with CORUPD_TEST_SOCKETS_OUT_OF_REACH=1, a switch for the tests
    // that stands in for a driver whose socket the tool cannot reach.
    static std::unique_ptr<ConnectionSocket> Added(const std::vector<qintptr>& before,
                                                   const std::vector<qintptr>& after, int peerPort);

    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // Bytes the connection has moved so far: what the server acknowledged plus what came from
    // it. It grows while the link moves, however slowly, and stands still while the server
    // is silent. -1 when the system does not say.
    qint64 BytesMoved() const;

    // Keeps at most this many bytes waiting in the system for the server, so that a driver's
    // bound on silence also sees a slow link move (where the wire cannot be watched).
    void LimitSendBuffer(int bytes) const;

    // Shuts the socket down when it is still the same connection (its number may have gone to
    // another socket since the driver closed it). Safe from any thread. False when it was not.
    bool ShutDown() const;

  private:
    struct Identity;
    explicit ConnectionSocket(std::unique_ptr<Identity> identity);
    std::unique_ptr<Identity> m;
};
