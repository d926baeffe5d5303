/*
 * Builds one drift entry per program from the local program files, then marks each entry against
 * the cloud release rows of the same name, matched through an upper-cased key so case is ignored.
 * Programs that only the cloud holds get entries of their own.
 */
#include "ReleaseDrift.h"

#include "CloudReleases.h"
#include "DataSYS.h"
#include "ProgramFileList.h"

#include <QMap>

QString DriftStateText(ProgramDrift::State state) {
    switch (state) {
    case ProgramDrift::State::Current:
        return QStringLiteral("current");
    case ProgramDrift::State::Differs:
        return QStringLiteral("differs");
    case ProgramDrift::State::NotPublished:
        return QStringLiteral("not published");
    case ProgramDrift::State::OnlyInCloud:
        return QStringLiteral("only in the cloud");
    }
    return {};
}

QList<ProgramDrift> CompareWithCloud(const QList<files::ProgramFileRow>& programFiles,
                                     const QList<CloudRelease>& releases) {
    QMap<QString, ProgramDrift> byKey; // upper-cased name: sorted without regard to case
    for (const files::ProgramFileRow& file : programFiles) {
        // The archive names the program by its file name without the last four characters.
        ProgramDrift d;
        // For example, "CORSYS.EXE" becomes "CORSYS".
        d.progName = file.name.left(file.name.size() - 4);
        d.fileDigits = files::VersionDigits(file.version);
        d.state = ProgramDrift::State::NotPublished;
        byKey.insert(UpperAscii(d.progName), d);
    }
    // Keys already matched: only the first cloud row of a program is compared, and any later row
    // is skipped, even one with another version.
    QMap<QString, bool> seen;
    for (const CloudRelease& r : releases) {
        const QString key = UpperAscii(r.progName);
        if (seen.contains(key))
            continue;
        seen.insert(key, true);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            ProgramDrift d;
            d.progName = r.progName;
            d.cloudVersion = r.version;
            d.state = ProgramDrift::State::OnlyInCloud;
            byKey.insert(key, d);
            continue;
        }
        it->cloudVersion = r.version;
        // Plain string equality, so the digits must match the cloud's Version text exactly.
        it->state = it->fileDigits == r.version ? ProgramDrift::State::Current
                                                : ProgramDrift::State::Differs;
    }
    // QMap yields values in ascending key order, which gives the sort without regard to case.
    return byKey.values();
}
