// The controls of the main window around its pages: title band, status bar, the actions with
// their keys and the pop-up menus, and the binding of every control to its handler.
#include "LayoutWidgets.h"
#include "MAIN000.h"
#include "NavBar.h"
#include "ConnectionSecurity.h"
#include "NetworkWait.h"
#include "SignatureColumn.h"
#include "StatusBar.h"
#include "TransferGauge.h"
#include "TsData.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <memory>

using namespace layout;

TfrmMAIN000::TfrmMAIN000(QWidget* parent) : QWidget(parent) {
    // The first window made is the main window of the process.
    if (!frmMAIN000)
        frmMAIN000 = this;
    // buildLayout must run first, because bindHandlers connects to the buttons, actions, menus,
    // grids and nav-bar items that buildLayout creates, and a connection to a not-yet-made control
    // would have nothing to attach to.
    buildLayout();
    bindHandlers();
}

TfrmMAIN000::~TfrmMAIN000() {
    // Replaces the connection notice handler with an empty one before the window goes, so a
    // handler set for this window is not left registered after it is destroyed.
    SetConnectionNoticeHandler({});
    // The global pointer is cleared only when it names this window; destroying a second window
    // leaves the first one registered.
    if (frmMAIN000 == this)
        frmMAIN000 = nullptr;
}

