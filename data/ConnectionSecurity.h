#pragma once
// What protects the conversation with a SQL Server. The common database hands out the cloud's
// login, and the cloud's release table is what every workstation installs from, so the whole
// session is encrypted wherever the server can do it. The server is asked first (see
// TdsPrelogin.h); one that cannot encrypt is either refused before anything is sent (the
// workstation's [Encryption] RequireEncryption) or used as before, and the person is told.
#include "OdbcConnection.h"

#include <QString>

#include <functional>

struct TransportSecurity {
    bool encrypt = true;  // the whole session
    QString trustedRoots; // empty: any certificate; "system"; or a PEM file of roots
};

// Asks the server and decides. False with the reason when the server does not answer or is
// refused; then nothing but the pre-login has been sent. A named instance without a port is
// not asked (only the server's browser service knows its port): every SQL Server that such a
// setting reaches can encrypt.
bool ChooseTransportSecurity(const QString& server, TransportSecurity* security, QString* reason);

// "The connection to <server> is not encrypted: ..."
QString UnencryptedConnectionText(const QString& server);

// Where the person is told that a connection is not encrypted: the window's status bar, the
// command line's standard error. Said once per server in a process.
void SetConnectionNoticeHandler(std::function<void(const QString&)> handler);
// Forgets which servers were already named (tests).
void ForgetConnectionNotices();

// FreeTDS takes trusted roots only from its configuration file: the tool keeps a private one,
// which FREETDSCONF names, with one section per server. The section's name, for SERVERNAME=;
// empty with the reason when the file cannot be written.
QString FreeTdsTrustSection(const ServerAddress& address, const QString& roots, QString* reason);

// Why the server's certificate is refused under the named roots, with its subject, read by the
// tool itself after the driver refused the connection; empty when the tool finds nothing
// wrong with it or cannot read it.
QString RefusedCertificateText(const QString& server, const QString& roots);
