#pragma once
// How the program files beside the tool stand against the cloud's releases, per program.
#include <QList>
#include <QString>

struct CloudRelease;
namespace files {
struct ProgramFileRow;
}

struct ProgramDrift {
    enum class State { Current, Differs, NotPublished, OnlyInCloud };
    QString progName; // the program name as the cloud names it (the file name without ".EXE")
    State state = State::Current;
    QString fileDigits;   // the file's version digits, empty when there is no file
    QString cloudVersion; // the cloud's Version, empty when nothing is published
};

// "current", "differs", "not published", "only in the cloud".
QString DriftStateText(ProgramDrift::State state);

// One entry per program, sorted by name without regard to case. Program names compare
// without regard to case, as the table compares them; when the cloud holds several rows of a
// program, the first listed counts.
QList<ProgramDrift> CompareWithCloud(const QList<files::ProgramFileRow>& programFiles,
                                     const QList<CloudRelease>& releases);
