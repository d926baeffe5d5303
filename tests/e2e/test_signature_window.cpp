// The program file list's signature column and the refusals of signed-only packing and
// uploading, in the real window (offscreen) started through an embedded store, on programs
// signed at test time. The user's ways in: tick boxes clicked, F2, the upload button.
#include "CheckBoxDelegate.h"
#include "CloudReleaseModel.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "FileTimes.h"
#include "MAIN000.h"
#include "ScriptedDialogs.h"
#include "SignatureColumn.h"
#include "SignedFixtures.h"
#include "StartedWindow.h"
#include "StatusBar.h"
#include "StoreBuilder.h"
#include "StringGrid.h"
#include "TsData.h"
#include "Wait.h"
#include "ZipNames.h"
#include "ZipPackaging.h"
#include "pe/Authenticode.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QLayout>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

using pe::SignatureState;

// The tool folder's programs: each one a signed fixture under a suite name.
struct Program {
    const char* name;
    QString SignedFixtureSet::*fixture;
};
const Program kPrograms[] = {
    {"CORALTER.EXE", &SignedFixtureSet::altered},
    {"CORPLAIN.EXE", &SignedFixtureSet::unsignedFile},
    {"CORSTAMP.EXE", &SignedFixtureSet::timestamped},
    {"CORSTRAY.EXE", &SignedFixtureSet::untrusted},
    {"CORVALID.EXE", &SignedFixtureSet::valid},
};

QString Name(const char* text) {
    return QString::fromLatin1(text);
}

class SignatureWindow : public StartedWindow {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SignedFixtures().error.isEmpty()) << SignedFixtures().error.toStdString();
        StartedWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CreateEmbeddedStore(store());
        for (const Program& p : kPrograms)
            ASSERT_TRUE(QFile::copy(SignedFixtures().*p.fixture, m_tool + Name(p.name)));
    }

    QString zipFolder() const { return m_tool + QStringLiteral("ZIPFiles/"); }
    static QString trustTheTestRoot() {
        return QStringLiteral("TrustBundle=") + QDir::toNativeSeparators(SignedFixtures().caBundle);
    }

    // The workstation configuration with these [Signatures] lines, then the window started, so
    // start-up fills the lists.
    void start(const QStringList& signatureLines, bool waitForSignatures = true) {
        const QString config = WriteWorkstationConfig(driveC(), store());
        if (!signatureLines.isEmpty()) {
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write((QStringLiteral("\r\n[Signatures]\r\n") +
                     signatureLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                        .toUtf8());
        }
        ASSERT_NO_FATAL_FAILURE(StartedWindow::start());
        ASSERT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join('|').toStdString();
        ASSERT_NE(m_window->grdFilesSignatures, nullptr);
        if (waitForSignatures) {
            ASSERT_TRUE(signaturesShown());
        }
    }

    bool signaturesShown() {
        return WaitFor([this] { return m_window->grdFilesSignatures->Finished(); }, 60000);
    }

    StringGrid& files() { return *m_window->grdFilesModel; }
    StringGrid& zips() { return *m_window->grdZIPFilesModel; }

    int rowOf(StringGrid& grid, const QString& name) {
        for (int row = 1; row < grid.RowCount(); ++row)
            if (grid.Cell(1, row) == name)
                return row;
        ADD_FAILURE() << "no row " << name.toStdString();
        return 1;
    }

    // A click on the row's box, where the list draws it; the box is then as expected.
    void click(QTableView* view, StringGrid& grid, const QString& name, bool ticked = true) {
        const int row = rowOf(grid, name);
        const QModelIndex index = grid.index(row - 1, 0);
        view->scrollTo(index);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.widget = view;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          CheckBoxDelegate::BoxRect(option).center());
        ASSERT_EQ(grid.IsChecked(0, row), ticked) << name.toStdString();
    }
    void tickPrograms(const QStringList& names) {
        for (const QString& name : names)
            click(m_window->grdFiles, files(), name);
    }

    QStringList archives() const { return QDir(zipFolder()).entryList(QDir::Files, QDir::Name); }

    // The refusal box: one error box with the tool's caption, its lines after the first.
    QStringList refusedLines() {
        EXPECT_EQ(m_boxes->boxes.size(), 1) << m_boxes->texts().join('|').toStdString();
        if (m_boxes->boxes.isEmpty())
            return {};
        const ScriptedDialogs::Box& box = m_boxes->boxes.first();
        EXPECT_EQ(box.kind, QStringLiteral("error"));
        EXPECT_EQ(box.caption, kApplicationTitle);
        QStringList lines = box.text.split(QLatin1Char('\n'));
        lines.removeFirst();
        lines.removeAll(QString());
        return lines;
    }
};

