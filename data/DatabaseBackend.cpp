#include "DatabaseBackend.h"

#include <QCryptographicHash>
#include <QFile>

const DatabaseBackend& BackendForConnector(const QString& connector) {
    return IsEmbeddedConnector(connector) ? EmbeddedDatabaseBackend() : SqlServerDatabaseBackend();
}

QByteArray FileSha256(const QString& path, QString* why) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        if (why)
            *why = QStringLiteral("Cannot read the archive ") + path + QStringLiteral(": ") +
                   file.errorString();
        return {};
    }
    return hash.result();
}
