// Loading the program file list of a folder of 1,000 versioned program files (about 1 MB each,
// the padding a hole so it costs no disk) into the real window, a catalogue lookup per row.
//
// And the list with and without its signature column, side by side: the demo folder's programs
// and 50 copies of a large real PE file (about 500 MB), each signed with the test certificate.
// Per load: the time until the list shows (filled and painted once) and the time until every
// signature is shown. The signed folders are made in CORUPD_BENCH_SIGNED_DIR (kept between
// runs) or a temporary folder; the large PE is CORUPD_BENCH_BIG_PE, else the Wine DLL nearest
// 10 MB. Without openssl and osslsigncode, or without a large PE, those cases are left out.
#include "DataCMN.h"
#include "DataSYS.h"
#include "MAIN000.h"
#include "PeImageWriter.h"
#include "SignatureColumn.h"
#include "SqlDialect.h"
#include "StoreBuilder.h"
#include "StringGrid.h"
#include "TsData.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

constexpr int kFiles = 1000;
constexpr std::uintmax_t kFileSize = 1024 * 1024 + 4096;

QString ProgramName(int i) {
    return QStringLiteral("CORP%1").arg(i, 4, 10, QLatin1Char('0'));
}

class ToolFolder {
  public:
    ToolFolder() {
        const QString tool = m_dir.path() + QLatin1Char('/');
        for (int i = 0; i < kFiles; ++i) {
            const QString path = tool + ProgramName(i) + QStringLiteral(".EXE");
            pewriter::WriteFile(path.toStdString(),
                                pewriter::MakeVersionedPe(1 + i % 9, i % 100, i % 17, 0));
            std::filesystem::resize_file(path.toStdString(), kFileSize);
        }
        QDir(tool).mkdir(QStringLiteral("ZIPFiles"));

        // The catalogue knows every program.
        const QString store = m_dir.filePath(QStringLiteral("store"));
        QDir().mkpath(store);
        QString sql = EmbeddedCommonDdl() + QStringLiteral("\nBEGIN;");
        for (int i = 0; i < kFiles; ++i)
            sql += QStringLiteral("\nINSERT INTO vcVersions (PgmName, Description, Version) "
                                  "VALUES (%1, %2, '1');")
                       .arg(SqlLiteral(ProgramName(i)),
                            SqlLiteral(QStringLiteral("Program number %1").arg(i)));
        sql += QStringLiteral("\nCOMMIT;");
        RunOnEmbeddedFile(store + QStringLiteral("/CorvaneCommon.db"), sql);

        sCommonConnector = QStringLiteral("SQLite");
        sCommonHost = store;
        sCommonDBName = QStringLiteral("CorvaneCommon");
        m_resources = std::make_unique<TsData>();
        m_data = std::make_unique<TcData>();
        cData = m_data.get();
        m_data->ConnectDB_Common();
        m_window = std::make_unique<TfrmMAIN000>();
        sExePath = tool;
        m_window->sZIPPath = tool + QStringLiteral("ZIPFiles/");
    }
    ~ToolFolder() {
        m_window.reset();
        m_data->CloseDB_Common();
        cData = nullptr;
    }
    TfrmMAIN000& window() { return *m_window; }
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

    // Shows the window without its start-up (a command that comes while another runs is
    // ignored), so the list is painted as a user sees it.
    void show() {
        TfrmMAIN000& w = *m_window;
        w.RunCommand([&w] {
            w.show();
            while (!w.startupRan())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        });
    }

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<TsData> m_resources;
    std::unique_ptr<TcData> m_data;
    std::unique_ptr<TfrmMAIN000> m_window;
};

// Made once in main, within the application's lifetime.
ToolFolder* gFolder = nullptr;