// Whether the icon's opaque pixels appear, unchanged, somewhere in the image.
bool ImageShowsIcon(const QImage& image, const QImage& icon) {
    const QImage hay = image.convertToFormat(QImage::Format_ARGB32);
    const QImage needle = icon.convertToFormat(QImage::Format_ARGB32);
    for (int oy = 0; oy + needle.height() <= hay.height(); ++oy)
        for (int ox = 0; ox + needle.width() <= hay.width(); ++ox) {
            bool same = true;
            for (int y = 0; y < needle.height() && same; ++y)
                for (int x = 0; x < needle.width() && same; ++x) {
                    const QRgb p = needle.pixel(x, y);
                    if (qAlpha(p) == 255)
                        same = (hay.pixel(ox + x, oy + y) & 0xffffff) == (p & 0xffffff);
                }
            if (same)
                return true;
        }
    return false;
}

TEST_F(SignatureWindow, TheLastColumnShowsEachProgramsStateWithItsIcon) {
    start({trustTheTestRoot()});
    struct Expected {
        const char* name;
        SignatureState state;
        const char* detail; // a part of the text after the state
        int icon;
    };
    const Expected expected[] = {
        {"CORVALID.EXE", SignatureState::Valid, "corUPD Test Signer", TsData::kMainTick},
        {"CORSTAMP.EXE", SignatureState::Valid, "corUPD Expired Signer", TsData::kMainTick},
        {"CORPLAIN.EXE", SignatureState::Unsigned, "", TsData::kMainWarn},
        {"CORALTER.EXE", SignatureState::Altered, "corUPD Test Signer", TsData::kMainCross},
        {"CORSTRAY.EXE", SignatureState::Untrusted, "corUPD Untrusted", TsData::kMainCross},
    };
    QTableView* view = m_window->grdFiles;
    EXPECT_EQ(
        files().headerData(SignatureColumn::kColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("Signature"));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const int row = rowOf(files(), Name(e.name));
        // The cell says the state in a word; its tool tip gives the whole answer.
        EXPECT_EQ(files().Cell(SignatureColumn::kColumn, row), SignatureColumn::Label(e.state));
        const QString tip = m_window->grdFilesSignatures->ToolTipAt(row);
        EXPECT_TRUE(tip.startsWith(QLatin1String(pe::SignatureStateText(e.state))))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains(QLatin1String(e.detail))) << tip.toStdString();
        EXPECT_EQ(m_window->grdFilesSignatures->StateAt(row), e.state);

        // The icon is the resources module's picture, and the list draws it in the cell.
        const QImage icon = m_resources->MainImages.at(e.icon).toImage();
        EXPECT_EQ(m_window->grdFilesSignatures->IconAt(row).pixmap(16, 16).toImage(), icon);
        const QModelIndex index = files().index(row - 1, SignatureColumn::kColumn);
        view->scrollTo(index);
        const QImage shown = view->viewport()->grab(view->visualRect(index)).toImage();
        EXPECT_TRUE(ImageShowsIcon(shown, icon));

        // Resting the pointer on the cell shows that tool tip.
        const QPoint at = view->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), tip);
        QToolTip::hideText();
    }
}

