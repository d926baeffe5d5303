// The shared text utilities: padding, date and time texts, cursor modes, grid reset and the
// program version text.
#include "BuildVersion.h"
#include "DataSYS.h"
#include "ScriptedDialogs.h"
#include "StringGrid.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QTime>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The prepared PE files' folder, ending in a slash so that a bare file name can be appended to it
// directly.
const QString kPeFixtures = QStringLiteral(CORUPD_TEST_FIXTURES "/pe/");

// The override cursor's shape, or the plain arrow when there is none.
Qt::CursorShape CursorShape() {
    // overrideCursor() gives null when no override is set, so falling back to the arrow lets every
    // step compare a shape, e.g. ArrowCursor after "RESET".
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

} // namespace

// The cases show that PadLeft only adds fill characters on the left up to the width: "7" at width
// 2 becomes "07", while "123" at width 2 stays whole, and a zero or negative width adds nothing.
TEST(TextUtils, PadLeftNeverCuts) {
    struct Case {
        QString text;
        QChar ch;
        int width;
        QString expected;
    } cases[] = {
        {"7", '0', 2, "07"},     {"123", '0', 2, "123"}, {"", '0', 2, "00"},
        {"ab", ' ', 5, "   ab"}, {"ab", '0', 0, "ab"},   {"ab", '0', -3, "ab"},
    };
    // The text is streamed so that a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(PadLeft(c.text, c.ch, c.width), c.expected) << c.text.toStdString();
}

// The cases cross month, year and leap-day ends: 2024/02/28 plus 1 gives 2024/02/29, but
// 2023/02/28 plus 1 gives 2023/03/01.
TEST(TextUtils, DateTextAddsDaysAcrossMonthAndYearEnds) {
    struct Case {
        QDate today;
        int days;
        const char* expected;
    } cases[] = {
        {{2024, 3, 5}, 0, "2024/03/05"},   {{2025, 1, 1}, -1, "2024/12/31"},
        {{2024, 12, 31}, 1, "2025/01/01"}, {{2024, 2, 28}, 1, "2024/02/29"},
        {{2023, 2, 28}, 1, "2023/03/01"},  {{2024, 3, 5}, -365, "2023/03/06"},
        {{999, 1, 9}, 0, "999/01/09"}, // the year without leading zeros
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTextFor(c.today, c.days), c.expected) << c.expected;
    // Ties the form without a date to today's date.
    EXPECT_EQ(DateText(0), DateTextFor(QDate::currentDate(), 0));
}

