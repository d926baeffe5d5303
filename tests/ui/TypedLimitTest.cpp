// The length limits of the text fields hold what a person types, pastes or drops; texts the
// tool puts in arrive whole: the cloud settings (the cloud connection is built from the
// fields' texts) and the file name the ticks give.
#include "EmbeddedStore.h"
#include "StoreBuilder.h"
#include "StringGrid.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>

namespace {

using TypedLimit = WindowFixture;

TEST_F(TypedLimit, TypingAndPastingStopAtTheLimitWherePartOfAnInsertionFits) {
    showWithoutStartup();
    TfrmMAIN000& w = *window;
    struct Case {
        const char* what;
        QString start;
        int cursor;
        QString typed;  // typed key by key
        QString pasted; // then pasted at the cursor
        QString expected;
    };
    const QList<Case> cases{
        {"typing stops at 15", "", 0, "abcdefghijklmnopqr", "", "ABCDEFGHIJKLMNO"},
        {"a paste is cut to what fits", "CORMAIN", 7, "", "_pay_and_more_text", "CORMAIN_PAY_AND"},
        {"a paste in the middle keeps the end", "ABCDEFGHIJ", 2, "", "1234567890",
         "AB12345CDEFGHIJ"},
        {"no room, nothing inserted", "ABCDEFGHIJKLMNO", 3, "x", "yz", "ABCDEFGHIJKLMNO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* e = w.edZIPSuffix;
        e->setText(c.start);
        e->setFocus();
        e->setCursorPosition(c.cursor);
        QTest::keyClicks(e, c.typed);
        if (!c.pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(c.pasted);
            e->paste();
        }
        EXPECT_EQ(e->text(), c.expected);
    }
    // Deleting from a text longer than the limit is allowed; lengthening it is not.
    QLineEdit* e = w.edZIPSuffix;
    e->setText(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    e->setFocus();
    e->end(false);
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("ABCDEFGHIJKLMNOPQRS"));
    QTest::keyClicks(e, "u");
    EXPECT_EQ(e->text(), QStringLiteral("ABCDEFGHIJKLMNOPQRS"));
}

TEST_F(TypedLimit, TheTickHandlersFileNameArrivesWhole) {
    showWithoutStartup();
    TfrmMAIN000& w = *window;
    StringGrid& grid = *w.grdFilesModel;
    grid.SetCell(1, 1, QStringLiteral("CORPAYROLLEXPORTWIZARD.EXE"));
    grid.SetCell(3, 1, QStringLiteral("5.02.3"));
    grid.AddCheckBox(0, 1, false);
    grid.SetChecked(0, 1, true);
    w.grdFilesCheckBoxClick(0, 1, true);
    EXPECT_EQ(w.edZIPSuffix->text(), QStringLiteral("PAYROLLEXPORTWIZARD")); // 19 characters
    EXPECT_EQ(w.edZIPVersion->text(), QStringLiteral("5023"));
}

TEST_F(TypedLimit, CloudSettingsLongerThanTheFieldsReachTheCloudConnection) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath(QStringLiteral("store"));
    ASSERT_NO_THROW(CreateEmbeddedStore(store));
    const QString user = QString(230, QLatin1Char('u'));
    const QString pswd = QStringLiteral("p") + QString(260, QChar(0x20AC)); // "€" 260 times
    ASSERT_NO_THROW(RunOnEmbeddedFile(
        EmbeddedDatabaseFile(store, QStringLiteral("CorvaneCommon")),
        QStringLiteral("UPDATE vcControl SET DBUser = '%1', DBPswd = '%2'").arg(user, pswd)));
    sCommonHost = store;
    sCommonDBName = QStringLiteral("CorvaneCommon");
    sCommonConnector = QStringLiteral("SQLite");
    sExePath = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(cData->ConnectDB_Common());
    TfrmMAIN000& w = *window;
    ASSERT_TRUE(w.GetCloudSettings());
    EXPECT_EQ(w.edLiveUser->text(), user);
    EXPECT_EQ(w.edLivePswd->text(), pswd);
    EXPECT_EQ(sCloudUser, user);
    EXPECT_EQ(sCloudPswd, pswd);
}

} // namespace
