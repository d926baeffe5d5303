// corupd-cli: pack, publish, verify and compare releases from a build pipeline, through the same
// operations as the window.
#include "CliArgs.h"
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliSession.h"

#include "AppError.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "NetworkWait.h"

#include <QCoreApplication>

namespace {

// The window's boxes become lines on standard error; a question is never asked of a pipeline.
class CliDialogs final : public Dialogs {
  public:
    void error(const QString&, const QString& text) override { PrintError(text); }
    void information(const QString&, const QString& text) override { PrintError(text); }
    bool question(const QString&, const QString&) override { return false; }
};

int Run(const CliArgs& args) {
    CliSession session;
    QString error;
    if (!session.Start(args.toolDir, error))
        return Failed(error);
    CliContext c{args, session};
    return args.run(c);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    installDialogs(std::make_unique<CliDialogs>());
    CliArgs args;
    QString error;
    if (!ParseCliArgs(QCoreApplication::arguments().mid(1), args, error)) {
        PrintError(error);
        std::fputs(qPrintable(CliUsage()), stderr);
        return 2;
    }
    if (args.info == CliArgs::Info::Help) {
        std::fputs(qPrintable(CliUsage()), stdout);
        return 0;
    }
    if (args.info == CliArgs::Info::Version) {
        std::fputs(qPrintable(CliVersionText() + QLatin1Char('\n')), stdout);
        return 0;
    }
    int status = 1;
    try {
        status = Run(args);
    } catch (const std::exception& e) {
        PrintError(ErrorText(e));
        status = 1;
    }
    ClearSharedState();
    // A call left behind on a server that stopped answering: the reason is out, and the
    // process ends without waiting on it.
    ExitIfWorkLeftBehind(status);
    return status;
}