void TfrmMAIN000::buildLayout() {
    setObjectName(QStringLiteral("frmMAIN000"));
    setWindowTitle(QStringLiteral("Corvane : Program Upload Utility"));
    QFont base = withFamilies(font(), kSansFamilies);
    base.setPointSize(8);
    setFont(base);
    // The designed 1170 holds the program file list's first eight columns; the signature column
    // is added to it, as far as the screen allows.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The width starts from the designed 1170, has the signature column's width added and is
    // capped by the screen's available width, while the height stays at 728; without a primary
    // screen, 0 is passed as that available width.
    resize(SignatureColumn::WindowWidth(1170, SignatureColumn::WidthFor(QFontMetrics(base)),
                                        screen ? screen->availableGeometry().width() : 0),
           728);
    // Centres the sized window in the screen's available area; with no screen the window keeps its
    // default position.
    if (screen)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // --- title band ---
    pnlTitle = new QWidget(this);
    pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
    pnlTitle->setFixedHeight(72);
    auto* band = new QHBoxLayout(pnlTitle);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);

    // The logo sits at a fixed 63 pixels on the left of the band; its left double-click, hooked in
    // bindHandlers, shows the archive page's tab.
    Image1 = new QLabel(pnlTitle);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedWidth(63);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(drawLogo());
    Image1->setAccessibleName(QStringLiteral("Corvane logo"));
    band->addWidget(Image1);

    // Stretch factor 1 lets the title take all band width the logo does not use.
    lblTitle = new EmbossedLabel(QStringLiteral("Program  Release  Utility"), pnlTitle);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = withFamilies(font(), kSerifFamilies);
    titleFont.setPixelSize(37);
    lblTitle->setFont(titleFont);
    lblTitle->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = lblTitle->palette();
    titlePalette.setColor(QPalette::WindowText, kTitleColour);
    lblTitle->setPalette(titlePalette);
    band->addWidget(lblTitle, 1);

    // Starts with its design text as a placeholder. It is a child of the band but is not added to
    // the band's layout, so it keeps the absolute place set below.
    lblVersion = new QLabel(QStringLiteral("lblVersion"), pnlTitle);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    QFont versionFont = font();
    versionFont.setBold(true);
    lblVersion->setFont(versionFont);
    QPalette versionPalette = lblVersion->palette();
    versionPalette.setColor(QPalette::WindowText, kVersionColour);
    lblVersion->setPalette(versionPalette);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        // Room for the design text or a long version such as 99.99.9999, whichever is wider.
        const QFontMetrics fm(versionFont);
        // The width is the wider of the two sample texts plus 2 pixels; if "lblVersion" measures
        // 60 and "99.99.9999" measures 55, the label is 62 wide and one line high.
        const int width = qMax(fm.horizontalAdvance(QStringLiteral("lblVersion")),
                               fm.horizontalAdvance(QStringLiteral("99.99.9999"))) +
                          2;
        lblVersion->setGeometry(903, 49, width, fm.height());
    }
    // Raised so it paints above the title label, which the layout stretches underneath it.
    lblVersion->raise();
    main->addWidget(pnlTitle);

    // --- pages ---
    pgMain = new PageControl(19, this);
    pgMain->setObjectName(QStringLiteral("pgMain"));
    pgMain->setTabPosition(QTabWidget::North);
    pgMain->setDocumentMode(false);
    main->addWidget(pgMain, 1);

    // The tabs take indices in build order: files 0, archives 1, cloud 2, settings 3. The grids
    // these calls create are used further down this method, so the pages must be built before the
    // menus and grid setup.
    buildFilesPage();
    buildZipPage();
    buildCloudPage();
    buildSettingsPage();
    pgMain->setCurrentIndex(0);

    // --- status bar ---
    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(21);
    {
        QFont barFont = withFamilies(font(), kSansFamilies);
        barFont.setPointSize(8);
        barFont.setBold(true);
        StatusBar1->setFont(barFont);
        // The panels are numbered in the order they are added, so the name is panel 0, the message
        // is panel 1 and the gauge is panel 2, at widths 80, 600 and 50.
        TStatusBar::Panel name;
        name.width = 80;
        name.alignment = Qt::AlignHCenter;
        name.text = QStringLiteral("MAIN000");
        name.darker = true;
        StatusBar1->AddPanel(name);
        TStatusBar::Panel message;
        message.width = 600;
        message.alignment = Qt::AlignHCenter;
        message.text = QStringLiteral("CORVANE : Program Release Utility");
        StatusBar1->AddPanel(message);
        TStatusBar::Panel gauge;
        gauge.width = 50;
        gauge.alignment = Qt::AlignLeft;
        gauge.style = TStatusBar::PanelStyle::Gauge;
        gauge.gaugeValue = 0;
        StatusBar1->AddPanel(gauge);
    }
    main->addWidget(StatusBar1);
    // Stops the transfer under way; shown beside the gauge only while one runs. It works
    // outside the command guard, since the command it stops is the one running. Esc does the
    // same while it shows.
    btnStopTransfer = new QPushButton(QStringLiteral("Stop"), StatusBar1);
    btnStopTransfer->setObjectName(TransferGauge::kStopButton);
    btnStopTransfer->setAccessibleName(QStringLiteral("Stop the transfer"));
    btnStopTransfer->setToolTip(QStringLiteral("Stop the transfer: an upload is undone and the "
                                               "cloud keeps the release it had"));
    btnStopTransfer->setShortcut(QKeySequence(Qt::Key_Escape));
    // NoFocus keeps a click on Stop from taking the focus away from the control the user was in.
    btnStopTransfer->setFocusPolicy(Qt::NoFocus);
    btnStopTransfer->hide();
    connect(btnStopTransfer, &QPushButton::clicked, this, [this] {
        btnStopTransfer->setEnabled(false); // once is enough: the transfer is being cancelled
        RequestTransferStop();
    });

    // --- ActionList1: the keys work on every page, whichever control has the focus ---
    auto makeAction = [this](const QString& name, const QString& text, QKeySequence key) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        return action;
    };
    // F2 and F5 reach the same handlers as the Create ZIP button and the nav bar's Refresh item,
    // which are connected in bindHandlers.
    acClose = makeAction(QStringLiteral("acClose"), QStringLiteral("Close"),
                         QKeySequence(Qt::Key_Escape));
    acCreateCABFile = makeAction(QStringLiteral("acCreateCABFile"),
                                 QStringLiteral("Create ZIP Files"), QKeySequence(Qt::Key_F2));
    acRefresh_Cloud_Grid = makeAction(QStringLiteral("acRefresh_Cloud_Grid"),
                                      QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5));

    // --- pop-up menus of the two file lists ---
    mnuEXEList = new QMenu(this);
    mnuEXEList->setObjectName(QStringLiteral("mnuEXEList"));
    mnuEXE_SelectALL1 = mnuEXEList->addAction(QStringLiteral("Select ALL"));
    mnuEXE_SelectALL1->setObjectName(QStringLiteral("mnuEXE_SelectALL1"));
    mnuEXEList->addSeparator();
    mnuEXE_DeSelectALL1 = mnuEXEList->addAction(QStringLiteral("De-Select ALL"));
    mnuEXE_DeSelectALL1->setObjectName(QStringLiteral("mnuEXE_DeSelectALL1"));

    mnuZIPFiles = new QMenu(this);
    mnuZIPFiles->setObjectName(QStringLiteral("mnuZIPFiles"));
    mnuZIP_SelectALL1 = mnuZIPFiles->addAction(QStringLiteral("Select ALL"));
    mnuZIP_SelectALL1->setObjectName(QStringLiteral("mnuZIP_SelectALL1"));
    mnuZIPFiles->addSeparator();
    mnuZIP_DeSelectALL1 = mnuZIPFiles->addAction(QStringLiteral("De-Select ALL"));
    mnuZIP_DeSelectALL1->setObjectName(QStringLiteral("mnuZIP_DeSelectALL1"));
    mnuZIPFiles->addSeparator();
    mnuZIP_DeleteZIPFile1 = mnuZIPFiles->addAction(QStringLiteral("Delete ZIP File"));
    mnuZIP_DeleteZIPFile1->setObjectName(QStringLiteral("mnuZIP_DeleteZIPFile1"));

    // With the custom policy, the views emit customContextMenuRequested instead of showing a menu,
    // and bindHandlers pops up the matching menu.
    grdFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    grdZIPFiles->setContextMenuPolicy(Qt::CustomContextMenu);

    // The lists' models and columns belong to their own parts; the views exist now.
    setupFileGrids();
    setupCloudGrid();
}