// The milliseconds are dropped, not rounded: 23:59:59.999 stays "23:59:59" instead of becoming
// midnight.
TEST(TextUtils, TimeTextIs24HourAndDropsFractions) {
    struct Case {
        QTime time;
        const char* expected;
    } cases[] = {
        {{9, 5, 3, 999}, "09:05:03"},
        {{23, 59, 59, 999}, "23:59:59"},
        {{0, 0, 0}, "00:00:00"},
        {{13, 7, 0}, "13:07:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeTextFor(c.time), c.expected);
    // Eight characters are the two digits of hours, minutes and seconds plus two colons.
    EXPECT_EQ(TimeText().size(), 8);
}

// The steps run in order, and each checks the shape left after it. So an unknown mode ("WAIT", "",
// "SQL ") must keep the shape set by the step before, while known names match in any case: "busy"
// and "BUSY" both give WaitCursor.
TEST(TextUtils, SetCursorModeByNameInAnyCase) {
    struct Step {
        const char* mode;
        Qt::CursorShape after;
    } steps[] = {
        {"busy", Qt::WaitCursor},         {"WAIT", Qt::WaitCursor}, // unknown: unchanged
        {"Hand", Qt::PointingHandCursor}, {"", Qt::PointingHandCursor}, {"sQl", Qt::BusyCursor},
        {"SQL ", Qt::BusyCursor}, // no trimming either
        {"reset", Qt::ArrowCursor},       {"BUSY", Qt::WaitCursor},     {"RESET", Qt::ArrowCursor},
    };
    for (const Step& s : steps) {
        SetCursorMode(QString::fromLatin1(s.mode));
        EXPECT_EQ(CursorShape(), s.after) << "after \"" << s.mode << '"';
    }
    // Shows that RESET removes the override instead of setting an arrow one.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr); // RESET leaves no override behind
}

// A zero-delay timer fires only while events are processed. So `ran` being true right after the
// call shows that SetCursorMode processes pending events before it returns, for a known mode, an
// unknown one and RESET alike.
TEST(TextUtils, SetCursorModeLetsPendingEventsRunForEveryMode) {
    for (const char* mode : {"BUSY", "WAIT", "RESET"}) {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        SetCursorMode(QString::fromLatin1(mode));
        EXPECT_TRUE(ran) << mode;
    }
}

// Eleven filled rows of eight columns, each with a check box in column 0 and a red colour. After
// the reset only row 0 is kept as the header, and row 1 is left empty.
TEST(TextUtils, ResetGridLeavesTheHeaderAndOneBlankRow) {
    StringGrid grid(8);
    grid.SetRowCount(11);
    for (int row = 0; row < 11; ++row) {
        for (int col = 0; col < 8; ++col)
            grid.SetCell(col, row, QStringLiteral("r%1c%2").arg(row).arg(col));
        grid.AddCheckBox(0, row, true);
        grid.SetRowColor(row, Qt::red);
    }
    ResetGrid(grid);
    ASSERT_EQ(grid.RowCount(), 2);
    for (int col = 0; col < 8; ++col) {
        EXPECT_EQ(grid.Cell(col, 1), QString()) << col;
        EXPECT_EQ(grid.Cell(col, 0), QStringLiteral("r0c%1").arg(col)); // header kept
    }
    EXPECT_FALSE(grid.HasCheckBox(0, 1));
    // Row 1 is back to the palette's Base colour, so the red set above does not survive the reset.
    EXPECT_EQ(grid.RowColor(1), QGuiApplication::palette().color(QPalette::Base));
}

// The expectations show the text as major, minor padded to two digits, then the third field, with
// the fourth dropped. A minor of 123 stays "123", since the padding never cuts.
TEST(TextUtils, GetProgramVersionOfPeFiles) {
    ScopedScriptedDialogs boxes;
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"v1_0_0_0.exe", "1.00.0"},
        {"v3_5_12_7_de.exe", "3.05.12"},
        {"v10_123_4_0.exe", "10.123.4"},
        {"v5_2_3_4_pe32.exe", "5.02.3"},
        {"v65535_max.exe", "65535.65535.65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetProgramVersion(kPeFixtures + c.file), c.expected) << c.file;
    // ScopedScriptedDialogs records message boxes instead of showing them, so an empty list means
    // success showed none.
    EXPECT_TRUE(boxes->boxes.isEmpty());
}

// Every failing argument returns "0.0.0" and raises exactly one error box. The box quotes the
// argument as given: a bare "CORMISSING.EXE" is not expanded into a path.
TEST(TextUtils, GetProgramVersionFailureShowsTheArgumentAsPassed) {
    const QString self = QCoreApplication::applicationDirPath();
    for (const QString& arg :
         {kPeFixtures + "noversion.exe", kPeFixtures + "nofixed.exe", kPeFixtures + "expected.tsv",
          QStringLiteral("CORMISSING.EXE"), self /* a folder */}) {
        // Made inside the loop so that each argument's box count starts from zero.
        ScopedScriptedDialogs boxes;
        EXPECT_EQ(GetProgramVersion(arg), QStringLiteral("0.0.0")) << arg.toStdString();
        ASSERT_EQ(boxes->boxes.size(), 1) << arg.toStdString();
        EXPECT_EQ(boxes->boxes[0].kind, QStringLiteral("error"));
        EXPECT_EQ(boxes->boxes[0].caption, QStringLiteral("CORVANE : Program Version Control"));
        EXPECT_EQ(boxes->boxes[0].text, QStringLiteral("Get Program Version FAILED : ") + arg);
    }
}

TEST(TextUtils, GetProgramVersionOfTheRunningProgramIsTheBuildVersion) {
    ScopedScriptedDialogs boxes;
    // Built in the same form as GetProgramVersion's text, with the minor padded to two digits by
    // PadLeft.
    const QString build = QStringLiteral("%1.%2.%3")
                              .arg(CORUPD_VERSION_MAJOR)
                              .arg(PadLeft(QString::number(CORUPD_VERSION_MINOR), '0', 2))
                              .arg(CORUPD_VERSION_PATCH);
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_EQ(GetProgramVersion(self), build);
    // A bare name is looked for beside the running program first.
    EXPECT_EQ(GetProgramVersion(QFileInfo(self).fileName()), build);
    EXPECT_TRUE(boxes->boxes.isEmpty());
}
