// The window started against a cloud server that cannot encrypt (a relay that strips
// encryption from the first message stands for it): the person reads so on the status bar once
// the lists are filled, and a workstation that requires encryption gets the refusal's box.
#include "../cli/CliFixture.h"
#include "ConnectionSecurity.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "FaultRelay.h"
#include "StartedWindow.h"
#include "StatusBar.h"
#include "StoreBuilder.h"

#include <QFile>

namespace {

class EncryptionWindow : public StartedWindow {
  protected:
    void SetUp() override {
        if (!FaultRelay::Available())
            GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
        if (const QString why = m_cloud.Unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        StartedWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ForgetConnectionNotices();
        CreateEmbeddedStore(store());
        m_config = WriteWorkstationConfig(driveC(), store());
        m_cloud.Create(store());
        m_relay = std::make_unique<FaultRelay>(m_server.ipv4Host(), m_server.portNumber());
        RunOnEmbeddedFile(store() + QStringLiteral("/CorvaneCommon.db"),
                          QStringLiteral("UPDATE vcControl SET Details = '%1' WHERE Code = "
                                         "'CLOUDSVR'")
                              .arg(m_relay->address()));
    }
    void TearDown() override {
        StartedWindow::TearDown();
        ForgetConnectionNotices();
    }

    const TestSqlServer m_server = TestSqlServer::FromEnvironment();
    clitest::SqlServerCloud m_cloud;
    std::unique_ptr<FaultRelay> m_relay;
    QString m_config;
};

TEST_F(EncryptionWindow, AServerWithoutEncryptionIsNamedOnTheStatusBar) {
    start();
    EXPECT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(cData->CloudDB().isOpen());
    EXPECT_EQ(sStatusKind1, QStringLiteral("Warn"));
    EXPECT_EQ(sStatusText1, UnencryptedConnectionText(m_relay->address()));
    EXPECT_EQ(m_window->StatusBar1->PanelAt(1).style, TStatusBar::PanelStyle::OwnerDraw);
    EXPECT_EQ(m_window->StatusBar1->toolTip(), sStatusText1);
}

TEST_F(EncryptionWindow, AWorkstationThatRequiresEncryptionIsRefusedWithTheReason) {
    QFile f(m_config);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\r\n[Encryption]\r\nRequireEncryption=yes\r\n");
    f.close();
    start();
    ASSERT_EQ(m_boxes->boxes.size(), 1) << m_boxes->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(m_boxes->boxes[0].text.contains(
        QStringLiteral("The connection to %1 is refused: the server offers no encryption, and "
                       "this workstation requires it ([Encryption] RequireEncryption). Nothing "
                       "was sent.")
            .arg(m_relay->address())))
        << m_boxes->boxes[0].text.toStdString();
    EXPECT_FALSE(cData->CloudDB().isOpen());
    EXPECT_TRUE(m_window->isVisible());
    // Only the question crossed, on a connection of its own.
    EXPECT_EQ(m_relay->Recorded(true).size(), 26);
}

} // namespace
