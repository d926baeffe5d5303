/*
 * Parses the tool's command line in two passes and fills a CliArgs. The first pass reads the
 * options that may come before a command and stops at the first word that is not one. The command
 * is then looked up in the table from Commands(). The second pass sorts the rest into value
 * options, flags and operands, using that command's shape, and finally checks the operand count.
 * TakeValue and IsOption make sure an option word is never taken as another option's value, so a
 * left-out value becomes an error rather than a swallowed option.
 */
#include "CliArgs.h"
#include "CliCommands.h"

#include "BuildVersion.h"
#include "DataSYS.h"

#include <QSet>

namespace {

// One row of the command table: the runner ParseCliArgs hands back in CliArgs::run, the allowed
// range of operands, and the options that command accepts after its name.
struct CommandShape {
    const char* name;
    int (*run)(CliContext&);
    int minOperands;    // -1: any number
    int maxOperands;    // -1: any number
    QStringList values; // options that take a value
    QStringList flags;  // options that take none
};

// Built once, on the first call. ParseCliArgs matches a command by exact, case-sensitive name
// against these rows. IsOption scans every row, so an option added to any command here is also
// refused as the value of every other option.
const QList<CommandShape>& Commands() {
    static const QList<CommandShape> commands{
        {"files", RunFiles, 0, 0, {}, {}},
        {"pack",
         RunPack,
         1,
         -1,
         {QStringLiteral("--version")},
         {QStringLiteral("--require-signed")}},
        {"archives", RunArchives, 0, 0, {}, {}},
        {"upload",
         RunUpload,
         1,
         -1,
         {QStringLiteral("--min-db-version"), QStringLiteral("--notes")},
         {QStringLiteral("--critical"), QStringLiteral("--require-signed")}},
        {"releases", RunReleases, 0, 0, {}, {}},
        {"download", RunDownload, 1, 1, {QStringLiteral("--as")}, {}},
        {"delete", RunDelete, 1, -1, {}, {QStringLiteral("--yes")}},
        {"verify", RunVerify, 0, -1, {}, {QStringLiteral("--require-signed")}},
        {"status", RunStatus, 0, 0, {}, {}},
    };
    return commands;
}

// The options before a command.
const QStringList kGlobalOptions{QStringLiteral("--help"), QStringLiteral("-h"),
                                 QStringLiteral("--version"), QStringLiteral("--json"),
                                 QStringLiteral("--tool-dir")};

// The check is across all commands, not just the current one. For example, upload's --notes
// followed by --as is refused, even though upload has no --as.
bool IsOption(const QString& text) {
    if (kGlobalOptions.contains(text))
        return true;
    for (const CommandShape& c : Commands())
        if (c.values.contains(text) || c.flags.contains(text))
            return true;
    return false;
}

// The value that follows an option which takes one. Any option of the tool there means the
// value was left out: taking it as the value would swallow the option unseen (a
// --require-signed read as version digits or as notes would pack or publish an unsigned
// program), so that is refused.
bool TakeValue(const QStringList& arguments, qsizetype& i, const QString& missing, QString& value,
               QString& error) {
    // i points at the option itself. For arguments ["--tool-dir"], i is 0 and 0 + 1 >= 1, so the
    // option is last on the line and has no value.
    if (i + 1 >= arguments.size()) {
        error = missing;
        return false;
    }
    const QString& next = arguments.at(i + 1);
    if (IsOption(next)) {
        error = QStringLiteral("%1, and %2 is an option").arg(missing, next);
        return false;
    }
    value = next;
    // Moves i onto the value, so the caller's own ++i then steps past it to the next argument.
    ++i;
    return true;
}

} // namespace

// The text shown for --help and -h, and after a usage error. It should be kept in step with the
// rows of Commands().
QString CliUsage() {
    return QStringLiteral(
        "usage: corupd-cli [--tool-dir DIR] [--json] COMMAND [ARGS]\n"
        "  files                                   the program files beside the tool\n"
        "  pack NAME... [--version DIGITS] [--require-signed]\n"
        "                                          one archive per program file\n"
        "  archives                                the archives in ZIPFiles\n"
        "  upload ARCHIVE... [--critical] [--min-db-version TEXT] [--notes TEXT]\n"
        "         [--require-signed]\n"
        "                                          publish archives to the cloud\n"
        "  releases                                what the cloud holds\n"
        "  download PROGRAM [--as ARCHIVE]         test download into Temp and Upgrades\n"
        "  delete PROGRAM... --yes                 remove programs from the cloud\n"
        "  verify [PROGRAM...] [--require-signed]  check that releases are what they claim\n"
        "  status                                  the folder against the cloud\n"
        "  --require-signed                        pack, upload, verify: a program whose\n"
        "                                          signature is not valid fails (so does\n"
        "                                          [Signatures] RequireSigned=1)\n"
        "  --help, -h                              this text\n"
        "  --version                               the tool's version\n");
}

