#pragma once
// The certificate a SQL Server shows, read by the tool itself, for an error that says which
// certificate was refused and why: the driver only says that the connection failed. The
// handshake runs on a connection of the tool's own, inside the pre-login as every client's
// does, and the connection is dropped before any login is sent.
#include <QString>

struct CertificateCheck {
    QString error;   // why no certificate was read (then the rest is empty)
    QString subject; // the server certificate's subject, as RFC 2253 writes it
    bool trusted = false;
    QString reason; // why it is not trusted
};

// Checks it against roots (a PEM file, or "system" for the system's own) and the host name as
// the settings give it; waits at most timeoutMs in all.
CertificateCheck CheckServerCertificate(const QString& host, const QString& port,
                                        const QString& roots, int timeoutMs);
