#pragma once
// Programs signed at test time in every state the signature reader tells apart, made once per
// build folder by tests/support/make-signed-fixtures.sh (openssl and osslsigncode). Under Wine
// the host makes them before the tests start (scripts/test-windows.sh), since Wine cannot wait
// for a Unix program; CORUPD_SIGNED_FIXTURES names their folder there.
#include <QString>

struct SignedFixtureSet {
    QString error;    // why the set could not be made; empty when it is there
    QString dir;      // the folder holding the set
    QString caBundle; // PEM: the root that "valid" programs chain to

    QString unsignedFile; // the program as it came
    QString valid;        // SHA-256 signature of the current certificate
    QString dual;         // SHA-1 signature with a nested SHA-256 one
    QString timestamped;  // an expired certificate, timestamped while it was valid
    QString altered;      // valid, with one byte of its first section changed
    QString copied;       // another program carrying valid's signature
    QString expired;      // an expired certificate, no timestamp
    QString untrusted;    // a certificate of a root that is not in caBundle
    QString broken;       // valid, with one byte of the signer's signature value changed
    QString truncated;    // valid, cut inside its certificate table

    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
};

// The set, made on first use (off Windows). A test that needs it skips with set.error when
// it is not there.
const SignedFixtureSet& SignedFixtures();

// Signs a PE file of the test's own with the current test certificate (SHA-256), as valid is.
bool SignWithTestCertificate(const QString& in, const QString& out, QString* error);
