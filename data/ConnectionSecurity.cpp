/*
 * Decides for each server whether the session is encrypted. It asks the server through a pre-login
 * probe bounded like the login, then either refuses or allows an unencrypted session by the
 * workstation's [Encryption] settings. An allowed unencrypted session is announced once per
 * server, process-wide, through a handler that may run on the application's thread. For the
 * FreeTDS driver it keeps a private configuration file in a temporary folder, named by
 * FREETDSCONF, rewritten whole with one section per distinct server body. After the driver refuses
 * a connection, RefusedCertificateText reads the certificate itself to explain why.
 */
#include "ConnectionSecurity.h"

#include "DataSYS.h"
#include "NetworkWait.h"
#include "ServerCertificate.h"
#include "TdsPrelogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Process-wide state shared by NoticeOnce, SetConnectionNoticeHandler and ForgetConnectionNotices;
// this mutex guards the handler and the set of named servers.
QMutex& NoticeMutex() {
    static QMutex m;
    return m;
}
std::function<void(const QString&)>& NoticeHandler() {
    static std::function<void(const QString&)> h;
    return h;
}
QSet<QString>& NamedServers() {
    static QSet<QString> s;
    return s;
}

// The server is recorded even when no handler is set, so a handler installed later is not told
// about servers already met.
void NoticeOnce(const QString& server) {
    std::function<void(const QString&)> handler;
    {
        QMutexLocker lock(&NoticeMutex());
        // Lower-cased, so "SRV01" and "srv01" are announced once between them.
        const QString key = server.toLower();
        if (NamedServers().contains(key))
            return;
        NamedServers().insert(key);
        // Copied under the lock and called after it is released, so a handler that replaces the
        // handler or blocks does not hold the mutex.
        handler = NoticeHandler();
    }
    if (!handler)
        return;
    // The connect runs off the window's thread; the person is told on the thread that shows.
    const QString text = UnencryptedConnectionText(server);
    QCoreApplication* const app = QCoreApplication::instance();
    // Without an application object, or already on its thread, the handler runs at once.
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(
            app, [handler, text] { handler(text); }, Qt::QueuedConnection);
    else
        handler(text);
}

// The login's own bound; a login time-out of 0 (the driver's default) still gets one.
int LoginBoundMs() {
    // Any value of zero or below falls back to the silence limit. For example, 15 seconds gives a
    // 15000 ms bound.
    const int seconds = OdbcLoginTimeoutSeconds();
    return (seconds > 0 ? seconds : NetworkSilenceSeconds()) * 1000;
}

} // namespace

QString UnencryptedConnectionText(const QString& server) {
    // Short enough for the status bar's message panel.
    return QStringLiteral("The connection to %1 is not encrypted: the server offers no "
                          "encryption.")
        .arg(server);
}

void SetConnectionNoticeHandler(std::function<void(const QString&)> handler) {
    QMutexLocker lock(&NoticeMutex());
    NoticeHandler() = std::move(handler);
}

void ForgetConnectionNotices() {
    QMutexLocker lock(&NoticeMutex());
    NamedServers().clear();
}

bool ChooseTransportSecurity(const QString& server, TransportSecurity* security, QString* reason) {
    const ServerAddress address = SplitServerSetting(server);
    const QString named = TrimControl(server);
    security->trustedRoots = sTrustedRoots;
    // Encryption is the default; a setting without a port returns here without any probe.
    security->encrypt = true;
    if (address.port.isEmpty())
        return true;
    const PreloginAnswer answer = AskServerForTls(address.host, address.port, LoginBoundMs());
    // No answer within the bound: false, with the probe's error as the reason.
    if (answer.tls == ServerTls::Unanswered) {
        *reason = answer.error;
        return false;
    }
    if (answer.tls == ServerTls::Offered)
        return true;
    // Configured trusted roots refuse too, as does RequireEncryption. The refusal names
    // RequireEncryption when it is set, otherwise TrustedRoots.
    if (sRequireEncryption || !sTrustedRoots.isEmpty()) {
        *reason = QStringLiteral("The connection to %1 is refused: the server offers no "
                                 "encryption, and this workstation requires it ([Encryption] "
                                 "%2). Nothing was sent.")
                      .arg(named, sRequireEncryption ? QStringLiteral("RequireEncryption")
                                                     : QStringLiteral("TrustedRoots"));
        return false;
    }
    // The only path that leaves encrypt false, and the only one that announces.
    security->encrypt = false;
    NoticeOnce(named);
    return true;
}

