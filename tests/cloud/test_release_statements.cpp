// The statements of one archive's upload, as the SQL Server side receives them, and the unit
// they form.
#include "QStringPrinter.h"
#include "ReleaseUpload.h"
#include "SqlDialect.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A clock that gives "<prefix>1", "<prefix>2", ... so each reading shows where it went.
TextClock countingClock(const QString& prefix) {
    auto n = std::make_shared<int>(0);
    return [prefix, n] { return prefix + QString::number(++*n); };
}

ReleaseRecord sampleRecord() {
    UploadRow row;
    row.fileName = QStringLiteral("CORPAY_5023.ZIP");
    row.progName = QStringLiteral("CORPAY");
    row.version = QStringLiteral("5023");
    row.critical = true;
    row.minDBVersion = QStringLiteral(" 7.1 "); // typed with blanks: kept as typed
    row.notes = QStringLiteral("Bob's fix, 'quoted'");
    return MakeReleaseRecord(row, QStringLiteral("Payroll"));
}

TEST(ReleaseStatements, SqlServerUnitIsRemovalReleaseAndBlob) {
    const QList<TcData::Statement> unit = ReleaseUnit(
        SqlServerDialect(), sampleRecord(), QStringLiteral("/z/CORPAY_5023.ZIP"), true,
        countingClock(QStringLiteral("2024/05/0")), countingClock(QStringLiteral("13:45:0")));
    ASSERT_EQ(unit.size(), 3);

    EXPECT_EQ(unit[0].text,
              QStringLiteral("DELETE FROM vcSysProgRelease  WHERE [ProgName] = 'CORPAY'"));
    EXPECT_TRUE(unit[0].bindings.isEmpty());
    EXPECT_FALSE(unit[0].archive);

    // Free text goes as Unicode literals, so no character is lost on its way into the table;
    // keys and flags stay plain.
    const QString release = QStringLiteral(
        "IF EXISTS ( "
        "SELECT [RecID] FROM [vcSysProgRelease] WITH (NOLOCK) "
        " WHERE [Suite] = 'CORVANE'"
        " AND [ProgName] = 'CORPAY'"
        " AND [Version] = '5023'"
        " ) "
        "UPDATE [vcSysProgRelease] SET "
        "[Description] = N'Payroll',"
        "[Critical] = 'Y',"
        "[MinDBVersion] = N' 7.1 ',"
        "[Notes] = N'Bob''s fix, ''quoted''',"
        "[UploadDate] = '2024/05/01',"
        "[UploadTime] = '13:45:01'"
        " WHERE [Suite] = 'CORVANE'"
        " AND [ProgName] = 'CORPAY'"
        " AND [Version] = '5023'"
        " ELSE "
        "INSERT INTO [vcSysProgRelease] ( "
        "[Suite], [ProgName], [Description], [Version], [Critical], "
        "[MinDBVersion], [Notes], [UploadDate], [UploadTime]  "
        " ) VALUES ( "
        "'CORVANE','CORPAY',N'Payroll','5023','Y',N' 7.1 ',N'Bob''s fix, ''quoted''',"
        "'2024/05/02','13:45:02')");
    EXPECT_EQ(unit[1].text, release);
    EXPECT_TRUE(unit[1].bindings.isEmpty());
    EXPECT_FALSE(unit[1].archive);

    const QString blob = QStringLiteral("UPDATE vcSysProgRelease SET  [RARFile] = :imgBlob"
                                        " WHERE [Suite] = 'CORVANE' AND [ProgName] = 'CORPAY'"
                                        " AND [Version] = '5023'");
    EXPECT_EQ(unit[2].text, blob);
    // The blob statement takes the archive from its file, never from memory.
    EXPECT_TRUE(unit[2].bindings.isEmpty());
    ASSERT_TRUE(unit[2].archive);
    EXPECT_EQ(unit[2].archive->statement, blob);
    EXPECT_EQ(unit[2].archive->placeholder, QStringLiteral(":imgBlob"));
    EXPECT_EQ(unit[2].archive->file, QStringLiteral("/z/CORPAY_5023.ZIP"));
    EXPECT_EQ(unit[2].archive->progName, QStringLiteral("CORPAY"));
    EXPECT_EQ(unit[2].archive->version, QStringLiteral("5023"));
    EXPECT_EQ(ReleaseCondition(QStringLiteral("CORPAY"), QStringLiteral("5023")),
              blob.mid(blob.indexOf(QStringLiteral(" WHERE "))));
}

TEST(ReleaseStatements, UnitWithoutRemovalAndOnTheEmbeddedStore) {
    const QString path = QStringLiteral("/z/CORPAY_5023.ZIP");
    const auto clock = [] { return QStringLiteral("t"); };
    const QList<TcData::Statement> alone =
        ReleaseUnit(SqlServerDialect(), sampleRecord(), path, false, clock, clock);
    ASSERT_EQ(alone.size(), 2);
    EXPECT_TRUE(alone[0].text.startsWith(QStringLiteral("IF EXISTS ( ")));

    // The embedded store: the removal first and the blob statement last, whatever the number
    // of release statements between them; its free text in plain literals.
    const QList<TcData::Statement> embedded =
        ReleaseUnit(EmbeddedDialect(), sampleRecord(), path, true, clock, clock);
    ASSERT_GE(embedded.size(), 3);
    EXPECT_EQ(embedded.front().text, SqlServerDialect().RemovalStatement(QStringLiteral("CORPAY")));
    EXPECT_TRUE(embedded.back().text.contains(QStringLiteral(":imgBlob")));
    ASSERT_TRUE(embedded.back().archive);
    for (qsizetype i = 0; i + 1 < embedded.size(); ++i) {
        EXPECT_FALSE(embedded[i].archive) << i;
        EXPECT_FALSE(embedded[i].text.contains(QStringLiteral("N'"))) << i;
    }
}

TEST(ReleaseStatements, CriticalFlagAndArchivePath) {
    UploadRow row;
    row.critical = false;
    EXPECT_EQ(MakeReleaseRecord(row, {}).critical, QStringLiteral("N"));
    row.critical = true;
    EXPECT_EQ(MakeReleaseRecord(row, {}).critical, QStringLiteral("Y"));
    // Blanks and control characters around the whole path go; those inside stay.
    EXPECT_EQ(ArchivePath(QStringLiteral("/z/"), QStringLiteral("A B.ZIP \t")),
              QStringLiteral("/z/A B.ZIP"));
}

} // namespace