// The eight designed columns keep their widths (the files window's tests check them); the
// signature column, as wide as its widest word with the picture, is added to the window's
// width, so that at the window's first size (on a screen that holds it) every column shows
// without scrolling.
TEST_F(SignatureWindow, EveryColumnShowsAtTheWindowsSize) {
    start({});
    QTableView* view = m_window->grdFiles;
    const QFontMetrics metrics = view->fontMetrics();
    const int column = view->columnWidth(SignatureColumn::kColumn);
    EXPECT_GE(column,
              metrics.horizontalAdvance(SignatureColumn::Label(SignatureState::TrustNotChecked)) +
                  16);
    int total = 0;
    for (int c = 0; c <= SignatureColumn::kColumn; ++c)
        total += view->columnWidth(c);

    // Offscreen's screen is narrower than the window: the width a large screen gives.
    m_window->resize(SignatureColumn::WindowWidth(1170, column, 1920), m_window->height());
    m_window->layout()->activate();
    QApplication::processEvents();
    EXPECT_EQ(m_window->width(), 1170 + column);
    EXPECT_LE(total, view->viewport()->width());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
}

TEST(SignatureColumnWindowWidth, AddsTheColumnAsFarAsTheScreenAllows) {
    const struct {
        int screen, expected;
    } cases[] = {{1920, 1300}, {1300, 1300}, {1280, 1280}, {800, 1170}, {0, 1170}};
    for (const auto& c : cases)
        EXPECT_EQ(SignatureColumn::WindowWidth(1170, 130, c.screen), c.expected) << c.screen;
}

TEST_F(SignatureWindow, RowsSayCheckingUntilTheirAnswerLandsAndAReloadStartsAgain) {
    start({trustTheTestRoot()});
    // Every text the column's cells take, per row, from the reload on.
    QHash<int, QStringList> seen;
    QObject::connect(&files(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int r = from.row(); r <= to.row(); ++r)
                             if (from.column() <= SignatureColumn::kColumn &&
                                 to.column() >= SignatureColumn::kColumn)
                                 seen[r + 1] << files().Cell(SignatureColumn::kColumn, r + 1);
                     });
    m_window->LoadEXEFileList();
    ASSERT_TRUE(signaturesShown());
    ASSERT_EQ(files().RowCount(), 1 + static_cast<int>(std::size(kPrograms)));
    for (int row = 1; row < files().RowCount(); ++row) {
        SCOPED_TRACE(files().Cell(1, row).toStdString());
        const QStringList texts = seen.value(row);
        ASSERT_GE(texts.size(), 2);
        // The blanks of the new row, then "checking...", then the answer and nothing after it.
        const qsizetype checking = texts.indexOf(SignatureColumn::kChecking);
        ASSERT_GE(checking, 0) << texts.join('|').toStdString();
        EXPECT_EQ(checking, texts.size() - 2) << texts.join('|').toStdString();
        EXPECT_EQ(texts.last(), files().Cell(SignatureColumn::kColumn, row));
        EXPECT_NE(texts.last(), SignatureColumn::kChecking);
    }
}

struct PackCase {
    const char* what;
    bool requireSigned;
    bool trustBundle;
    QStringList ticked;
    QStringList refused; // the box's lines start so; none: the archives are written
};

class SignaturePacking : public SignatureWindow, public ::testing::WithParamInterface<PackCase> {};