void TfrmMAIN000::bindHandlers() {
    // Every command goes through the guard.
    auto command = [this](void (TfrmMAIN000::*handler)()) {
        return [this, handler] { RunCommand([this, handler] { (this->*handler)(); }); };
    };

    connect(acClose, &QAction::triggered, this, command(&TfrmMAIN000::acCloseExecute));
    connect(acCreateCABFile, &QAction::triggered, this,
            command(&TfrmMAIN000::btnCreateZIPFileClick));
    connect(acRefresh_Cloud_Grid, &QAction::triggered, this, command(&TfrmMAIN000::dxRefreshClick));

    connect(btnCreateZIPFile, &QPushButton::clicked, this,
            command(&TfrmMAIN000::btnCreateZIPFileClick));
    // Both Close buttons, one on each of the first two pages, run the same handler.
    connect(btnClose, &QPushButton::clicked, this, command(&TfrmMAIN000::btnCloseClick));
    connect(AdvGlowButton3, &QPushButton::clicked, this, command(&TfrmMAIN000::btnCloseClick));
    connect(btnUploadLIVE, &QPushButton::clicked, this, command(&TfrmMAIN000::btnUploadLIVEClick));
    connect(btnDownload, &QPushButton::clicked, this, command(&TfrmMAIN000::btnDownloadClick));

    connect(mnuEXE_SelectALL1, &QAction::triggered, this,
            command(&TfrmMAIN000::mnuEXE_SelectALL1Click));
    connect(mnuEXE_DeSelectALL1, &QAction::triggered, this,
            command(&TfrmMAIN000::mnuEXE_DeSelectALL1Click));
    connect(mnuZIP_SelectALL1, &QAction::triggered, this,
            command(&TfrmMAIN000::mnuZIP_SelectALL1Click));
    connect(mnuZIP_DeSelectALL1, &QAction::triggered, this,
            command(&TfrmMAIN000::mnuZIP_DeSelectALL1Click));
    connect(mnuZIP_DeleteZIPFile1, &QAction::triggered, this,
            command(&TfrmMAIN000::mnuZIP_DeleteZIPFile1Click));

    // The position comes in the viewport's coordinates.
    connect(grdFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        mnuEXEList->popup(grdFiles->viewport()->mapToGlobal(pos));
    });
    connect(grdZIPFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        mnuZIPFiles->popup(grdZIPFiles->viewport()->mapToGlobal(pos));
    });

    // Item gives null for a name the nav bar lacks, and then that entry is left unconnected. These
    // names must match the ones used in buildCloudPage.
    if (QToolButton* item = dxNavBar1->Item(QStringLiteral("dxDelete")))
        connect(item, &QToolButton::clicked, this, command(&TfrmMAIN000::dxDeleteClick));
    if (QToolButton* item = dxNavBar1->Item(QStringLiteral("dxRefresh")))
        connect(item, &QToolButton::clicked, this, command(&TfrmMAIN000::dxRefreshClick));

    // The filter is parented to the logo, so it is deleted with it. It consumes only a left
    // double-click and returns false for every other event, so those pass on normally.
    Image1->installEventFilter(new EventHook(Image1, [this](QObject*, QEvent* event) {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        Image1DblClick();
        return true;
    }));

    // Enter in an archive field moves on as Tab does.
    auto* enterAsTab = new EventHook(this, [](QObject* watched, QEvent* event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // The synthetic Tab goes to the field itself; the widget's own Tab handling moves focus to
        // the next control in the tab order set in buildFilesPage (prefix, name, version, Create
        // ZIP).
        QCoreApplication::sendEvent(watched, &tab);
        return true;
    });
    for (QLineEdit* edit : {edZIPPrefix, edZIPSuffix, edZIPVersion})
        edit->installEventFilter(enterAsTab);

    // The status bar calls back here for each panel it paints, and the call is forwarded to
    // StatusBar1DrawPanel.
    StatusBar1->onDrawPanel = [this](QPainter& painter, int panel, const QRect& rect) {
        StatusBar1DrawPanel(painter, panel, rect);
    };
}

