#pragma once
// The network socket under an open database connection, found by what opening it added to the
// process, so a wait that the driver itself would not end can be ended from outside: shutting
// the socket down wakes whatever waits on it, and the driver then sees the connection gone.
// Only where the process can list its sockets (Linux); elsewhere nothing is found and nothing
// is ended this way.
#include <memory>
#include <vector>

class ConnectionSocket {
  public:
    // The sockets the process holds now.
    static std::vector<int> OpenSockets();
    // The one network socket in after that is not in before (and, when peerPort is not 0,
    // whose peer has that port), remembered with its two addresses; null when there is not
    // exactly one.
    static std::unique_ptr<ConnectionSocket> Added(const std::vector<int>& before,
                                                   const std::vector<int>& after, int peerPort);

    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // Keeps at most this many bytes waiting in the system for the server, so the driver's
    // bound on silence also sees a slow link move: it waits for room to write, and what is
    // still under way when it starts to wait for the answer is little.
    void LimitSendBuffer(int bytes) const;

    // Shuts the socket down when it is still the same connection (its number may have gone to
    // another socket since the driver closed it). Safe from any thread.
    void ShutDown() const;

  private:
    struct Identity;
    explicit ConnectionSocket(std::unique_ptr<Identity> identity);
    std::unique_ptr<Identity> m;
};