TEST_P(SignaturePacking, F2RefusesOnlyWhenSignedProgramsAreRequired) {
    const PackCase& c = GetParam();
    QStringList lines;
    if (c.trustBundle)
        lines << trustTheTestRoot();
    if (c.requireSigned)
        lines << QStringLiteral("RequireSigned=1");
    start(lines);
    tickPrograms(c.ticked);
    const QString statusBefore = sStatusText1;
    press(Qt::Key_F2);

    if (c.refused.isEmpty()) {
        EXPECT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join('|').toStdString();
        EXPECT_EQ(archives().size(), c.ticked.size()) << archives().join(' ').toStdString();
        for (const QString& name : c.ticked)
            EXPECT_FALSE(files().IsChecked(0, rowOf(files(), name)));
        return;
    }
    const QStringList refused = refusedLines();
    ASSERT_EQ(refused.size(), c.refused.size()) << refused.join('|').toStdString();
    for (int i = 0; i < refused.size(); ++i)
        EXPECT_TRUE(refused[i].startsWith(c.refused[i])) << refused[i].toStdString();
    EXPECT_TRUE(m_boxes->boxes.first().text.startsWith(QStringLiteral("ZIP Files NOT Created")));
    // Nothing was written and nothing changed: the ticks stay for the user to change.
    EXPECT_TRUE(archives().isEmpty()) << archives().join(' ').toStdString();
    EXPECT_EQ(sStatusText1, statusBefore);
    for (const QString& name : c.ticked) {
        EXPECT_TRUE(files().IsChecked(0, rowOf(files(), name)));
        EXPECT_TRUE(files().Cell(5, rowOf(files(), name)).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignaturePacking,
    ::testing::Values(
        PackCase{"AlteredNamedValidPassed",
                 true,
                 true,
                 {"CORALTER.EXE", "CORVALID.EXE"},
                 {"CORALTER.EXE: altered since signing"}},
        PackCase{"EveryRefusedOneNamed",
                 true,
                 true,
                 {"CORPLAIN.EXE", "CORSTRAY.EXE", "CORVALID.EXE"},
                 {"CORPLAIN.EXE: unsigned", "CORSTRAY.EXE: untrusted chain"}},
        PackCase{"ValidAndTimestampedPack", true, true, {"CORVALID.EXE", "CORSTAMP.EXE"}, {}},
        // Without a trust bundle nothing vouches for the signer.
        PackCase{"TrustNotCheckedIsNotEnough",
                 true,
                 false,
                 {"CORVALID.EXE"},
                 {"CORVALID.EXE: integrity checked, trust not checked"}},
        PackCase{"WithoutTheKeyUnsignedAndAlteredPack",
                 false,
                 true,
                 {"CORPLAIN.EXE", "CORALTER.EXE"},
                 {}}),
    [](const ::testing::TestParamInfo<PackCase>& param) { return std::string(param.param.what); });

TEST_F(SignatureWindow, F2ReadsWhatTheColumnHasNotReadOrWhatChangedSince) {
    start({trustTheTestRoot(), QStringLiteral("RequireSigned=yes")});
    // The column has its answers; then CORVALID.EXE is rebuilt as an altered copy of the same
    // size, and CORPLAIN.EXE's answer is dropped as if it had not come yet.
    const QString valid = m_tool + QStringLiteral("CORVALID.EXE");
    ASSERT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORVALID.EXE")).left(5),
              QStringLiteral("valid"));
    ASSERT_TRUE(QFile::remove(valid));
    ASSERT_TRUE(QFile::copy(SignedFixtures().altered, valid));
    ASSERT_TRUE(SetLastWriteTime(valid, QFileInfo(valid).lastModified().toSecsSinceEpoch() + 60));

    tickPrograms({QStringLiteral("CORVALID.EXE"), QStringLiteral("CORSTAMP.EXE")});
    press(Qt::Key_F2);
    EXPECT_EQ(refusedLines().size(), 1);
    EXPECT_TRUE(m_boxes->boxes.value(0).text.contains(
        QStringLiteral("CORVALID.EXE: altered since signing")));
    EXPECT_TRUE(archives().isEmpty());
    // The row shows what was read now.
    EXPECT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORVALID.EXE")),
              SignatureColumn::Label(SignatureState::Altered));

    // Reads still queued are dropped (as when the window closes): F2 reads for itself.
    m_boxes->boxes.clear();
    m_window->LoadEXEFileList();
    m_window->grdFilesSignatures->Cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORSTAMP.EXE")),
              SignatureColumn::kChecking);
    tickPrograms({QStringLiteral("CORSTAMP.EXE")});
    press(Qt::Key_F2);
    EXPECT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join('|').toStdString();
    EXPECT_EQ(archives().size(), 1) << archives().join(' ').toStdString();
    EXPECT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORSTAMP.EXE")),
              SignatureColumn::Label(SignatureState::Valid));
}

