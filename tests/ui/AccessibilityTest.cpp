// What assistive technology is given: the status bar as a status bar whose panels carry the
// texts they show, and side-bar commands that start after the accessibility call returned, so
// a client pressing "Delete" is not held until the question box it opens is closed.
#include "NavBar.h"
#include "StatusBar.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QToolButton>

namespace {

using Accessibility = WindowFixture;

TEST_F(Accessibility, StatusBarHasTheStatusBarRoleAndItsPanelsTheirTexts) {
    showWithoutStartup();
    TStatusBar* bar = window->StatusBar1;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Status bar"));

    ShowStatusMessage(QStringLiteral("Info"), QStringLiteral("Uploading CORPAY_5023.ZIP"), bar, 2);
    QStringList texts;
    for (int i = 0; i < iface->childCount(); ++i)
        texts << iface->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(texts.contains(QStringLiteral("Uploading CORPAY_5023.ZIP")))
        << texts.join('|').toStdString();
}

TEST_F(Accessibility, PressingASideBarItemReturnsBeforeItsCommandRuns) {
    showWithoutStartup();
    TfrmMAIN000& w = *window;
    w.pgMain->setCurrentIndex(2);
    for (const char* name : {"dxDelete", "dxRefresh"}) {
        SCOPED_TRACE(name);
        QToolButton* item = w.dxNavBar1->Item(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr);
        bool ran = false;
        // Stands in for the command: it would open a box and wait there.
        const auto probe = QObject::connect(item, &QToolButton::clicked, item, [&] { ran = true; });
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), item->text());
        QAccessibleActionInterface* actions = iface->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_FALSE(ran) << "the command ran inside the accessibility call";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 2000));
        QObject::disconnect(probe);
        // A click with the mouse still runs the command at once.
        ran = false;
        const auto again = QObject::connect(item, &QToolButton::clicked, item, [&] { ran = true; });
        QTest::mouseClick(item, Qt::LeftButton);
        EXPECT_TRUE(ran);
        QObject::disconnect(again);
    }
}

} // namespace