void BM_LoadEXEFileList(benchmark::State& state) {
    TfrmMAIN000& w = gFolder->window();
    for (auto _ : state) {
        w.LoadEXEFileList();
        benchmark::DoNotOptimize(w.grdFilesModel->RowCount());
    }
    if (w.grdFilesModel->RowCount() != kFiles + 1 ||
        w.grdFilesModel->Cell(7, kFiles) != QStringLiteral("Program number %1").arg(kFiles - 1))
        state.SkipWithError("the list is not what the folder holds");
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_LoadEXEFileList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- the signature column ---

constexpr int kBigCopies = 50;

// Runs a program to its end; the reason when it fails.
std::optional<QString> Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromLocal8Bit(p.readAll()).trimmed().right(400);
    return std::nullopt;
}

// A large real PE file: the one named, or the Wine DLL whose size is nearest 10 MB.
QString BigPe() {
    const QString named = qEnvironmentVariable("CORUPD_BENCH_BIG_PE");
    if (!named.isEmpty())
        return named;
    QString best;
    qint64 bestDistance = -1;
    for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"),
                               QStringLiteral("/usr/lib/wine/x86_64-windows")})
        for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.dll")}, QDir::Files)) {
            const qint64 distance = std::llabs(f.size() - 10 * 1024 * 1024);
            if (bestDistance < 0 || distance < bestDistance) {
                best = f.filePath();
                bestDistance = distance;
            }
        }
    return best;
}

// Signs in into out with the test certificate that make-signed-fixtures.sh made in certs.
std::optional<QString> Sign(const QString& certs, const QString& in, const QString& out) {
    QFile::remove(out);
    return Run(QStringLiteral("osslsigncode"),
               {QStringLiteral("sign"), QStringLiteral("-certs"), certs + "/signer-chain.pem",
                QStringLiteral("-key"), certs + "/signer.key", QStringLiteral("-h"),
                QStringLiteral("sha256"), QStringLiteral("-in"), in, QStringLiteral("-out"), out});
}

struct SignedFolders {
    QString error; // why the signed cases are left out
    QString caBundle;
    QString demo; // the demo programs, signed
    QString big;  // 50 signed copies of one large PE; empty when there is none
    QString bigSource;
};

SignedFolders MakeSignedFolders(const QString& root) {
    SignedFolders f;
    const QString certs = root + QStringLiteral("/certs");
    f.caBundle = certs + QStringLiteral("/ca-bundle.pem");
    if (!QFile::exists(certs + QStringLiteral("/ready")))
        if (auto e =
                Run(QStringLiteral("bash"),
                    {QStringLiteral(CORUPD_SOURCE_DIR "/tests/support/make-signed-fixtures.sh"),
                     certs})) {
            f.error = *e;
            return f;
        }

    f.demo = root + QStringLiteral("/demo/");
    if (!QFile::exists(f.demo + QStringLiteral("ready"))) {
        const QString raw = root + QStringLiteral("/demo-unsigned");
        QDir().mkpath(raw);
        QDir().mkpath(f.demo);
        if (auto e = Run(QStringLiteral(CORUPD_DEMO_PROGRAMS), {raw})) {
            f.error = *e;
            return f;
        }
        for (const QString& name : QDir(raw).entryList(QDir::Files))
            if (auto e = Sign(certs, raw + QLatin1Char('/') + name, f.demo + name)) {
                f.error = *e;
                return f;
            }
        QFile(f.demo + QStringLiteral("ready")).open(QIODevice::WriteOnly);
    }

    f.bigSource = BigPe();
    if (f.bigSource.isEmpty())
        return f;
    f.big = root + QStringLiteral("/big/");
    if (!QFile::exists(f.big + QStringLiteral("ready"))) {
        QDir().mkpath(f.big);
        const QString first = f.big + QStringLiteral("CORB00.EXE");
        if (auto e = Sign(certs, f.bigSource, first)) {
            f.error = *e;
            f.big.clear();
            return f;
        }
        for (int i = 1; i < kBigCopies; ++i) {
            const QString copy = f.big + QStringLiteral("CORB%1.EXE").arg(i, 2, 10, QChar('0'));
            QFile::remove(copy);
            QFile::copy(first, copy);
        }
        QFile(f.big + QStringLiteral("ready")).open(QIODevice::WriteOnly);
    }
    return f;
}

