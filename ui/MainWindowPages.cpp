// The four pages of the main window, each with its controls at their designed places.
#include "LayoutWidgets.h"
#include "MAIN000.h"
#include "NavBar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace layout;

// Page 0: the program files, the archive fields and the packaging button.
void TfrmMAIN000::buildFilesPage() {
    // Made without a parent; addTab at the end of this method makes the page widget a child of the
    // page control.
    pgPage00 = new QWidget;
    pgPage00->setObjectName(QStringLiteral("pgPage00"));
    {
        auto* page = new QVBoxLayout(pgPage00);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);

        pnlFiles = new QWidget(pgPage00);
        pnlFiles->setObjectName(QStringLiteral("pnlFiles"));
        auto* files = new QVBoxLayout(pnlFiles);
        files->setContentsMargins(0, 0, 0, 0);
        // The grid is the page's only stretching part, so it takes all height left above the
        // 70-pixel button panel.
        grdFiles = new QTableView(pnlFiles);
        grdFiles->setObjectName(QStringLiteral("grdFiles"));
        grdFiles->setAccessibleName(QStringLiteral("Program files"));
        files->addWidget(grdFiles);
        page->addWidget(pnlFiles, 1);

        pnlButtons = whitePanel(pgPage00, QStringLiteral("pnlButtons"));
        pnlButtons->setFixedHeight(70);
        page->addWidget(pnlButtons);

        // The group box and everything on this panel are placed by fixed coordinates, since the
        // panel has no layout; widening the window does not move them.
        grpZIPFields = new QGroupBox(pnlButtons);
        grpZIPFields->setObjectName(QStringLiteral("grpZIPFields"));
        grpZIPFields->setGeometry(7, 5, 763, 58);
        grpZIPFields->setAccessibleName(QStringLiteral("ZIP file name"));

        edZIPPrefix = lineEdit(grpZIPFields, QStringLiteral("edZIPPrefix"), 125, 8, 74, 15);
        edZIPSuffix = lineEdit(grpZIPFields, QStringLiteral("edZIPSuffix"), 125, 32, 393, 15);
        edZIPVersion = lineEdit(grpZIPFields, QStringLiteral("edZIPVersion"), 440, 8, 78, 15);
        // The prefix starts filled; the name and version fields start empty.
        edZIPPrefix->setText(QStringLiteral("CORVANE"));
        // Each validator is parented to its own field, so it is deleted with that field.
        for (QLineEdit* edit : {edZIPPrefix, edZIPSuffix, edZIPVersion})
            edit->setValidator(new UpperCaseValidator(edit));
        // Each label is made beside its field inside the group box.
        fieldLabel(grpZIPFields, edZIPPrefix, QStringLiteral("lblZIPPrefix"),
                   QStringLiteral("ZIP File Name Prefix"));
        fieldLabel(grpZIPFields, edZIPSuffix, QStringLiteral("lblZIPSuffix"),
                   QStringLiteral("File Name"));
        fieldLabel(grpZIPFields, edZIPVersion, QStringLiteral("lblZIPVersion"),
                   QStringLiteral("File Version"));

        btnCreateZIPFile = new GlowButton(QStringLiteral("Create ZIP Files"), pnlButtons);
        btnCreateZIPFile->setObjectName(QStringLiteral("btnCreateZIPFile"));
        // The two buttons are 146 wide with a 6-pixel gap: 855 + 146 + 6 gives the Close button
        // its x of 1007.
        btnCreateZIPFile->setGeometry(855, 15, 146, 40);
        btnClose = new GlowButton(QStringLiteral("Close"), pnlButtons);
        btnClose->setObjectName(QStringLiteral("btnClose"));
        btnClose->setGeometry(1007, 15, 146, 40);
        for (QPushButton* button : {btnCreateZIPFile, btnClose})
            button->setFont(buttonFont(font()));

        // Sets the Tab chain that Enter also follows in these fields, through the hook set up in
        // bindHandlers.
        QWidget::setTabOrder(edZIPPrefix, edZIPSuffix);
        QWidget::setTabOrder(edZIPSuffix, edZIPVersion);
        QWidget::setTabOrder(edZIPVersion, btnCreateZIPFile);
        QWidget::setTabOrder(btnCreateZIPFile, btnClose);
    }
    pgMain->addTab(pgPage00, QStringLiteral("Corvane EXE Files"));
}

