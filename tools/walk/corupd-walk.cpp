// Drives the real tool window through the road of one release, as a user would, and saves a
// screenshot after each step: tick a program, F2 packs it, tick the archive with its release
// details, upload, F5 shows the cloud's rows, test download unpacks the release.
//   corupd-walk <tool program file> <screenshot folder>
#include "AppModules.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "MAIN000.h"
#include "StatusBar.h"
#include "StringGrid.h"
#include "TsData.h"
#include "platform/Com.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

// Prints every box instead of waiting for a click, and answers questions with Yes.
class PrintingDialogs final : public Dialogs {
public:
    // Each box becomes one stderr line, so a run leaves a record of every box the tool raised.
    void error(const QString& caption, const QString& text) override { print("ERROR", caption, text); }
    void information(const QString& caption, const QString& text) override {
        print("INFO", caption, text);
    }
    // Answers Yes to every question, so no confirmation holds up the walk.
    bool question(const QString& caption, const QString& text) override {
        print("QUESTION (Yes)", caption, text);
        return true;
    }
    // Counts error boxes only; walk fails the run when this is not zero.
    int errors = 0;

private:
    void print(const char* kind, const QString& caption, const QString& text) {
        if (qstrcmp(kind, "ERROR") == 0)
            ++errors;
        std::fprintf(stderr, "walk: box %s [%s] %s\n", kind, qPrintable(caption), qPrintable(text));
    }
};

// Pumps events for ms milliseconds, at most 20 ms per pass with a 5 ms sleep in between, so the
// window's timers, repaints and queued work get to run.
void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

class Walk {
public:
    Walk(TfrmMAIN000& w, QString shots) : m_w(w), m_shots(std::move(shots)) {}

    // Settles first so that the picture shows the finished step.
    void shot(const QString& name) {
        settle();
        const QString file = m_shots + QLatin1Char('/') + name + QStringLiteral(".png");
        // With a display and the external import command available, the whole screen is captured,
        // including boxes and other windows. Otherwise only the main window is grabbed into the
        // file.
        const bool haveImport = !QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty();
        if (!qEnvironmentVariableIsEmpty("DISPLAY") && haveImport &&
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0) {
        } else {
            m_w.grab().save(file);
        }
        std::fprintf(stderr, "walk: screenshot %s\n", qPrintable(file));
    }

    // Starts at row 1, skipping the heading row. Matching ignores case, and -1 means no row
    // matched.
    static int findRow(const StringGrid* grid, int col, const QString& text) {
        for (int r = 1; r < grid->RowCount(); ++r)
            if (grid->Cell(col, r).compare(text, Qt::CaseInsensitive) == 0)
                return r;
        return -1;
    }

    // A click on a tick box: the model's check state changes as the view would change it.
    static void tick(StringGrid* grid, int col, int row) {
        // Grid row r is model row r - 1, because the grid counts its heading row.
        grid->setData(grid->index(row - 1, col), Qt::Checked, Qt::CheckStateRole);
    }

    void key(Qt::Key k) {
        // The key goes to whichever widget holds focus, or to the main window when none does.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &m_w;
        QTest::keyClick(target, k);
        settle();
    }

private:
    TfrmMAIN000& m_w;
    QString m_shots;
};

