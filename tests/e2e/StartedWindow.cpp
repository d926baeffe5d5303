#include "StartedWindow.h"

#include "DataSYS.h"
#include "TestDriveC.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

void StartedWindow::SetUp() {
    ClearSharedState();
    ASSERT_TRUE(m_dir.isValid());
    m_tool = m_dir.filePath(QStringLiteral("tool")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(m_tool + QStringLiteral("ZIPFiles")));
    // The tool's own file: not a PE image, like the Linux build, so the tool reports the
    // version it was built with.
    QFile self(m_tool + QStringLiteral("corUPD"));
    ASSERT_TRUE(self.open(QIODevice::WriteOnly));
    self.write("\177ELF not a PE image");
    self.close();
    SetToolProgramFileForTests(self.fileName());
    if (driveC().isEmpty())
        GTEST_SKIP() << "on this Windows the test would overwrite the workstation's own "
                        "configuration on drive C";
    RemoveTestWorkstationConfig();
    qputenv("CORVANE_DRIVE_C", m_dir.filePath(QStringLiteral("drive_c")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
}

void StartedWindow::TearDown() {
    // The window goes before the modules its closing still uses, and each global before what it
    // points at.
    m_window.reset();
    cData = nullptr;
    m_database.reset();
    sData = nullptr;
    m_resources.reset();
    frmMAIN000 = nullptr;
    // A start-up that stopped half way leaves its busy cursor for the next test.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    SetToolProgramFileForTests(QString());
    qunsetenv("CORVANE_DRIVE_C");
    RemoveTestWorkstationConfig();
    qunsetenv("XDG_CONFIG_HOME");
    ClearSharedState();
}

QString StartedWindow::driveC() const {
    return TestDriveC(m_dir.filePath(QStringLiteral("drive_c")));
}

void StartedWindow::start() {
    m_window = std::make_unique<TfrmMAIN000>();
    frmMAIN000 = m_window.get();
    m_resources = std::make_unique<TsData>();
    sData = m_resources.get();
    m_database = std::make_unique<TcData>();
    cData = m_database.get();
    m_window->show();
    ASSERT_TRUE(WaitFor([this] { return m_window->startupRan(); }));
    QApplication::setActiveWindow(m_window.get());
}

void StartedWindow::press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget()
                                                  : static_cast<QWidget*>(m_window.get());
    QTest::keyClick(target, key);
    QCoreApplication::processEvents();
}