QString CliVersionText() {
    return QStringLiteral("corupd-cli ") +
           VersionText(CORUPD_VERSION_MAJOR, CORUPD_VERSION_MINOR, CORUPD_VERSION_PATCH);
}

// args is only added to, never cleared, so the caller must pass a fresh CliArgs. On false, error
// holds the reason and args may be partly filled.
bool ParseCliArgs(const QStringList& arguments, CliArgs& args, QString& error) {
    qsizetype i = 0;
    bool versionAsked = false;
    // Options before the command.
    for (; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Help wins at once, before anything later on the line is checked. For example, "--help
        // bogus" returns true and never reports bogus.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            args.info = CliArgs::Info::Help;
            return true;
        } else if (a == QLatin1String("--version")) {
            // This does not return yet, so --json and --tool-dir after it are still read, and a
            // command after it can still be refused below.
            versionAsked = true;
        } else if (a == QLatin1String("--json")) {
            args.json = true;
        } else if (a == QLatin1String("--tool-dir")) {
            if (!TakeValue(arguments, i, QStringLiteral("--tool-dir needs a folder"), args.toolDir,
                           error))
                return false;
        } else if (a.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            // i is left on the command word.
            break;
        }
    }
    if (versionAsked) {
        // With the options before a command it asks for the tool's version. With a command
        // (or digits) on the line it is most likely pack's --version put before the command:
        // printing a version and ending with 0 would tell a pipeline that it packed.
        if (i < arguments.size()) {
            error = QStringLiteral("--version takes no command: alone, or with --tool-dir and "
                                   "--json, it prints the tool's version; to pack with given "
                                   "version digits, put it after the command: pack NAME... "
                                   "--version DIGITS");
            return false;
        }
        args.info = CliArgs::Info::Version;
        return true;
    }
    if (i >= arguments.size()) {
        error = QStringLiteral("no command given");
        return false;
    }
    // i++ moves past the command, so the second pass starts at its first argument.
    args.command = arguments.at(i++);
    const CommandShape* shape = nullptr;
    for (const CommandShape& c : Commands())
        if (args.command == QLatin1String(c.name))
            shape = &c;
    if (!shape) {
        error = QStringLiteral("unknown command %1").arg(args.command);
        return false;
    }
    args.run = shape->run;
    // After the command, --json is still accepted, but --tool-dir and --version are not, unless
    // this command lists them. For example, "files --tool-dir X" fails with "files takes no option
    // --tool-dir".
    for (; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            args.info = CliArgs::Info::Help;
            return true;
        } else if (a == QLatin1String("--json")) {
            args.json = true;
        } else if (shape->values.contains(a)) {
            QString value;
            if (!TakeValue(arguments, i, QStringLiteral("%1 needs a value").arg(a), value, error))
                return false;
            // A repeated value option keeps only its last value, because insert replaces the
            // earlier one. A repeated flag is added twice to args.flags.
            args.values.insert(a, value);
        } else if (shape->flags.contains(a)) {
            args.flags << a;
        } else if (a.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("%1 takes no option %2").arg(args.command, a);
            return false;
        } else {
            args.operands << a;
        }
    }
    // The operand count is checked only after every option is read, so options and names may be
    // mixed in any order.
    const int n = static_cast<int>(args.operands.size());
    if (n < shape->minOperands || (shape->maxOperands >= 0 && n > shape->maxOperands)) {
        // For example, "download a b" gives n = 2, which is above the maximum of 1, so the error
        // is "download needs one name". A download with no name gets the same text. With an open
        // maximum (-1) the text is "needs at least one name"; verify's minimum of 0 means it never
        // fails here.
        error = shape->maxOperands == 0
                    ? QStringLiteral("%1 takes no names").arg(args.command)
                    : QStringLiteral("%1 needs %2")
                          .arg(args.command, shape->maxOperands == 1
                                                 ? QStringLiteral("one name")
                                                 : QStringLiteral("at least one name"));
        return false;
    }
    return true;
}