// Returns 0 only when no error box appeared and the test download left at least one file. Every
// other outcome, including a missing row or a start-up that did not finish, returns 1.
int walk(TfrmMAIN000& w, const QString& shots, PrintingDialogs& boxes) {
    Walk walk(w, shots);
    QElapsedTimer t;
    t.start();
    // Waits up to 30 seconds for the window's start-up to run.
    while (!w.startupRan() && t.elapsed() < 30000)
        settle(50);
    if (!w.startupRan() || w.terminateRequested()) {
        std::fprintf(stderr, "walk: start-up did not finish\n");
        return 1;
    }
    QApplication::setActiveWindow(&w);
    walk.shot(QStringLiteral("01-program-files"));

    // Two releases, packed one after the other: each takes its version from its own tick.
    QStringList archives;
    for (const QString& name : {QStringLiteral("CORPAY.EXE"), QStringLiteral("CORSTOCK.EXE")}) {
        w.pgMain->setCurrentIndex(0);
        const int program = Walk::findRow(w.grdFilesModel, 1, name);
        if (program < 0) {
            std::fprintf(stderr, "walk: %s is not listed\n", qPrintable(name));
            return 1;
        }
        Walk::tick(w.grdFilesModel, 0, program);
        // archives is empty only on the first pass, so only the first tick is photographed.
        if (archives.isEmpty())
            walk.shot(QStringLiteral("02-ticked"));
        walk.key(Qt::Key_F2);
        // Read after F2 has packed, so it names the archive just made for this program.
        archives << QFileInfo(w.sZIPFileName).fileName();
    }
    walk.shot(QStringLiteral("03-packed"));

    w.pgMain->setCurrentIndex(1);
    int zipRow = -1;
    for (const QString& archive : archives) {
        // Every packed archive is ticked in column 0; an archive missing from the list ends the
        // walk.
        zipRow = Walk::findRow(w.grdZIPFilesModel, 1, archive);
        if (zipRow < 0) {
            std::fprintf(stderr, "walk: %s is not in the ZIP list\n", qPrintable(archive));
            return 1;
        }
        Walk::tick(w.grdZIPFilesModel, 0, zipRow);
    }
    // Release details of the first archive: critical, a database version and notes.
    zipRow = Walk::findRow(w.grdZIPFilesModel, 1, archives.first());
    // zipRow was left at the last archive by the loop and has just been set back to the first one,
    // whose columns 6, 7 and 8 take the details.
    Walk::tick(w.grdZIPFilesModel, 6, zipRow);
    w.grdZIPFilesModel->setData(w.grdZIPFilesModel->index(zipRow - 1, 7), QStringLiteral("7.2"),
                                Qt::EditRole);
    w.grdZIPFilesModel->setData(w.grdZIPFilesModel->index(zipRow - 1, 8),
                                QStringLiteral("Payroll year-end fixes; O'Brien's report"),
                                Qt::EditRole);
    walk.shot(QStringLiteral("04-zip-list"));
    // One picture while an archive travels, with the third panel showing how far it is.
    bool travelling = false;
    // A zero-interval timer fires whenever the event loop runs, and click runs the upload before
    // returning. A picture is therefore taken only if the upload lets events run while the third
    // panel shows a gauge, and travelling limits it to one picture.
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (travelling || w.StatusBar1->PanelAt(2).style != TStatusBar::PanelStyle::Gauge)
            return;
        travelling = true;
        const QString file = shots + QStringLiteral("/04b-uploading.png");
        w.grab().save(file);
        std::fprintf(stderr, "walk: screenshot %s\n", qPrintable(file));
    });
    during.start(0);
    w.btnUploadLIVE->click();
    during.stop();
    settle();
    walk.shot(QStringLiteral("05-uploaded"));

    // F5 is sent before switching tabs, so the cloud tab shows rows loaded after the upload.
    walk.key(Qt::Key_F5);
    w.pgMain->setCurrentIndex(2);
    walk.shot(QStringLiteral("06-cloud"));

    w.pgMain->setCurrentIndex(1);
    // Makes the first archive's row current before the download is started.
    w.grdZIPFiles->setCurrentIndex(w.grdZIPFilesModel->index(zipRow - 1, 1));
    w.btnDownload->click();
    settle();
    QStringList unpacked;
    // Collects every file below the Upgrades folder, subfolders included; at least one is needed
    // for the walk to pass.
    QDirIterator it(sExePath + QStringLiteral("Upgrades"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        unpacked << it.next();
    std::fprintf(stderr, "walk: Upgrades holds %s\n", qPrintable(unpacked.join(QStringLiteral(", "))));

    w.pgMain->setCurrentIndex(3);
    walk.shot(QStringLiteral("07-settings"));
    return (boxes.errors == 0 && !unpacked.isEmpty()) ? 0 : 1;
}

} // namespace

// Exits 2 on a wrong argument count, otherwise with walk's 0 or 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corupd-walk <tool program file> <screenshot folder>\n");
        return 2;
    }
    // COM is set up before the application object exists and torn down after it is destroyed.
    platform::ComInitialize();
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("corUPD"));
        SetToolProgramFileForTests(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
        const QString shots = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
        QDir().mkpath(shots);
        auto printing = std::make_unique<PrintingDialogs>();
        // Kept so the error count can be read after ownership has moved; it is used only before
        // installDialogs(nullptr) is called.
        PrintingDialogs* boxes = printing.get();
        installDialogs(std::move(printing));

        {
            // The window lives in its own block, so it is destroyed while the printing dialogs are
            // still installed.
            AppModules modules;
            modules.window.show();
            rc = walk(modules.window, shots, *boxes);
        }
        std::fprintf(stderr, "walk: %s\n", rc == 0 ? "the road of one release went through" : "FAILED");
        installDialogs(nullptr);
    }
    platform::ComUninitialize();
    return rc;
}