// A program replaced by an altered copy of the same size, its last write put back: the column's
// answer, and any look at the file before it is packed, still says valid. F2 packs nothing of
// it, keeps the earlier archive of that name, and says why in the refusal's box.
class SwappedProgram : public SignatureWindow {
  protected:
    QString program() const { return m_tool + QStringLiteral("CORVALID.EXE"); }

    // The last write on a whole second, so that it can be put back exactly.
    void SetUp() override {
        SignatureWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_when = QFileInfo(program()).lastModified().toSecsSinceEpoch() - 3600;
        ASSERT_TRUE(SetLastWriteTime(program(), m_when));
    }

    void put(const QString& fixture, qint64 when) {
        ASSERT_TRUE(QFile::remove(program()));
        ASSERT_TRUE(QFile::copy(fixture, program()));
        ASSERT_TRUE(SetLastWriteTime(program(), when));
    }

    // The altered copy in place of the program, with the program's size and last write.
    void swapForAlteredCopy() {
        const QFileInfo before(program());
        put(SignedFixtures().altered, before.lastModified().toSecsSinceEpoch());
        const QFileInfo after(program());
        ASSERT_EQ(after.size(), before.size());
        ASSERT_EQ(after.lastModified(), before.lastModified());
        m_swapped = true;
    }

    // CORVALID.EXE ticked, and an archive of the name F2 will give it already there.
    void tickWithEarlierArchive() {
        tickPrograms({QStringLiteral("CORVALID.EXE")});
        m_archive = zipFolder() + files::ArchiveName(QStringLiteral("CORVALID.EXE"),
                                                     m_window->edZIPVersion->text());
        QFile f(m_archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kEarlier);
    }

    void expectRefusedAndNothingPacked() {
        const QStringList refused = refusedLines();
        ASSERT_EQ(refused.size(), 1) << refused.join('|').toStdString();
        EXPECT_TRUE(refused[0].startsWith(QStringLiteral("CORVALID.EXE: altered since signing")))
            << refused[0].toStdString();
        EXPECT_TRUE(m_boxes->boxes.first().text.startsWith(
            QStringLiteral("ZIP Files NOT Created : only validly signed programs may be packed")));
        EXPECT_EQ(archives(), QStringList{QFileInfo(m_archive).fileName()});
        QFile f(m_archive);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), kEarlier);
        // The row keeps its tick and shows what the file is now.
        const int row = rowOf(files(), QStringLiteral("CORVALID.EXE"));
        EXPECT_TRUE(files().IsChecked(0, row));
        EXPECT_TRUE(files().Cell(5, row).isEmpty());
        EXPECT_EQ(files().Cell(SignatureColumn::kColumn, row),
                  SignatureColumn::Label(SignatureState::Altered));
    }

    inline static const QByteArray kEarlier = QByteArrayLiteral("an archive packed earlier");
    qint64 m_when = 0;
    QString m_archive;
    bool m_swapped = false;
};

TEST_F(SwappedProgram, AfterTheColumnsAnswerF2PacksNothing) {
    start({trustTheTestRoot(), QStringLiteral("RequireSigned=1")});
    ASSERT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORVALID.EXE")),
              SignatureColumn::Label(SignatureState::Valid));
    ASSERT_NO_FATAL_FAILURE(tickWithEarlierArchive());
    ASSERT_NO_FATAL_FAILURE(swapForAlteredCopy());
    press(Qt::Key_F2);
    expectRefusedAndNothingPacked();
}