// Drops the folder's files from the page cache, so the next load reads them from the disk.
bool EvictFromCache(const QString& folder) {
#ifdef __linux__
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
        const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        ::fdatasync(fd);
        const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
        if (rc != 0)
            return false;
    }
    return true;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

// One load of the list of folder: until it shows, then until every signature is shown; cold:
// the files are dropped from the page cache before each load.
void BM_FileListSignatures(benchmark::State& state, QString folder, bool column, bool cold) {
    TfrmMAIN000& w = gFolder->window();
    if (!w.isVisible())
        gFolder->show();
    SignatureColumn& signatures = *w.grdFilesSignatures;
    signatures.SetReading(column);
    const QString before = sExePath;
    sExePath = folder;
    double shownMs = 0, allMs = 0;
    for (auto _ : state) {
        if (cold && !EvictFromCache(folder)) {
            state.SkipWithError("the files cannot be dropped from the page cache");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        w.LoadEXEFileList();
        w.grdFiles->viewport()->repaint();
        const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        while (!signatures.Finished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        QCoreApplication::processEvents(); // the last answers painted
        const double all = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(shown / 1000.0);
        shownMs += shown;
        allMs += all;
    }
    const int rows = w.grdFilesModel->RowCount() - 1;
    if (column &&
        !w.grdFilesModel->Cell(SignatureColumn::kColumn, rows).startsWith(QStringLiteral("valid")))
        state.SkipWithError(("not valid: " + w.grdFilesModel->Cell(SignatureColumn::kColumn, rows))
                                .toStdString()
                                .c_str());
    qint64 bytes = 0;
    for (int row = 1; row <= rows; ++row)
        bytes += w.grdFilesModel->Cell(6, row).toLongLong();
    state.counters["files"] = rows;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["shown_ms"] = shownMs / static_cast<double>(state.iterations());
    state.counters["all_signatures_ms"] = allMs / static_cast<double>(state.iterations());
    signatures.SetReading(true);
    sExePath = before;
}

void RegisterSignatureCases(const SignedFolders& f) {
    struct Folder {
        const char* name;
        QString path;
    };
    for (const Folder& folder : {Folder{"demo", f.demo}, Folder{"big50", f.big}}) {
        if (folder.path.isEmpty())
            continue;
        for (const bool cold : {false, true})
            for (const bool column : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string("BM_FileListSignatures/") + folder.name +
                     (cold ? "/cold" : "/warm") + (column ? "/with_column" : "/without_column"))
                        .c_str(),
                    [path = folder.path, column, cold](benchmark::State& state) {
                        BM_FileListSignatures(state, path, column, cold);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(folder.path == f.big ? 5 : 20);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        ToolFolder folder;
        gFolder = &folder;

        std::optional<QTemporaryDir> temporary;
        QString root = qEnvironmentVariable("CORUPD_BENCH_SIGNED_DIR");
        if (root.isEmpty()) {
            temporary.emplace();
            root = temporary->path();
        }
        const SignedFolders signedFolders = MakeSignedFolders(root);
        if (!signedFolders.error.isEmpty())
            std::fprintf(stderr, "signature cases left out: %s\n", qPrintable(signedFolders.error));
        else {
            if (signedFolders.big.isEmpty())
                std::fprintf(stderr, "no large PE file (CORUPD_BENCH_BIG_PE): big50 left out\n");
            else
                std::fprintf(stderr, "big50: 50 signed copies of %s\n",
                             qPrintable(signedFolders.bigSource));
            sTrustBundle = signedFolders.caBundle;
            RegisterSignatureCases(signedFolders);
        }
        benchmark::RunSpecifiedBenchmarks();
        gFolder = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
