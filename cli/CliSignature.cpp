/*
 * Turns signature reports into JSON for --json output, and decides and reports whether programs
 * are refused. SignatureJson lifts the outer signature's details to the top level and also lists
 * every signature. SignedRequired combines the workstation setting with the command-line flag.
 * RefuseUnsigned prints one error line for each refusal that files::RefusedPrograms gives and,
 * with --json, prints one document. That document names each program whose state is not accepted
 * and keeps the caller's own fields beside them.
 */
#include "CliSignature.h"
#include "CliCommands.h"
#include "CliOutput.h"

#include "DataSYS.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// An absent time becomes JSON null; otherwise it becomes ISO 8601 in UTC, so 0 gives
// "1970-01-01T00:00:00Z".
QJsonValue Utc(const std::optional<std::int64_t>& seconds) {
    if (!seconds)
        return QJsonValue::Null;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).toString(Qt::ISODate);
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

QJsonObject DetailsJson(const pe::SignatureDetails& d) {
    return QJsonObject{{"state", pe::SignatureStateText(d.state)},
                       {"signer", Text(d.signer)},
                       {"issuer", Text(d.issuer)},
                       {"signingTime", Utc(d.signingTime)},
                       {"timestamp", Text(d.timestamp)},
                       {"digestAlgorithm", Text(d.digestAlgorithm)},
                       {"reason", Text(d.reason)}};
}

} // namespace

QJsonObject SignatureJson(const pe::SignatureReport& report) {
    // An unsigned or unreadable file has no signature to describe: the outer fields stay empty
    // rather than missing, so a pipeline reads the same keys for every file.
    const pe::SignatureDetails outer =
        report.signatures.empty() ? pe::SignatureDetails{} : report.signatures.front();
    QJsonArray all;
    for (const pe::SignatureDetails& d : report.signatures)
        all.append(DetailsJson(d));
    return QJsonObject{{"state", pe::SignatureStateText(report.state)},
                       {"ok", pe::SignatureAccepted(report.state)},
                       {"signer", Text(outer.signer)},
                       {"issuer", Text(outer.issuer)},
                       {"signingTime", Utc(outer.signingTime)},
                       {"reason", Text(report.reason)},
                       {"digestAlgorithm", Text(outer.digestAlgorithm)},
                       {"signatures", all}};
}

bool SignedRequired(const CliContext& c) {
    // Either source is enough to require signatures, so the flag can add the requirement but never
    // lift a configured one.
    return sRequireSigned || c.args.flags.contains(QStringLiteral("--require-signed"));
}

bool RefuseUnsigned(const CliContext& c, const QList<files::NamedSignature>& programs,
                    const QJsonObject& alongside) {
    const QStringList lines = files::RefusedPrograms(programs);
    // No refusal lines means nothing is printed and the caller goes on.
    if (lines.isEmpty())
        return false;
    for (const QString& line : lines)
        PrintError(line);
    if (c.args.json) {
        QJsonArray refused;
        for (const files::NamedSignature& p : programs)
            if (!pe::SignatureAccepted(p.report.state))
                refused.append(
                    QJsonObject{{"program", p.name}, {"signature", SignatureJson(p.report)}});
        // The caller's keys are kept, but "command" and "refused" overwrite any keys of the same
        // name; pack, for instance, passes "version" and "archives".
        QJsonObject document = alongside;
        document.insert(QStringLiteral("command"), c.args.command);
        document.insert(QStringLiteral("refused"), refused);
        PrintJson(document);
    }
    return true;
}
