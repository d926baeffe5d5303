// The checks no single screen of the window gives: every release unpacks and is what it says,
// and how the folder stands against the cloud.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliSession.h"
#include "CliSignature.h"

#include "CloudReleases.h"
#include "DataSYS.h"
#include "ProgramFileList.h"
#include "ReleaseCheck.h"
#include "ReleaseDrift.h"

#include <QJsonArray>
#include <QSet>

// Checks each named program, or when none is named, every distinct program in the cloud table. It
// prints one row or JSON object per program. It returns 1 if any check failed and 0 otherwise.
int RunVerify(CliContext& c) {
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    QStringList programs = c.args.operands;
    const bool all = programs.isEmpty();
    // Program names are deduplicated case-insensitively through UpperAscii. The first spelling met
    // in the release list is the one kept and checked.
    if (all) {
        QList<CloudRelease> releases;
        if (!ReadCloudReleases(c.session.data(), releases, &error))
            return Failed(LookupErrorText(QStringLiteral("vcSysProgRelease"), error));
        QSet<QString> seen;
        for (const CloudRelease& r : releases)
            if (!seen.contains(UpperAscii(r.progName))) {
                seen.insert(UpperAscii(r.progName));
                programs << r.progName;
            }
    }
    // Without the requirement a release that is not validly signed still passes, and the
    // signature column says which ones were published unsigned or altered.
    const bool signedRequired = SignedRequired(c);
    int status = 0;
    QJsonArray results;
    QList<QStringList> table;
    for (const QString& program : programs) {
        ReleaseCheck check = VerifyRelease(c.session.data(), program);
        // Listed rows of another suite are not this suite's releases.
        if (all && !check.found)
            continue;
        // Only a release that passed every other check is demoted here, and its problem text
        // becomes the signature text. A release that already failed keeps its own problem.
        if (check.ok && signedRequired && !check.signatureOk) {
            check.ok = false;
            check.problem = check.signature;
        }
        if (!check.ok)
            status = 1;
        // In JSON the signature is null when it could not be read; otherwise it is the full
        // report. The table shows only the signature text.
        if (c.args.json)
            results.append(QJsonObject{
                {"program", program},
                {"version", check.labelled},
                {"holds", check.holds},
                {"ok", check.ok},
                {"problem", check.problem},
                {"signature", check.signatureRead ? QJsonValue(SignatureJson(check.signatureReport))
                                                  : QJsonValue(QJsonValue::Null)}});
        else
            table << QStringList{program,
                                 check.ok ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                                 check.ok ? check.labelled : check.problem, check.signature};
    }
    // Every program is checked and listed before the status is given, so one failure does not hide
    // the rest.
    if (c.args.json)
        PrintJson({{"command", "verify"}, {"ok", status == 0}, {"releases", results}});
    else
        PrintTable({QStringLiteral("PROGRAM"), QStringLiteral("RESULT"), QStringLiteral("DETAIL"),
                    QStringLiteral("SIGNATURE")},
                   table);
    return status;
}

// Compares the program files found under sExePath with the cloud's releases. Only opening the
// cloud or reading the release table can fail it: any difference found is reported, and the
// command still exits 0.
int RunStatus(CliContext& c) {
    QString error;
    if (!c.session.OpenCloud(error))
        return Failed(error);
    const QList<files::ProgramFileRow> programFiles = files::ScanProgramFiles(sExePath);
    QList<CloudRelease> releases;
    if (!ReadCloudReleases(c.session.data(), releases, &error))
        return Failed(LookupErrorText(QStringLiteral("vcSysProgRelease"), error));
    const QList<ProgramDrift> drift = CompareWithCloud(programFiles, releases);
    if (c.args.json) {
        QJsonArray list;
        for (const ProgramDrift& d : drift)
            list.append(QJsonObject{{"program", d.progName},
                                    {"state", DriftStateText(d.state)},
                                    {"file", d.fileDigits},
                                    {"cloud", d.cloudVersion}});
        PrintJson({{"command", "status"}, {"programs", list}});
        return 0;
    }
    QList<QStringList> table;
    for (const ProgramDrift& d : drift)
        table << QStringList{d.progName, DriftStateText(d.state), d.fileDigits, d.cloudVersion};
    PrintTable({QStringLiteral("PROGRAM"), QStringLiteral("STATE"), QStringLiteral("FILE"),
                QStringLiteral("CLOUD")},
               table);
    return 0;
}
