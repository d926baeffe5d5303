/*
 * Runs a program to its end through QProcess and sums up how it ended for a test. RunOnce starts
 * the child, feeds it its input, waits within the timeout, and kills it when time runs out. It
 * fills a ChildRun with both outputs, and with the exit code only when the child exited normally.
 * RunChild calls RunOnce a second time, once only, when the system refused to start the child at
 * all.
 */
#include "ChildProcess.h"

#include <QThread>

#include <cstdio>

namespace {

ChildRun RunOnce(const QString& program, const QStringList& args, const ChildOptions& options,
                 bool* refused) {
    QProcess p;
    p.setProcessEnvironment(options.environment);
    if (options.mergeChannels)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ChildRun r;
    *refused = !p.waitForStarted(options.timeoutMs) && p.error() == QProcess::FailedToStart;
    if (*refused) {
        r.why = program + QStringLiteral(" did not start: ") + p.errorString();
        return r;
    }
    if (!options.input.isEmpty())
        p.write(options.input);
    // Closed even with no input, so a child that reads standard input sees its end at once instead
    // of waiting on it.
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(options.timeoutMs);
    if (!ended) {
        r.why = program + QStringLiteral(" did not finish within %1 ms: ").arg(options.timeoutMs) +
                p.errorString();
        p.kill();
        // Gives the killed child up to 5 s to be reaped before its outputs are read.
        p.waitForFinished(5000);
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    if (ended && p.exitStatus() != QProcess::NormalExit)
        r.why = program + QStringLiteral(" crashed: ") + p.errorString();
    // A timed-out or crashed child leaves status at -1, so callers must check finished first.
    r.finished = ended && p.exitStatus() == QProcess::NormalExit;
    if (r.finished)
        r.status = p.exitCode();
    return r;
}

} // namespace

ChildRun RunChild(const QString& program, const QStringList& args, const ChildOptions& options) {
    bool refused = false;
    ChildRun r = RunOnce(program, args, options, &refused);
    if (refused) {
        std::fprintf(stderr, "%s; trying once more\n", qPrintable(r.why));
        // The refusal goes to standard error before the pause, so a retry that then passes still
        // leaves a trace in the log.
        QThread::msleep(500);
        r = RunOnce(program, args, options, &refused);
    }
    return r;
}
