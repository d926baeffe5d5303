#pragma once
// Runs one of our programs (or a host tool) to its end, as the tests that drive whole processes
// need it: exit status, both outputs, and when it did not run to its end, why.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ChildRun {
    bool finished = false; // ran to its end on its own (not started, timed out or crashed: false)
    int status = -1;       // its exit code when it finished normally
    QByteArray out, err;   // err is empty with merged channels: out has both
    QString why;           // when not finished: what QProcess said, for the failure message
};

struct ChildOptions {
    int timeoutMs = 60000;
    bool mergeChannels = false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QByteArray input; // written to its standard input, which is then closed
};

// A start the system refuses is tried once more after a moment, and says so on standard error:
// once, in a CI run under Wine, a child was given up on 14 ms after it was asked for, with no
// word of why, which no program under test can cause. Every other failure is the caller's to
// report, with `why` saying what QProcess saw.
ChildRun RunChild(const QString& program, const QStringList& args,
                  const ChildOptions& options = {});
inline ChildRun RunChild(const QString& program, const QStringList& args, int timeoutMs) {
    ChildOptions options;
    options.timeoutMs = timeoutMs;
    return RunChild(program, args, options);
}
