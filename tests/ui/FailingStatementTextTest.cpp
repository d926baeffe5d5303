// CMNSQLError.TXT holds the last failing statement in the system's ANSI code page, which is
// Windows-1252 where the suite runs: typographic quotes, dashes and the euro sign keep their
// bytes instead of becoming "?".
#include "StoreBuilder.h"
#include "WindowFixture.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using FailingStatementText = WindowFixture;

// Builds an embedded store in a temporary folder and points the common-database globals at it, so
// that cmn_ExecSQL runs over a real connection and its failures are written out. sExePath is set
// to the folder with a trailing slash.
TEST_F(FailingStatementText, IsWrittenInWindows1252) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath(QStringLiteral("store"));
    ASSERT_NO_THROW(CreateEmbeddedStore(store));
    sExePath = dir.path() + QLatin1Char('/');
    sCommonHost = store;
    sCommonDBName = QStringLiteral("CorvaneCommon");
    sCommonConnector = QStringLiteral("SQLite");
    ASSERT_TRUE(cData->ConnectDB_Common());

    // Each case pairs a text with the exact bytes its failing statement must leave in the file.
    struct Case {
        const char* what;
        QString text;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {"Latin-1 letters", QStringLiteral("caf\u00e9 \u00fcber \u00ff"),
         "caf\xe9 \xfc"
         "ber \xff"},
        {"euro, quotes, dashes", QStringLiteral("\u20ac \u2018\u2019 \u201c\u201d \u2013\u2014"),
         "\x80 \x91\x92 \x93\x94 \x96\x97"},
        {"the rest of 0x80-0x9F",
         QStringLiteral("\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030"
                        "\u0160\u2039\u0152\u017d\u2022\u02dc\u2122\u0161"
                        "\u203a\u0153\u017e\u0178"),
         "\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x95\x98\x99\x9a\x9b\x9c\x9e\x9f"},
        {"unassigned bytes stand for their C1 controls",
         QStringLiteral("\u0081\u008d\u008f\u0090\u009d"), "\x81\x8d\x8f\x90\x9d"},
        {"other C1 controls", QStringLiteral("\u0080\u0085"), "??"},
        {"outside the code page, one ? per character", QStringLiteral("\u0101 \u4e2d \U0001F600"),
         "? ? ?"},
    };
    // Each case runs a statement against a table that does not exist and then reads the file back
    // whole. The file must hold only that statement plus CRLF, so each failure replaces the
    // previous content rather than adding to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement must fail; only a failure writes the file this test checks.
        EXPECT_FALSE(cData->cmn_ExecSQL(QStringLiteral("UPDATE NoSuchTable SET x = '") + c.text +
                                        QStringLiteral("'")));
        QFile file(FailingStatementFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "UPDATE NoSuchTable SET x = '" + c.bytes + "'\r\n");
    }
}

} // namespace
