#pragma once
// A fault relay run by corupd-relay-host (FaultRelayHost.cpp) rather than in this process, over
// one control connection of the protocol in FaultRelayProtocol.h. The Windows build's
// FaultRelay is this; the Linux tests drive it directly to hold the program to the protocol.
// Every wait has a bound: a host program that cannot be reached, refuses a command or does not
// answer in time throws std::runtime_error saying which, so the test that needed the relay
// fails with that reason.
#include "FaultRelay.h"

#include <QByteArray>
#include <QString>

#include <mutex>

class RemoteFaultRelay {
  public:
    // How long a command's answer may take, the connection to the host program included.
    static constexpr int kAnswerMs = 15000;

    // hostProgram: "127.0.0.1:PORT", where the host program listens. The relay goes towards
    // host (an IPv4 address), port.
    RemoteFaultRelay(const QString& hostProgram, const QString& host, int port);
    // Ends the relay and waits (within the bound) until the host program has closed its
    // connections, as the in-process relay's destructor does.
    ~RemoteFaultRelay();
    RemoteFaultRelay(const RemoteFaultRelay&) = delete;
    RemoteFaultRelay& operator=(const RemoteFaultRelay&) = delete;

    int port() const { return m_port; }
    void Arm(FaultRelay::Mode mode, const FaultRelay::Point& point);
    void SetRate(qint64 bytesPerSecond);
    void Heal();
    bool Struck();
    qint64 BytesUp();
    void KeepTls();
    QByteArray Recorded(bool up);

  private:
    // Sends a command and returns the words of its answer after "OK"; with bytes, also the
    // bytes that follow the answer's line, as many as its first word says.
    QList<QByteArray> ask(const QByteArray& line, QByteArray* bytes = nullptr);
    // Reads more of the answer to line, within the deadline (milliseconds of a steady clock).
    void readMore(const QByteArray& line, qint64 deadline);
    // Drops the connection, whose state is unknown after a failure (the host program then ends
    // the relay), and throws.
    [[noreturn]] void fail(const QString& what);
    void closeSocket();

    QString m_hostProgram;
    qintptr m_socket = -1;
    QByteArray m_buffer; // answer bytes read beyond the line asked for
    int m_port = 0;
    std::mutex m_mutex; // one command at a time on the one connection
};
