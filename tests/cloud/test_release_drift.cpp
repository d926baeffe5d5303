// How the folder's program files stand against the cloud's releases.
#include "CloudReleases.h"
#include "ProgramFileList.h"
#include "QStringPrinter.h"
#include "ReleaseDrift.h"

#include <gtest/gtest.h>

namespace {

// Builds a file row with only its name and version set, each read as Latin-1; all other fields
// keep their defaults.
files::ProgramFileRow file(const char* name, const char* version) {
    files::ProgramFileRow r;
    r.name = QString::fromLatin1(name);
    r.version = QString::fromLatin1(version);
    return r;
}

// Builds a cloud release with only its program name and version set; the version is given already
// as bare digits, the form a file's dotted version is compared in.
CloudRelease release(const char* prog, const char* version) {
    CloudRelease r;
    r.progName = QString::fromLatin1(prog);
    r.version = QString::fromLatin1(version);
    return r;
}

// The result comes sorted by name without regard to case, one entry per program from either side.
// A file's dotted version is reported as its digits, so "10.05.12" becomes "100512". The program
// keeps the file's spelling, as "corpos" shows.
TEST(ReleaseDrift, EachProgramOnceWithItsState) {
    const QList<ProgramDrift> drift = CompareWithCloud(
        {file("CORPAY.EXE", "5.02.3"), file("CORTAX.EXE", "4.10.1"), file("corpos.exe", "1.00.0"),
         file("CORSTOCK.EXE", "10.05.12")},
        {release("CORPAY", "5023"), release("CORPOS", "1000"), release("CORTAX", "4100"),
         release("CORTAX", "4101"), release("CORAUDIT", "200")});
    struct Expected {
        const char* prog;
        ProgramDrift::State state;
        const char* file;
        const char* cloud;
    };
    const QList<Expected> expected{
        // The cloud's program without a file beside the tool.
        {"CORAUDIT", ProgramDrift::State::OnlyInCloud, "", "200"},
        {"CORPAY", ProgramDrift::State::Current, "5023", "5023"},
        // Names compare without regard to case, as the table compares them.
        {"corpos", ProgramDrift::State::Current, "1000", "1000"},
        {"CORSTOCK", ProgramDrift::State::NotPublished, "100512", ""},
        // Several rows of one program: the first listed counts.
        {"CORTAX", ProgramDrift::State::Differs, "4101", "4100"},
    };
    // Checked first and fatally, so the loop below never indexes past either list.
    ASSERT_EQ(drift.size(), expected.size());
    for (qsizetype i = 0; i < drift.size(); ++i) {
        EXPECT_EQ(drift[i].progName, QString::fromLatin1(expected[i].prog)) << i;
        // Each failure is tagged with the program, so a mismatch names the row it came from.
        EXPECT_EQ(drift[i].state, expected[i].state) << expected[i].prog;
        EXPECT_EQ(drift[i].fileDigits, QString::fromLatin1(expected[i].file)) << expected[i].prog;
        EXPECT_EQ(drift[i].cloudVersion, QString::fromLatin1(expected[i].cloud))
            << expected[i].prog;
    }
    // The state texts are checked here only for the two states with no version on one side.
    EXPECT_EQ(DriftStateText(ProgramDrift::State::OnlyInCloud),
              QStringLiteral("only in the cloud"));
    EXPECT_EQ(DriftStateText(ProgramDrift::State::NotPublished), QStringLiteral("not published"));
}

} // namespace