// The swap lands after F2 has read the file itself and before the packing opens it: while the
// status bar says which file is being added. The column's answer is of the altered copy, which
// the valid program then replaces, so F2 goes on only by reading the file anew.
TEST_F(SwappedProgram, BetweenF2sOwnReadAndThePackingF2PacksNothing) {
    ASSERT_NO_FATAL_FAILURE(put(SignedFixtures().altered, m_when));
    start({trustTheTestRoot(), QStringLiteral("RequireSigned=1")});
    ASSERT_EQ(files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORVALID.EXE")),
              SignatureColumn::Label(SignatureState::Altered));
    ASSERT_NO_FATAL_FAILURE(put(SignedFixtures().valid, m_when + 60));
    ASSERT_NO_FATAL_FAILURE(tickWithEarlierArchive());

    QString checkedAs; // what the row said when the swap landed
    QTimer swapper;
    QObject::connect(&swapper, &QTimer::timeout, [&] {
        if (m_swapped || !sStatusText1.startsWith(QStringLiteral("Add to ZIP File")))
            return;
        checkedAs = files().Cell(SignatureColumn::kColumn, rowOf(files(), "CORVALID.EXE"));
        swapForAlteredCopy();
    });
    swapper.start(0);
    press(Qt::Key_F2);
    swapper.stop();
    ASSERT_TRUE(m_swapped) << "the swap never landed while the file was being added: "
                           << m_boxes->texts().join('|').toStdString();
    EXPECT_EQ(checkedAs, SignatureColumn::Label(SignatureState::Valid));
    expectRefusedAndNothingPacked();
}

// [Signatures] RequireSigned: the documented words, and what any other value is read as. An
// unknown value requires signed programs, and the status bar says so once start-up is done.
struct RequireSignedCase {
    const char* what;
    const char* value;
    bool on;
    bool notice;
    friend void PrintTo(const RequireSignedCase& c, std::ostream* os) { *os << c.what; }
};

class RequireSignedValue : public SignatureWindow,
                           public ::testing::WithParamInterface<RequireSignedCase> {};