QString FreeTdsTrustSection(const ServerAddress& address, const QString& roots, QString* reason) {
    // Kept for the whole process and guarded by the mutex. The folder is made on the first call
    // and reset on failure, so a later call tries again.
    static QMutex mutex;
    static std::unique_ptr<QTemporaryDir> folder; // removed when the process ends
    static QMap<QString, QString> sections;       // name -> body
    QMutexLocker lock(&mutex);
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                 QStringLiteral("/corupd-tds-XXXXXX"));
        if (!folder->isValid()) {
            *reason = QStringLiteral("The driver's settings for the trusted roots cannot be "
                                     "written: %1")
                          .arg(folder->errorString());
            folder.reset();
            return QString();
        }
        // FreeTDS reads the file at every connect; a section it does not find there is looked
        // up in the usual files, so the person's own settings still count elsewhere.
        qputenv("FREETDSCONF", QFile::encodeName(folder->filePath(QStringLiteral("freetds.conf"))));
    }
    // A line break would split a setting, and ';' or '#' would begin a comment in the file, so
    // such values are refused rather than written.
    for (const QString& v : {address.host, roots})
        if (v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r')) ||
            v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('#'))) {
            *reason = QStringLiteral("The server name or the trusted roots' file name holds a "
                                     "character the FreeTDS driver's settings cannot carry.");
            return QString();
        }
    QString host = address.host, instance;
    // "HOST\INST" splits into host "HOST" and instance "INST"; when a port is given it is written
    // instead of the instance.
    const qsizetype slash = host.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        instance = host.mid(slash + 1);
        host = host.left(slash);
    }
    QString body = QStringLiteral("\thost = %1\n").arg(host);
    if (!address.port.isEmpty())
        body += QStringLiteral("\tport = %1\n").arg(address.port);
    else if (!instance.isEmpty())
        body += QStringLiteral("\tinstance = %1\n").arg(instance);
    body += QStringLiteral("\tencryption = require\n\tca file = %1\n"
                           "\tcheck certificate hostname = yes\n")
                .arg(roots);
    // Reverse lookup by body: a server with the same settings reuses its section. A new body takes
    // the next number, so the third distinct one is "corupd-server-3". Sections are never removed,
    // so numbers stay unique.
    QString name = sections.key(body);
    if (name.isEmpty()) {
        name = QStringLiteral("corupd-server-%1").arg(sections.size() + 1);
        sections.insert(name, body);
    }
    // Every section is written each time, in the map's string order of names, because the save
    // replaces the whole file.
    QString text;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        text += QLatin1Char('[') + it.key() + QStringLiteral("]\n") + it.value();
    QSaveFile file(folder->filePath(QStringLiteral("freetds.conf")));
    // A failed open, write or commit leaves the file as it was before, since QSaveFile only
    // replaces it on commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *reason = QStringLiteral("The driver's settings for the trusted roots cannot be "
                                 "written: %1")
                      .arg(file.errorString());
        return QString();
    }
    return name;
}

QString RefusedCertificateText(const QString& server, const QString& roots) {
    const ServerAddress address = SplitServerSetting(server);
    // Without a port the certificate is not read, and no text is given.
    if (address.port.isEmpty())
        return QString();
    const CertificateCheck check =
        CheckServerCertificate(address.host, address.port, roots, LoginBoundMs());
    // Empty also when the check itself failed, so the caller keeps the driver's own message.
    if (!check.error.isEmpty() || check.trusted)
        return QString();
    return QStringLiteral("The certificate of %1 is refused: %2. Its subject is \"%3\"; it was "
                          "checked against the trusted roots in %4 for the host %5.")
        .arg(TrimControl(server), check.reason, check.subject, roots, address.host);
}
