#pragma once
// A TCP connection of the tool's own to a SQL Server, for what the tool asks before the driver
// logs in. Every wait on it shares one bound, and every failure names the server.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>

class TdsSocket {
  public:
    // host and port as the connection settings give them; nothing waits past timeoutMs from
    // now.
    TdsSocket(const QString& host, const QString& port, int timeoutMs);
    ~TdsSocket();
    TdsSocket(const TdsSocket&) = delete;
    TdsSocket& operator=(const TdsSocket&) = delete;

    bool Connect(QString* error);
    bool SendAll(const QByteArray& data, QString* error);
    // One whole TDS packet, header included: its 8-byte header gives its length.
    bool ReceivePacket(QByteArray* packet, QString* error);

    // "host,port" as the messages name the server.
    const QString& Server() const { return m_server; }
    QString NotSqlServerText() const;

  private:
    int msLeft() const;
    bool wait(short events, QString* error);
    QString silence() const;
    QString unreachable(int error) const;

    QString m_host, m_port, m_server;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    std::intptr_t m_socket;
};
