/*
 * Finds or builds the signed-program fixture set once per process, and signs further files with
 * its test certificate. SignedFixtures fills a function-local static on its first call: it picks
 * the folder, makes the set through MakeSet, and records every fixture's path whether or not
 * making succeeded, so callers must check error first. SignWithTestCertificate needs the set's
 * signer chain and key, so it calls SignedFixtures before it runs osslsigncode, and it hands back
 * the set's error unchanged when the set is missing.
 */
#include "SignedFixtures.h"

#include "ChildProcess.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>

namespace {

#ifndef _WIN32
// A non-empty CORUPD_SOURCE_DIR wins; otherwise the source root is taken as two folders above the
// compiled-in fixtures folder.
QString SourceDir() {
    const QString fromEnv = qEnvironmentVariable("CORUPD_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(CORUPD_TEST_FIXTURES "/../..") : fromEnv;
}
#endif

// A non-empty CORUPD_SIGNED_FIXTURES replaces the default folder below the build folder; under
// Wine this is how the host-made set is found.
QString FixtureDir() {
    const QString fromEnv = qEnvironmentVariable("CORUPD_SIGNED_FIXTURES");
    return fromEnv.isEmpty() ? QStringLiteral(CORUPD_BINARY_DIR "/signed-fixtures") : fromEnv;
}

// Returns an empty string on success and the reason otherwise. On Windows nothing is made here:
// the set counts as present only when its "ready" marker file exists.
QString MakeSet(const QString& dir) {
#ifdef _WIN32
    if (QFile::exists(dir + QStringLiteral("/ready")))
        return {};
    return QStringLiteral("the signed programs are made on the host before the tests start "
                          "(scripts/test-windows.sh); %1 holds none")
        .arg(dir);
#else
    // Test programs run side by side; the first makes the set (or finds it made by this
    // version of the script), the others wait for it.
    QDir().mkpath(dir + QStringLiteral("/.."));
    // flock holds dir.lock for as long as the script runs, so test programs started side by side
    // take turns, and only the first does the work. The parent folder is created first so that the
    // lock file can be placed beside dir. The run is bounded at 120 s.
    const ChildRun run =
        RunChild(QStringLiteral("flock"),
                 {dir + QStringLiteral(".lock"), QStringLiteral("bash"),
                  SourceDir() + QStringLiteral("/tests/support/make-signed-fixtures.sh"), dir},
                 120000);
    // A child that did not finish reports run.why instead of an exit status. In both cases the
    // trimmed stderr is added to the reason.
    if (!run.finished || run.status != 0)
        return QStringLiteral("make-signed-fixtures.sh failed (%1): %2")
            .arg(run.finished ? QString::number(run.status) : run.why,
                 QString::fromUtf8(run.err).trimmed());
    return {};
#endif
}

} // namespace

const SignedFixtureSet& SignedFixtures() {
    // The lambda runs once, and C++ makes that first initialisation thread-safe. Every later call
    // returns the same set, even when making it failed.
    static const SignedFixtureSet set = [] {
        SignedFixtureSet s;
        s.dir = FixtureDir();
        s.error = MakeSet(s.dir);
        // The paths are filled in even when error is set. They only name files inside dir, and
        // nothing checks that those files exist.
        s.caBundle = s.path(QStringLiteral("ca-bundle.pem"));
        s.unsignedFile = s.path(QStringLiteral("unsigned.exe"));
        s.valid = s.path(QStringLiteral("valid.exe"));
        s.dual = s.path(QStringLiteral("dual.exe"));
        s.timestamped = s.path(QStringLiteral("timestamped.exe"));
        s.altered = s.path(QStringLiteral("altered.exe"));
        s.copied = s.path(QStringLiteral("copied.exe"));
        s.expired = s.path(QStringLiteral("expired.exe"));
        s.untrusted = s.path(QStringLiteral("untrusted.exe"));
        s.broken = s.path(QStringLiteral("broken.exe"));
        s.truncated = s.path(QStringLiteral("truncated.exe"));
        return s;
    }();
    return set;
}

// error may be null. Returns true only when osslsigncode exits with status 0 within its bound.
bool SignWithTestCertificate(const QString& in, const QString& out, QString* error) {
    const SignedFixtureSet& set = SignedFixtures();
    if (!set.error.isEmpty()) {
        if (error)
            *error = set.error;
        return false;
    }
#ifdef _WIN32
    // On Windows the arguments go unused, because this path always fails.
    static_cast<void>(in);
    static_cast<void>(out);
    if (error)
        *error = QStringLiteral("osslsigncode is a host program, which Wine cannot wait for");
    return false;
#else
    // Any earlier file at out is removed first, so that a file left from a previous run cannot
    // pass for this run's output.
    QFile::remove(out);
    // Signs with SHA-256, using the set's signer-chain.pem and signer.key. The run is bounded at
    // 60 s.
    const ChildRun run =
        RunChild(QStringLiteral("osslsigncode"),
                 {QStringLiteral("sign"), QStringLiteral("-certs"),
                  set.path(QStringLiteral("signer-chain.pem")), QStringLiteral("-key"),
                  set.path(QStringLiteral("signer.key")), QStringLiteral("-h"),
                  QStringLiteral("sha256"), QStringLiteral("-in"), in, QStringLiteral("-out"), out},
                 60000);
    if (run.finished && run.status == 0)
        return true;
    // A finished run reports its stdout and stderr together, trimmed. A run that did not finish
    // reports run.why instead.
    if (error)
        *error = QStringLiteral("osslsigncode sign failed: ") +
                 (run.finished ? QString::fromUtf8(run.out + run.err).trimmed() : run.why);
    return false;
#endif
}