void TfrmMAIN000::applyResources() {
    // The window is made before the resources module; without one it keeps its plain look.
    if (!sData)
        return;

    // Each lookup checks the index against the list's size and gives an empty icon when the image
    // is absent, so a short image list leaves the buttons and menu entries without a picture.
    const auto picture = [](int index) {
        return index < sData->Images24x24.size() ? QIcon(sData->Images24x24.at(index)) : QIcon();
    };
    const auto mainIcon = [](int index) {
        return index < sData->MainImages.size() ? QIcon(sData->MainImages.at(index)) : QIcon();
    };

    btnCreateZIPFile->setIcon(picture(TsData::kPictureCreateZip));
    btnClose->setIcon(picture(TsData::kPictureClose));
    btnUploadLIVE->setIcon(picture(TsData::kPictureUpload));
    AdvGlowButton3->setIcon(picture(TsData::kPictureClose));
    for (QPushButton* button : {btnCreateZIPFile, btnClose, btnUploadLIVE, AdvGlowButton3})
        button->setIconSize(QSize(24, 24));

    mnuEXE_SelectALL1->setIcon(mainIcon(TsData::kMainSelectAll));
    mnuEXE_DeSelectALL1->setIcon(mainIcon(TsData::kMainDeselectAll));
    mnuZIP_SelectALL1->setIcon(mainIcon(TsData::kMainSelectAll));
    mnuZIP_DeSelectALL1->setIcon(mainIcon(TsData::kMainDeselectAll));

    // The group pictures are set only when Images24x24 holds the kPictureFunctions index.
    if (TsData::kPictureFunctions < sData->Images24x24.size()) {
        dxNavBar1->SetGroupPicture(QStringLiteral("dxOptions"),
                                   sData->Images24x24.at(TsData::kPictureOptions));
        dxNavBar1->SetGroupPicture(QStringLiteral("dxFunctions"),
                                   sData->Images24x24.at(TsData::kPictureFunctions));
    }
    // The item icons are set only when KeyBoardBlue holds the kKeyRefresh index.
    if (TsData::kKeyRefresh < sData->KeyBoardBlue.size()) {
        dxNavBar1->SetItemIcon(QStringLiteral("dxDelete"),
                               sData->KeyBoardBlue.at(TsData::kKeyDelete));
        dxNavBar1->SetItemIcon(QStringLiteral("dxRefresh"),
                               sData->KeyBoardBlue.at(TsData::kKeyRefresh));
    }

    // Each control gets the look that the resources module keeps under the given name.
    sData->ApplyLook(pnlTitle, QStringLiteral("pnlStylerPopUp"));
    sData->ApplyLook(pnlButtons, QStringLiteral("PanelStylerWhite"));
    sData->ApplyLook(pnlZIPButtons, QStringLiteral("PanelStylerWhite"));
    sData->ApplyLook(pnlSettings, QStringLiteral("PanelStylerWhite"));
    sData->ApplyLook(pgMain, QStringLiteral("PageStylerWhite"));
    sData->ApplyLook(StatusBar1, QStringLiteral("StatusBarWhite"));
    sData->ApplyLook(mnuEXEList, QStringLiteral("MenuStylerBlue"));
    sData->ApplyLook(cxGrid1, QStringLiteral("cxGridStyler"));
}

void TfrmMAIN000::Image1DblClick() {
    // indexOf finds the archive page's current tab index, so the call does not rely on the tab
    // order.
    pgMain->setTabVisible(pgMain->indexOf(pgPage01), true);
}

void TfrmMAIN000::StatusBar1DrawPanel(QPainter& painter, int panel, const QRect& rect) {
    // Passes the bar itself along, so the shared drawing routine can read the panel's settings.
    DrawStatusPanel(StatusBar1, painter, panel, rect);
}
