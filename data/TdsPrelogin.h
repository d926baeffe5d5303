#pragma once
// Asks a SQL Server, before anything else is sent, whether it can encrypt the session: the
// first message of every TDS conversation (pre-login) carries the server's answer, and no
// login, password or statement travels with it. The tool asks on a connection of its own, so
// that the answer does not depend on the driver, and then chooses what the driver is told.
#include <QByteArray>
#include <QString>

enum class ServerTls {
    Offered,    // the server can encrypt the whole session
    NotOffered, // the server has no certificate: only the login could be protected, if that
    Unanswered, // no answer within the bound, or none a SQL Server gives: see error
};

struct PreloginAnswer {
    ServerTls tls = ServerTls::Unanswered;
    QString error; // why there is no answer, naming the server
};

// host and port as the connection settings give them; waits at most timeoutMs in all.
PreloginAnswer AskServerForTls(const QString& host, const QString& port, int timeoutMs);

// The pre-login of a client that can encrypt and asks for the login's encryption at least (26
// bytes: the client's version and its encryption wish). A server that can encrypt answers so,
// and then expects the TLS handshake.
QByteArray PreloginRequest();

// The answer's encryption value in a pre-login reply (the message after its 8-byte header):
// -1 when the reply is not a pre-login reply or holds no encryption option.
int PreloginEncryptionValue(const QByteArray& reply);
