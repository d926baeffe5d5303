#pragma once
// The command line: corupd-cli [--tool-dir DIR] [--json] COMMAND [ARGS]
#include <QMap>
#include <QString>
#include <QStringList>

struct CliContext;

struct CliArgs {
    // --help/-h or --version: print the usage or the tool's version and run no command.
    enum class Info { None, Help, Version };
    Info info = Info::None;
    QString toolDir; // empty: the folder of the running program
    bool json = false;
    QString command;
    int (*run)(CliContext&) = nullptr; // the command's runner
    QStringList operands;              // the names after the command
    QMap<QString, QString> values;     // --version DIGITS, --as ARCHIVE, ...
    QStringList flags;                 // --critical, --yes
};

// Parses the arguments (without the program's name). False with the usage error's text.
bool ParseCliArgs(const QStringList& arguments, CliArgs& args, QString& error);

// The usage text.
QString CliUsage();
// "corupd-cli 1.00.0"
QString CliVersionText();
