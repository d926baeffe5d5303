#pragma once
// The commands of corupd-cli. Each returns the exit status: 0 done, 1 the operation failed
// (for a command over several items: any of them).
#include "CliArgs.h"

class CliSession;

struct CliContext {
    const CliArgs& args;
    CliSession& session;
};

int RunFiles(CliContext& c);
int RunPack(CliContext& c);
int RunArchives(CliContext& c);
int RunUpload(CliContext& c);
int RunReleases(CliContext& c);
int RunDownload(CliContext& c);
int RunDelete(CliContext& c);
int RunVerify(CliContext& c);
int RunStatus(CliContext& c);

// Prints a set-up error (when not already said) and gives the failure status.
int Failed(const QString& error);
// One item of a command over several: its failure, if any, goes to standard error and makes
// the whole command's status 1.
void ReportItem(const QString& failure, int& status);
