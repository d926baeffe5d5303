// The commands on the folder beside the tool: the program files, packing, the archives.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliSession.h"
#include "CliSignature.h"

#include "DataSYS.h"
#include "PathUtil.h"
#include "ProgramFileList.h"
#include "ZipFileList.h"
#include "ZipNames.h"
#include "ZipPackaging.h"
#include "pe/PeVersion.h"
#include "platform/DirSearch.h"
#include "platform/PlatformError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

int Failed(const QString& error) {
    if (!error.isEmpty())
        PrintError(error);
    return 1;
}

void ReportItem(const QString& failure, int& status) {
    if (failure.isEmpty())
        return;
    status = 1;
    PrintError(failure);
}

int RunFiles(CliContext& c) {
    QString error;
    if (!c.session.OpenCommon(error))
        return Failed(error);
    const QList<files::ProgramFileRow> rows = files::ScanProgramFiles(sExePath);
    QList<pe::SignatureReport> signatures;
    for (const files::ProgramFileRow& r : rows)
        signatures << files::ProgramSignature(sExePath + r.name);
    if (c.args.json) {
        QJsonArray list;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const files::ProgramFileRow& r = rows[i];
            list.append(QJsonObject{{"name", r.name},
                                    {"modified", r.dateText},
                                    {"version", r.version},
                                    {"size", r.sizeBytes},
                                    {"description", r.description},
                                    {"signature", SignatureJson(signatures[i])}});
        }
        PrintJson({{"command", "files"}, {"folder", sExePath}, {"files", list}});
        return 0;
    }
    QList<QStringList> table;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const files::ProgramFileRow& r = rows[i];
        table << QStringList{r.name,        r.dateText,
                             r.version,     QString::number(r.sizeBytes),
                             r.description, files::SignatureText(signatures[i])};
    }
    PrintTable({QStringLiteral("NAME"), QStringLiteral("MODIFIED"), QStringLiteral("VERSION"),
                QStringLiteral("SIZE"), QStringLiteral("DESCRIPTION"), QStringLiteral("SIGNATURE")},
               table);
    return 0;
}

int RunPack(CliContext& c) {
    const QString zipFolder = c.session.zipFolder();
    if (!QFileInfo(zipFolder).isDir())
        return Failed(QStringLiteral("the archive folder %1 does not exist")
                          .arg(QDir::toNativeSeparators(zipFolder)));
    // Each name must be a program file beside the tool, checked before anything is packed.
    for (const QString& name : c.args.operands) {
        if (!files::IsProgramFileName(name) || !QFileInfo(sExePath + name).isFile())
            return Failed(QStringLiteral("%1 is not a program file beside the tool").arg(name));
    }
    // Every program is checked before the first refusal is told, so one run names them all,
    // and before anything is packed.
    c.session.ReadConfig();
    if (SignedRequired(c)) {
        QList<files::NamedSignature> programs;
        for (const QString& name : c.args.operands)
            programs << files::NamedSignature{name, files::ProgramSignature(sExePath + name)};
        if (RefuseUnsigned(c, programs))
            return 1;
    }
    // The version of the first name names every archive, as the first ticked row does. A
    // version that cannot be read would name them "000", which a pipeline would then publish.
    QString digits = c.args.values.value(QStringLiteral("--version"));
    if (!c.args.values.contains(QStringLiteral("--version"))) {
        const QString first = c.args.operands.first();
        const pe::PeVersionResult r = pe::ReadPeVersionFile(ToFsPath(sExePath + first));
        if (!r.version)
            return Failed(QStringLiteral("cannot read the version of %1 (%2): nothing was packed; "
                                         "name the version's digits with --version")
                              .arg(first, QString::fromStdString(r.error)));
        digits = files::VersionDigits(
            VersionText(r.version->major, r.version->minor, r.version->release));
    }
    QJsonArray packed;
    for (const QString& name : c.args.operands) {
        const QString archive = zipFolder + files::ArchiveName(name, digits);
        try {
            files::ArchivePacker packer(archive);
            // What decides is the program as packed: the file may have been replaced since
            // the look above. A refused one leaves no archive and ends the run; those packed
            // before it stay, and --json names them beside it.
            if (SignedRequired(c))
                packer.RequireValidSignature();
            packer.AddFile(sExePath + name);
            packer.Close();
        } catch (const files::SignatureRefused& e) {
            RefuseUnsigned(c, {e.program()}, {{"version", digits}, {"archives", packed}});
            return 1;
        } catch (const platform::PlatformError& e) {
            return Failed(QString::fromUtf8(e.what()));
        }
        const QString path = QDir::toNativeSeparators(archive);
        if (c.args.json)
            packed.append(QJsonObject{{"program", name}, {"archive", path}});
        else
            PrintLine(path);
    }
    if (c.args.json)
        PrintJson({{"command", "pack"}, {"version", digits}, {"archives", packed}});
    return 0;
}

int RunArchives(CliContext& c) {
    QString error;
    if (!c.session.OpenCommon(error))
        return Failed(error);
    const QList<files::ZipFileRow> rows = files::ScanZipFiles(c.session.zipFolder());
    if (c.args.json) {
        QJsonArray list;
        for (const files::ZipFileRow& r : rows)
            list.append(QJsonObject{{"name", r.name},
                                    {"size", r.sizeBytes},
                                    {"program", r.programName},
                                    {"version", r.version},
                                    {"description", r.description}});
        PrintJson({{"command", "archives"}, {"archives", list}});
        return 0;
    }
    QList<QStringList> table;
    for (const files::ZipFileRow& r : rows)
        table << QStringList{r.name, QString::number(r.sizeBytes), r.programName, r.version,
                             r.description};
    PrintTable({QStringLiteral("NAME"), QStringLiteral("SIZE"), QStringLiteral("PROGRAM"),
                QStringLiteral("VERSION"), QStringLiteral("DESCRIPTION")},
               table);
    return 0;
}