// Page 1: the archives, the test download and the upload.
void TfrmMAIN000::buildZipPage() {
    pgPage01 = new QWidget;
    pgPage01->setObjectName(QStringLiteral("pgPage01"));
    {
        auto* page = new QVBoxLayout(pgPage01);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);

        // The archive grid stretches above a fixed 59-pixel button panel; its context menu and its
        // model are set up in MainWindowLayout.cpp.
        grdZIPFiles = new QTableView(pgPage01);
        grdZIPFiles->setObjectName(QStringLiteral("grdZIPFiles"));
        grdZIPFiles->setAccessibleName(QStringLiteral("ZIP files"));
        page->addWidget(grdZIPFiles, 1);

        pnlZIPButtons = whitePanel(pgPage01, QStringLiteral("pnlZIPButtons"));
        pnlZIPButtons->setFixedHeight(59);
        page->addWidget(pnlZIPButtons);

        QFont bold = font();
        bold.setBold(true);
        lblUploadSelected = new QLabel(QStringLiteral("Selected Upload Files : 0"), pnlZIPButtons);
        lblUploadSelected->setObjectName(QStringLiteral("lblUploadSelected"));
        lblUploadFile = new QLabel(QStringLiteral("Upload File :"), pnlZIPButtons);
        lblUploadFile->setObjectName(QStringLiteral("lblUploadFile"));
        // Both labels share the bold font and start hidden.
        for (QLabel* label : {lblUploadSelected, lblUploadFile}) {
            label->setFont(bold);
            label->hide();
        }
        // One line of the bold font sets each label's height; the labels stand at y 8 and y 30 in
        // the 59-pixel panel.
        const int labelHeight = QFontMetrics(bold).height();
        lblUploadSelected->setGeometry(9, 8, 400, labelHeight);
        lblUploadFile->setGeometry(9, 30, 400, labelHeight);

        btnDownload = new GlowButton(QStringLiteral("Test Download ZIP File"), pnlZIPButtons, 8);
        btnDownload->setObjectName(QStringLiteral("btnDownload"));
        btnDownload->setGeometry(474, 8, 92, 36);
        btnUploadLIVE = new GlowButton(QStringLiteral("Upload to Cloud DB"), pnlZIPButtons);
        btnUploadLIVE->setObjectName(QStringLiteral("btnUploadLIVE"));
        // Same 6-pixel gap as on page 0: 785 + 179 + 6 gives Close its x of 970.
        btnUploadLIVE->setGeometry(785, 5, 179, 36);
        AdvGlowButton3 = new GlowButton(QStringLiteral("Close"), pnlZIPButtons);
        AdvGlowButton3->setObjectName(QStringLiteral("AdvGlowButton3"));
        AdvGlowButton3->setGeometry(970, 5, 179, 36);
        for (QPushButton* button : {btnUploadLIVE, AdvGlowButton3})
            button->setFont(buttonFont(font()));
    }
    pgMain->addTab(pgPage01, QStringLiteral("ZIP FIle List"));
}

