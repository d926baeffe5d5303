// First showing, the list fill, the close rules and the command guard of the main window.
#include "AppError.h"
#include "ConnectionSecurity.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "MAIN000.h"
#include "NetworkWait.h"
#include "SignatureColumn.h"
#include "StatusBar.h"
#include "TransferGauge.h"
#include "WorkstationConfig.h"
#include "platform/RegionalSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <optional>

TfrmMAIN000* frmMAIN000 = nullptr;

namespace {

// Moves the window so that all of it, its frame included, lies on its screen's free area:
// the centring at construction knows neither the frame nor a window that grew with its fonts,
// and without a window manager (a kiosk, Wine on a bare X server) nothing else moves it.
void KeepOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    // A window larger than the screen keeps its top left corner on it.
    const int left =
        std::max(free.left(), std::min(frame.left(), free.right() + 1 - frame.width()));
    const int top = std::max(free.top(), std::min(frame.top(), free.bottom() + 1 - frame.height()));
    if (left != frame.left() || top != frame.top())
        window.move(window.pos() + QPoint(left - frame.left(), top - frame.top()));
}

} // namespace

void TfrmMAIN000::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    KeepOnScreen(*this);
    applyResources();
    // Start-up runs once the window is on screen, so its status messages and the hourglass
    // show while the lists fill.
    QTimer::singleShot(0, this, [this] {
        RunCommand([this] { FormShow(); });
        m_startupRan = true;
    });
}

void TfrmMAIN000::closeEvent(QCloseEvent* event) {
    // A transfer under way is stopped (an upload rolled back) rather than left to run on
    // behind a closed window.
    if (commandRunning())
        RequestTransferStop();
    // Files not yet read are not read any more; the window's end waits for those under way.
    if (grdFilesSignatures)
        grdFilesSignatures->Cancel();
    FormClose();
    event->accept();
}

void TfrmMAIN000::FormShow() {
    SetCursorMode(QStringLiteral("BUSY"));
    ClearStatusPanel(StatusBar1, 1);

    const std::uint32_t lcid = platform::GetSystemDefaultLCID();
    platform::SetLocaleInfo(lcid, platform::LOCALE_SDATE, "/");
    platform::SetLocaleInfo(lcid, platform::LOCALE_SSHORTDATE, "yyyy/MM/dd");
    platform::SetLocaleInfo(lcid, platform::LOCALE_STIMEFORMAT, "HH:mm:ss");

    sDateSeparator = QStringLiteral("/");
    sShortDateFormat = QStringLiteral("yyyy/mm/dd");

    const QFileInfo self(ToolProgramFile());
    sExePath = QDir::toNativeSeparators(self.absolutePath() + QLatin1Char('/'));
    sExeName = self.fileName();
    sZIPPath = sExePath + QStringLiteral("ZIPFiles") + QDir::separator();

    if (!ReadWorkstationConfig()) {
        ShowErrorBox(QStringLiteral("This workstation is not set up to use the Corvane suite: "
                                    "its configuration file was not found at\n") +
                     WorkstationConfigLocation());
        SetCursorMode(QStringLiteral("RESET"));
        close();
        return;
    }
    // Said as soon as it is known, and again once the lists are filled.
    m_connectionNotices.clear();
    SetConnectionNoticeHandler([this](const QString& notice) {
        m_connectionNotices << notice;
        ShowStatusMessage(QStringLiteral("Warn"), notice, StatusBar1, 1);
    });
    // The connects and the cloud's settings come off the window's thread: it paints
    // meanwhile, and Stop beside the gauge ends them as a failure.
    std::optional<TransferGauge> busy;
    busy.emplace(StatusBar1, TransferGauge::kStopShowsAfterMs);
    if (!cData->ConnectDB_Common()) {
        close();
        return;
    }
    if (!GetCloudSettings()) {
        close();
        return;
    }
    if (!cData->ConnectDB_Cloud()) {
        sayStartupNotices();
        return;
    }
    busy.reset();

    sProgramVersion = GetProgramVersion(sExeName);
    lblVersion->setText(sProgramVersion);
    acClose->setEnabled(false);
    pgMain->setCurrentIndex(0);
    SetCursorMode(QStringLiteral("RESET"));
    LoadAllLists();
    sayStartupNotices();
}

// Said once the lists are filled, whose messages would otherwise replace it at once.
void TfrmMAIN000::sayStartupNotices() {
    const QStringList notices = WorkstationConfigNotices() + m_connectionNotices;
    if (notices.isEmpty())
        return;
    // Two notices do not fit the panel: the tooltip holds them whole.
    StatusBar1->setToolTip(notices.join(QLatin1Char('\n')));
    ShowStatusMessage(QStringLiteral("Warn"), notices.join(QStringLiteral("  ")), StatusBar1, 1);
}

void TfrmMAIN000::LoadAllLists() {
    LoadEXEFileList();
    LoadZIPFileList();
    LoadCloudGrid();
    ClearStatusPanel(StatusBar1, 1);
    pgMain->setCurrentIndex(0);
}

void TfrmMAIN000::btnCloseClick() {
    cData->CloseDB_Common();
    close();
}

void TfrmMAIN000::acCloseExecute() {
    if (pgMain->currentIndex() == 1) {
        pgMain->setCurrentIndex(0);
        return;
    }
    cData->CloseDB_Common();
    close();
}

void TfrmMAIN000::FormClose() {
    if (m_terminateRequested)
        return;
    m_terminateRequested = true;
    // Closing the main window always ends the tool.
    QCoreApplication::quit();
}

bool TfrmMAIN000::RunCommand(const std::function<void()>& command) {
    if (m_commandDepth > 0)
        return false; // a command is still in its loop: ignore the new one
    ++m_commandDepth;
    // A stop belongs to the command it was pressed in: the next one starts without it.
    ClearTransferStop();
    try {
        command();
    } catch (const std::exception& e) {
        dialogs().error(kApplicationTitle, CatchAllText(ErrorText(e)));
    } catch (...) {
        dialogs().error(kApplicationTitle, CatchAllText(QStringLiteral("Unknown error")));
    }
    --m_commandDepth;
    return true;
}