TEST_P(RequireSignedValue, UnknownValuesRequireSignedProgramsAndTheStatusBarSaysSo) {
    const RequireSignedCase& c = GetParam();
    start({trustTheTestRoot(), QStringLiteral("RequireSigned=") + QString::fromUtf8(c.value)});
    EXPECT_EQ(sRequireSigned, c.on);
    const TStatusBar::Panel& panel = m_window->StatusBar1->PanelAt(1);
    if (c.notice) {
        EXPECT_EQ(sStatusKind1, QStringLiteral("Warn"));
        EXPECT_EQ(panel.style, TStatusBar::PanelStyle::OwnerDraw);
        EXPECT_EQ(sStatusText1,
                  QStringLiteral("RequireSigned=\"%1\" is not a known value, so it reads as on: "
                                 "signed programs are required.")
                      .arg(QString::fromUtf8(c.value).trimmed()));
    } else {
        EXPECT_FALSE(sStatusText1.contains(QStringLiteral("RequireSigned")))
            << sStatusText1.toStdString();
    }
    // What it means for F2: the unsigned program is refused only when the key is on.
    tickPrograms({QStringLiteral("CORPLAIN.EXE")});
    press(Qt::Key_F2);
    if (c.on) {
        EXPECT_EQ(refusedLines(), QStringList{QStringLiteral("CORPLAIN.EXE: unsigned")});
        EXPECT_TRUE(archives().isEmpty()) << archives().join(' ').toStdString();
    } else {
        EXPECT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join('|').toStdString();
        EXPECT_EQ(archives().size(), 1) << archives().join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RequireSignedValue,
                         ::testing::Values(RequireSignedCase{"One", "1", true, false},
                                           RequireSignedCase{"OnInCapitals", "ON", true, false},
                                           RequireSignedCase{"Off", "off", false, false},
                                           RequireSignedCase{"Empty", "", false, false},
                                           RequireSignedCase{"Typo", "ture", true, true},
                                           RequireSignedCase{"Letter", "Y", true, true},
                                           RequireSignedCase{"CommentKeptInTheValue",
                                                             "1 ; signed builds only", true, true}),
                         [](const ::testing::TestParamInfo<RequireSignedCase>& param) {
                             return std::string(param.param.what);
                         });

TEST_F(SignatureWindow, UploadRefusesATickedArchiveWhoseProgramIsNotValid) {
    // Archives packed beforehand, one per program, as F2 would write them.
    for (const char* name : {"CORALTER", "CORVALID"}) {
        files::ArchivePacker packer(zipFolder() + Name(name) + QStringLiteral("_1000.ZIP"));
        packer.AddFile(m_tool + Name(name) + QStringLiteral(".EXE"));
        packer.Close();
    }
    start({trustTheTestRoot(), QStringLiteral("RequireSigned=on")});
    m_window->pgMain->setCurrentIndex(1);
    click(m_window->grdZIPFiles, zips(), QStringLiteral("CORALTER_1000.ZIP"));
    click(m_window->grdZIPFiles, zips(), QStringLiteral("CORVALID_1000.ZIP"));
    const auto cloudRows = [this] {
        m_window->LoadCloudGrid();
        return m_window->qrySysProgReleaseModel->rowCount();
    };

    QTest::mouseClick(m_window->btnUploadLIVE, Qt::LeftButton);
    const QStringList refused = refusedLines();
    ASSERT_EQ(refused.size(), 1) << refused.join('|').toStdString();
    EXPECT_TRUE(refused[0].startsWith(
        QStringLiteral("CORALTER_1000.ZIP (CORALTER.EXE): altered since signing")))
        << refused[0].toStdString();
    EXPECT_TRUE(m_boxes->boxes.value(0).text.startsWith(QStringLiteral("Upload NOT Started")));
    EXPECT_EQ(cloudRows(), 0);
    for (int row = 1; row < zips().RowCount(); ++row)
        EXPECT_TRUE(zips().Cell(9, row).isEmpty()) << row;

    // With the altered one unticked, the valid one goes up alone.
    m_boxes->boxes.clear();
    click(m_window->grdZIPFiles, zips(), QStringLiteral("CORALTER_1000.ZIP"), false);
    QTest::mouseClick(m_window->btnUploadLIVE, Qt::LeftButton);
    EXPECT_TRUE(m_boxes->boxes.isEmpty()) << m_boxes->texts().join('|').toStdString();
    EXPECT_EQ(cloudRows(), 1);
    EXPECT_EQ(zips().Cell(9, rowOf(zips(), "CORVALID_1000.ZIP")), QStringLiteral("* Uploaded *"));
    EXPECT_TRUE(zips().Cell(9, rowOf(zips(), "CORALTER_1000.ZIP")).isEmpty());
}

TEST_F(SignatureWindow, ClosingWhileTheColumnReadsEndsPromptly) {
    // Enough programs that reads are still queued and under way when the window goes.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(QFile::copy(SignedFixtures().valid,
                                m_tool + QStringLiteral("CORX%1.EXE").arg(i, 3, 10, QChar('0'))));
    start({trustTheTestRoot()}, false);
    // A fresh fill queues every file again; no answer can land before the window closes.
    m_window->LoadEXEFileList();
    ASSERT_FALSE(m_window->grdFilesSignatures->Finished());
    QElapsedTimer timer;
    timer.start();
    m_window->close();
    m_window.reset();
    // Answers posted to the column that is gone are dropped.
    QCoreApplication::processEvents();
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