// Page 2: what the cloud holds, with its side bar.
void TfrmMAIN000::buildCloudPage() {
    pgPage02 = new QWidget;
    pgPage02->setObjectName(QStringLiteral("pgPage02"));
    {
        // A horizontal layout puts the grid, which stretches, to the left of the nav bar, which
        // stays at a fixed 154 pixels.
        auto* page = new QHBoxLayout(pgPage02);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);

        cxGrid1 = new QTableView(pgPage02);
        cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
        cxGrid1->setAccessibleName(QStringLiteral("Cloud releases"));
        page->addWidget(cxGrid1, 1);

        dxNavBar1 = new TNavBar(pgPage02);
        dxNavBar1->setObjectName(QStringLiteral("dxNavBar1"));
        dxNavBar1->setFixedWidth(154);
        // Groups and items are keyed by these names. bindHandlers looks up dxDelete and dxRefresh,
        // and applyResources looks up all four names, so a rename here must be made there as well.
        dxNavBar1->AddGroup(QStringLiteral("dxOptions"), QStringLiteral("Options"));
        dxNavBar1->AddItem(QStringLiteral("dxOptions"), QStringLiteral("dxDelete"),
                           QStringLiteral("Delete"));
        dxNavBar1->AddGroup(QStringLiteral("dxFunctions"), QStringLiteral("Functions"));
        dxNavBar1->AddItem(QStringLiteral("dxFunctions"), QStringLiteral("dxRefresh"),
                           QStringLiteral("Refresh"));
        // The Options group opens first.
        dxNavBar1->SetActiveGroup(QStringLiteral("dxOptions"));
        page->addWidget(dxNavBar1);
    }
    pgMain->addTab(pgPage02, QStringLiteral("Cloud DB Files"));
}

// Page 3: the cloud connection settings, for reading only.
void TfrmMAIN000::buildSettingsPage() {
    pgPage03 = new QWidget;
    pgPage03->setObjectName(QStringLiteral("pgPage03"));
    {
        auto* page = new QVBoxLayout(pgPage03);
        page->setContentsMargins(0, 0, 0, 0);
        pnlSettings = whitePanel(pgPage03, QStringLiteral("pnlSettings"));
        // Added without stretch, so the layout gives the panel its size hint rather than the whole
        // page.
        page->addWidget(pnlSettings);

        grpLiveSettings =
            new QGroupBox(QStringLiteral("[ LIVE Upload Folder Settings ["), pnlSettings);
        grpLiveSettings->setObjectName(QStringLiteral("grpLiveSettings"));
        grpLiveSettings->setGeometry(7, 7, 518, 136);

        // The four fields are placed at y 24, 49, 74 and 99, each 25 pixels apart, inside the
        // 136-pixel group box.
        edLiveConnector =
            lineEdit(grpLiveSettings, QStringLiteral("edLiveConnector"), 117, 24, 380, 200);
        edLiveHost = lineEdit(grpLiveSettings, QStringLiteral("edLiveHost"), 117, 49, 380, 200);
        edLiveUser = lineEdit(grpLiveSettings, QStringLiteral("edLiveUser"), 117, 74, 146, 200);
        edLivePswd = lineEdit(grpLiveSettings, QStringLiteral("edLivePswd"), 117, 99, 146, 200);
        for (QLineEdit* edit : {edLiveConnector, edLiveHost, edLiveUser, edLivePswd}) {
            // Read-only keeps the values from being changed here, while their text can still be
            // selected.
            edit->setReadOnly(true);
            // Out of the tab order, but a click still lets the user select and copy a value.
            edit->setFocusPolicy(Qt::ClickFocus);
            edit->setEchoMode(QLineEdit::Normal);
        }
        fieldLabel(grpLiveSettings, edLiveConnector, QStringLiteral("lblLiveConnector"),
                   QStringLiteral("Database Connector"));
        fieldLabel(grpLiveSettings, edLiveHost, QStringLiteral("lblLiveHost"),
                   QStringLiteral("Host Address"));
        fieldLabel(grpLiveSettings, edLiveUser, QStringLiteral("lblLiveUser"),
                   QStringLiteral("User Name"));
        fieldLabel(grpLiveSettings, edLivePswd, QStringLiteral("lblLivePswd"),
                   QStringLiteral("Password"));
    }
    // The settings page is the fourth tab, index 3.
    pgMain->addTab(pgPage03, QStringLiteral("Cloud FTP Settings"));
}
