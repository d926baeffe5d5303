/*
 * The shared default steps of both backends. Each returns an empty string on success and the
 * database's message on failure. When that message is blank, a fixed text takes its place, so an
 * empty return always means success. Below them is the file digest that archives are checked with.
 */
#include "DatabaseBackend.h"

#include "platform/Sha256.h"

#include "SqlError.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

const DatabaseBackend& BackendForConnector(const QString& connector) {
    return IsEmbeddedConnector(connector) ? EmbeddedDatabaseBackend() : SqlServerDatabaseBackend();
}

// The connection is not used here: Run does the work, so on the embedded store a text of several
// statements runs each in turn.
QString DatabaseBackend::RunInUnit(QSqlDatabase&, QSqlQuery& query, const QString& text) const {
    if (Run(query, text))
        return {};
    const QString why = SqlErrorMessage(query.lastError());
    return why.trimmed().isEmpty() ? QStringLiteral("The database gave no reason.") : why;
}

QString DatabaseBackend::SelectRows(QSqlDatabase& db, const QString& text,
                                    SelectedRows* out) const {
    *out = {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(text)) {
        const QString why = SqlErrorMessage(q.lastError());
        return why.trimmed().isEmpty() ? QStringLiteral("The database gave no reason.") : why;
    }
    *out = ReadAllRows(q);
    return {};
}

QString DatabaseBackend::CommitUnit(QSqlDatabase& db) const {
    if (db.commit())
        return {};
    const QString why = SqlErrorMessage(db.lastError());
    return why.trimmed().isEmpty() ? QStringLiteral("The commit failed and gave no reason.") : why;
}

QString DatabaseBackend::RollbackUnit(QSqlDatabase& db) const {
    if (db.rollback())
        return {};
    const QString why = SqlErrorMessage(db.lastError());
    return why.trimmed().isEmpty() ? QStringLiteral("the database gave no reason") : why;
}

// Reads the file in pieces of kArchivePiece, so a large archive is never in memory at once. A file
// that cannot be opened and a read error both end with why set and an empty result. An empty file
// reaches the end at once and yields the digest of zero bytes.
QByteArray FileSha256(const QString& path, QString* why) {
    QFile file(path);
    platform::Sha256 hash;
    QByteArray piece(kArchivePiece, Qt::Uninitialized);
    bool ok = file.open(QIODevice::ReadOnly);
    while (ok) {
        const qint64 n = file.read(piece.data(), piece.size());
        // A negative count is a read error; zero is the end of the file and leaves ok true.
        ok = n >= 0;
        if (n <= 0)
            break;
        hash.Add(piece.constData(), static_cast<size_t>(n));
    }
    if (!ok) {
        if (why)
            *why = QStringLiteral("Cannot read the archive ") + path + QStringLiteral(": ") +
                   file.errorString();
        return {};
    }
    const platform::Sha256::Digest digest = hash.Finish();
    return QByteArray(reinterpret_cast<const char*>(digest.data()),
                      static_cast<qsizetype>(digest.size()));
}
