/*
 * Checks the signatures of program files, using one trust store loaded from the file that
 * sTrustBundle names. Bundle() loads that store, caches it under a mutex, and reloads it only when
 * the path changes. ProgramSignature attaches any load error to reports whose trust went
 * unchecked. ArchivedProgramSignature unpacks an archive's single file into a temporary folder and
 * checks it the same way. RefusedPrograms turns rejected reports into one line each.
 */
#include "ProgramSignature.h"

#include "DataSYS.h"
#include "PathUtil.h"
#include "platform/PlatformError.h"
#include "zip/ZipReader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

namespace files {
namespace {

// The path the store was loaded for, the store itself or null, and the text of a failed load.
struct LoadedBundle {
    QString path;
    std::shared_ptr<const pe::TrustStore> store;
    QString error;
};

// Files are checked from worker threads as well as the window's, so the one loaded bundle is
// guarded; it is loaded again only when the configured path changes.
LoadedBundle Bundle() {
    static QMutex mutex;
    static LoadedBundle loaded;
    static bool tried = false;
    QMutexLocker lock(&mutex);
    // tried forces a first load even when the path is empty.
    if (!tried || loaded.path != sTrustBundle) {
        tried = true;
        loaded = LoadedBundle{sTrustBundle, nullptr, {}};
        if (!sTrustBundle.isEmpty()) {
            std::string error;
            loaded.store = pe::TrustStore::FromPemFile(ToFsPath(sTrustBundle), error);
            if (!loaded.store)
                loaded.error = QStringLiteral("the trust bundle %1 cannot be read: %2")
                                   .arg(sTrustBundle, QString::fromStdString(error));
        }
    }
    // A copy is returned, so the caller keeps its shared_ptr to the store even if another thread
    // reloads it for a new path.
    return loaded;
}

// The load error is added only when trust went unchecked and the report gives no reason of its
// own, so it never hides a more specific one.
pe::SignatureReport WithBundleError(pe::SignatureReport report, const QString& error) {
    if (!error.isEmpty() && report.state == pe::SignatureState::TrustNotChecked &&
        report.reason.empty())
        report.reason = error.toStdString();
    return report;
}

} // namespace

pe::SignatureReport ProgramSignature(const QString& path) {
    const LoadedBundle bundle = Bundle();
    pe::SignatureCheckOptions options;
    options.trust = bundle.store;
    return WithBundleError(pe::ReadSignatureFile(ToFsPath(path), options), bundle.error);
}

pe::SignatureReport ArchivedProgramSignature(const QString& archive, QString* programName) {
    pe::SignatureReport unreadable;
    unreadable.state = pe::SignatureState::Unreadable;
    // QTemporaryDir deletes the folder and the extracted file when it goes out of scope.
    QTemporaryDir work;
    if (!work.isValid()) {
        unreadable.reason = "no temporary folder: " + work.errorString().toStdString();
        return unreadable;
    }
    try {
        QString inside;
        int count = 0;
        // Only non-directory entries are counted, and inside keeps the last one; an archive with
        // two files gives "the archive holds 2 files, not one".
        for (const zip::ZipEntryInfo& e : zip::ListZipEntries(ToFsPath(archive))) {
            if (e.isDirectory)
                continue;
            ++count;
            inside = QString::fromStdString(e.name);
        }
        if (count != 1) {
            unreadable.reason =
                QStringLiteral("the archive holds %1 files, not one").arg(count).toStdString();
            return unreadable;
        }
        // The name is set before extraction, so a caller still learns it when unpacking throws.
        if (programName)
            *programName = inside;
        zip::ExtractAll(ToFsPath(archive), ToFsPath(work.path()));
        return ProgramSignature(work.filePath(inside));
    } catch (const platform::PlatformError& e) {
        unreadable.reason = e.what();
        return unreadable;
    }
}

QString SignatureText(const pe::SignatureReport& report) {
    return QString::fromStdString(pe::SignatureSummary(report));
}

// Lines appear only for states that SignatureAccepted rejects, so an empty list means every
// program passed.
QStringList RefusedPrograms(const QList<NamedSignature>& programs) {
    QStringList lines;
    for (const NamedSignature& p : programs)
        if (!pe::SignatureAccepted(p.report.state))
            lines << p.name + QStringLiteral(": ") + SignatureText(p.report);
    return lines;
}

} // namespace files
