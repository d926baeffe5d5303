// Upload and test download of large releases on a real SQL Server, side by side with the same
// client stack moving the archive as plainly as it can (plain ODBC, data at execution up and
// SQLGetData down, with the server's length and SHA-256 read back: the stack's own limit) and
// through Qt's ODBC driver as one parameter or one value: the time each takes and the peak
// memory above the idle process. A process's peak resident size
// only ever grows, so every measured run is a fresh copy of this program (started with --child)
// that reports its idle peak, its peak after the operation and the time the operation took.
//
// Runs only when CORUPD_TEST_SQLSERVER names a server ("host=...;port=...;user=...;password=...");
// it makes a database of its own there and drops it at the end.
//
//   bench_cloud_sqlserver [--sizes-mb=10,100,300] [--ddl=<sql/sqlserver-cloud.sql>]
//                         [--ops=ours-upload,...] [--label=TEXT]
//                         [--babelfish-storage=<sql/babelfish-cloud-storage.sql>]
//                         [Google Benchmark flags]
// raw-single-update is the plainest upload: one UPDATE of the stored row in autocommit.
// --babelfish-storage runs that script on the bench's database through
// CORUPD_TEST_SQLSERVER_PGSQL (a Babelfish server only).
#include "AppError.h"
#include "ConnectionSecurity.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "OdbcConnection.h"
#include "PathUtil.h"
#include "RawOdbcTransfer.h"
#include "ReleaseUpload.h"
#include "TestDownload.h"
#include "TestSqlServer.h"
#include "zip/ZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kProgram = QStringLiteral("CORBIG");
const QString kArchiveName = QStringLiteral("CORBIG_100.ZIP");

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss; // KiB on Linux
}

// A connection of its own to one database of the server; false with the driver's reason.
bool openConnection(const QString& name, const TestSqlServer& s, const QString& database,
                    QString* why) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    return OpenSqlServerDatabase(db, s.address(), database, s.user, s.pswd, why);
}

void closeConnection(const QString& name) {
    { QSqlDatabase::database(name, false).close(); }
    QSqlDatabase::removeDatabase(name);
}

// Runs one statement; a scrollable query would be a server cursor, which this server refuses.
bool execute(const QSqlDatabase& db, const QString& sql, QString* why) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (q.exec(sql))
        return true;
    *why = q.lastError().text() + QStringLiteral("\n") + sql;
    return false;
}

// --- the measured child ---

// A box the tool would show is the only word of why a download stopped: it goes to stderr,
// where the parent picks it up.
class StderrDialogs final : public Dialogs {
  public:
    void error(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void information(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    bool question(const QString&, const QString&) override { return false; }
};

bool fail(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return false;
}

bool oursUpload(TcData& data) {
    ReleaseRecord r;
    r.progName = kProgram;
    r.version = QStringLiteral("100");
    r.critical = QStringLiteral("N");
    const TcData::UnitResult result =
        UploadRelease(data, r, sExePath + QStringLiteral("ZIPFiles/") + kArchiveName, true);
    if (!result.committed)
        return fail(QStringLiteral("upload failed: ") + result.error);
    return true;
}

bool oursDownload(TcData& data) {
    const DownloadResult result = TestDownload(data, kArchiveName, kProgram, sExePath);
    if (result != DownloadResult::Unpacked)
        return fail(
            QStringLiteral("download did not unpack (result %1)").arg(static_cast<int>(result)));
    return true;
}

// The tool's download up to the archive saved in Temp, without the unpacking after it: the
// part that the plain ODBC download does too.
bool oursFetch(TcData& data) {
    StoredArchive stored;
    QString error;
    if (LocateStoredArchive(data, kProgram, stored, error) != Located::Found)
        return fail(QStringLiteral("the release was not found: ") + error);
    QSaveFile file(sExePath + QStringLiteral("Temp/") + kArchiveName);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QString why = data.cloud_FetchArchive(stored, file, {});
    if (!why.isEmpty())
        return fail(why);
    return file.commit() || fail(file.errorString());
}

// The whole archive in memory and bound as one parameter, in one transaction with the removal
// and the row, as a straightforward client would do it.
bool oneBlobUpload(QSqlDatabase& db) {
    QFile f(sExePath + QStringLiteral("ZIPFiles/") + kArchiveName);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    const QByteArray bytes = f.readAll();
    f.close();
    if (!db.transaction())
        return fail(db.lastError().text());
    QString why;
    const bool stored = [&] {
        if (!execute(db, QStringLiteral("DELETE FROM vcSysProgRelease WHERE ProgName='CORBIG'"),
                     &why) ||
            !execute(db,
                     QStringLiteral("INSERT INTO vcSysProgRelease (Suite, ProgName, Version) "
                                    "VALUES ('CORVANE','CORBIG','100')"),
                     &why))
            return false;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("UPDATE vcSysProgRelease SET [RARFile] = :imgBlob WHERE "
                                      "[Suite]='CORVANE' AND [ProgName]='CORBIG' AND "
                                      "[Version]='100'"))) {
            why = q.lastError().text();
            return false;
        }
        q.bindValue(QStringLiteral(":imgBlob"), bytes);
        if (!q.exec()) {
            why = q.lastError().text();
            return false;
        }
        return true;
    }();
    if (!stored) {
        db.rollback();
        return fail(why);
    }
    if (!db.commit())
        return fail(db.lastError().text());
    return true;
}

bool oneBlobDownload(QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT RARFile FROM vcSysProgRelease WHERE ProgName='CORBIG'")))
        return fail(q.lastError().text());
    if (!q.next())
        return fail(QStringLiteral("no release row"));
    const QByteArray bytes = q.value(0).toByteArray();
    q.finish();
    // A short read would look like a fast one.
    const qint64 expected = QFileInfo(sExePath + QStringLiteral("ZIPFiles/") + kArchiveName).size();
    if (bytes.size() != expected)
        return fail(
            QStringLiteral("read %1 bytes of the stored %2").arg(bytes.size()).arg(expected));
    QFile out(sExePath + QStringLiteral("Temp/blob.ZIP"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush())
        return fail(out.errorString());
    return true;
}

int runChild(const QString& op, const QString& work, const QString& dbName) {
    installDialogs(std::make_unique<StderrDialogs>());
    const TestSqlServer s = TestSqlServer::FromEnvironment();
    sExePath = work + QStringLiteral("/tool/");
    long idle = 0;
    double seconds = 0;
    QElapsedTimer t;
    bool done = false;
    try {
        if (op.startsWith(QLatin1String("ours-"))) {
            sCloudHost = s.address();
            sCloudDBName = dbName;
            sCloudUser = s.user;
            sCloudPswd = s.pswd;
            sCloudConnector.clear();
            TcData data;
            cData = &data;
            data.ConnectDB_Cloud();
            idle = peakKiB();
            t.start();
            done = op == QLatin1String("ours-upload")  ? oursUpload(data)
                   : op == QLatin1String("ours-fetch") ? oursFetch(data)
                                                       : oursDownload(data);
            seconds = static_cast<double>(t.nsecsElapsed()) / 1e9; // not the disconnect
            cData = nullptr;
        } else if (op.startsWith(QLatin1String("raw-"))) {
            // Encrypted as the tool's own connection is, so that both pay the same.
            TransportSecurity security;
            QString refused;
            const bool chosen = ChooseTransportSecurity(s.address(), &security, &refused);
            const std::string cs =
                BuildOdbcConnectString(ChooseOdbcDriver(RegisteredOdbcDrivers()), s.address(),
                                       dbName, s.user, s.pswd, false, &security)
                    .toStdString();
            const QString archive = sExePath + QStringLiteral("ZIPFiles/") + kArchiveName;
            idle = peakKiB();
            t.start();
            const std::string why =
                !chosen                             ? refused.toStdString()
                : op == QLatin1String("raw-upload") ? RawOdbcUpload(cs, archive.toStdString())
                : op == QLatin1String("raw-single-update")
                    ? RawOdbcSingleUpdate(cs, archive.toStdString())
                    : RawOdbcDownload(cs, (sExePath + QStringLiteral("Temp/raw.ZIP")).toStdString(),
                                      QFileInfo(archive).size());
            seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
            done = why.empty() || fail(QString::fromStdString(why));
        } else {
            const QString name = QStringLiteral("bench");
            QString why;
            if (!openConnection(name, s, dbName, &why)) {
                fail(why);
                return 2;
            }
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                idle = peakKiB();
                t.start();
                done = op == QLatin1String("one-blob-upload") ? oneBlobUpload(db)
                                                              : oneBlobDownload(db);
                seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
            }
            closeConnection(name);
        }
    } catch (const AppError& e) {
        fail(e.message());
        return 2;
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return 2;
    }
    if (!done)
        return 2;
    std::printf("%ld %ld %.6f\n", idle, peakKiB(), seconds);
    return 0;
}

// --- the parent: one database and one archive of the current size ---

struct Workspace {
    QTemporaryDir dir;
    TestSqlServer server;
    QString dbName;
    bool dbMade = false;
    int archiveMB = 0; // the size the archive file has now, 0 for none
    qint64 archiveBytes = 0;
    int storedMB = 0; // the size of the release the database holds, 0 for none
};

Workspace* g_work = nullptr;
std::deque<std::string> g_errors; // messages outlive the runs that report them

QString toolFolder() {
    return g_work->dir.path() + QStringLiteral("/tool/");
}

// Incompressible content, written in pieces so the parent stays small too, and packed as the
// release tool's users pack theirs, so the download unpacks a real archive.
void makeArchive(int mb) {
    if (g_work->archiveMB == mb)
        return;
    const QString tool = toolFolder();
    QDir().mkpath(tool + QStringLiteral("ZIPFiles"));
    QDir().mkpath(tool + QStringLiteral("Temp"));
    const QString archive = tool + QStringLiteral("ZIPFiles/") + kArchiveName;
    QFile::remove(archive);
    g_work->archiveMB = 0;
    const QString source = g_work->dir.path() + QStringLiteral("/CORBIG.EXE");
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray piece(1 << 20, Qt::Uninitialized);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < mb; ++i) {
            for (qsizetype j = 0; j + 8 <= piece.size(); j += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(piece.data() + j, &x, 8);
            }
            f.write(piece);
        }
    }
    zip::ZipWriter writer;
    writer.SetLevel(1);
    writer.Create(ToFsPath(archive));
    writer.AddFile(ToFsPath(source), "CORBIG.EXE");
    writer.Close();
    QFile::remove(source);
    g_work->archiveMB = mb;
    g_work->archiveBytes = QFileInfo(archive).size();
}

// What the downloads leave behind is as large as the archive: gone before the next run, so
// the largest sizes do not pile up on disk.
void clearDownloads() {
    const QString tool = toolFolder();
    QFile::remove(tool + QStringLiteral("Temp/") + kArchiveName);
    QFile::remove(tool + QStringLiteral("Temp/blob.ZIP"));
    QFile::remove(tool + QStringLiteral("Temp/raw.ZIP"));
    QDir(tool + QStringLiteral("Upgrades")).removeRecursively();
}

struct ChildRun {
    bool ok = false;
    QString error;
    long idle = 0, peak = 0;
    double seconds = 0;
    double processSeconds = 0; // the whole child: its start, its login, the operation, its end
};

ChildRun runChildProcess(const QString& op) {
    ChildRun r;
    QProcess child;
    QElapsedTimer whole;
    whole.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child=") + op, g_work->dir.path(), g_work->dbName});
    const bool finished = child.waitForFinished(-1);
    r.processSeconds = static_cast<double>(whole.nsecsElapsed()) / 1e9;
    const QString err = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    if (!err.isEmpty())
        std::fprintf(stderr, "%s: %s\n", qPrintable(op), qPrintable(err));
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        r.error = op + QStringLiteral(" failed: ") +
                  (err.isEmpty() ? QStringLiteral("no reason given") : err);
        return r;
    }
    if (std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %lf", &r.idle, &r.peak,
                    &r.seconds) != 3) {
        r.error = op + QStringLiteral(" reported nothing");
        return r;
    }
    r.ok = true;
    return r;
}

void skip(benchmark::State& state, const QString& why) {
    g_errors.push_back(why.toStdString());
    state.SkipWithError(g_errors.back().c_str());
}

// A download needs a release of its own size in the database; run alone, it stores one first,
// unmeasured, through whichever upload goes through.
bool ensureStored(benchmark::State& state, int mb) {
    if (g_work->storedMB == mb)
        return true;
    QString why;
    for (const char* op : {"ours-upload", "raw-upload", "one-blob-upload"}) {
        const ChildRun r = runChildProcess(QLatin1String(op));
        if (r.ok) {
            g_work->storedMB = mb;
            return true;
        }
        why += r.error + QStringLiteral("; ");
    }
    skip(state, QStringLiteral("could not store the release to download: ") + why);
    return false;
}

void measure(benchmark::State& state, int mb, const QString& op) {
    try {
        makeArchive(mb);
    } catch (const std::exception& e) {
        skip(state, QStringLiteral("cannot make the archive: ") + QString::fromUtf8(e.what()));
        return;
    }
    const bool upload =
        op.endsWith(QLatin1String("-upload")) || op.endsWith(QLatin1String("-update"));
    // A download reads the release of this size; the single update overwrites one.
    if ((!upload || op == QLatin1String("raw-single-update")) && !ensureStored(state, mb))
        return;
    for (auto _ : state) {
        const ChildRun r = runChildProcess(op);
        if (!upload)
            clearDownloads();
        if (!r.ok) {
            if (upload)
                g_work->storedMB = 0; // rolled back, but nothing later should count on it
            skip(state, r.error);
            break;
        }
        if (upload)
            g_work->storedMB = mb;
        state.SetIterationTime(r.seconds);
        const double archiveMiB = static_cast<double>(g_work->archiveBytes) / 1048576.0;
        state.counters["archive_MiB"] = archiveMiB;
        state.counters["idle_MiB"] = static_cast<double>(r.idle) / 1024.0;
        state.counters["peak_MiB"] = static_cast<double>(r.peak) / 1024.0;
        state.counters["above_idle_MiB"] = static_cast<double>(r.peak - r.idle) / 1024.0;
        state.counters["MiB_per_s"] = archiveMiB / r.seconds;
        state.counters["process_s"] = r.processSeconds;
    }
}

// The table's batches from the cloud DDL file; the database itself is the bench's own.
bool createDatabase(const QString& ddlPath, QString* why) {
    QFile f(ddlPath);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + ddlPath + QStringLiteral(": ") + f.errorString();
        return false;
    }
    static const QRegularExpression go(QStringLiteral("^\\s*GO\\s*$"),
                                       QRegularExpression::MultilineOption);
    QStringList batches;
    for (const QString& b : QString::fromUtf8(f.readAll()).split(go))
        if (b.contains(QLatin1String("CREATE TABLE")) || b.contains(QLatin1String("CREATE INDEX")))
            batches << b.trimmed();
    if (batches.isEmpty()) {
        *why = ddlPath + QStringLiteral(" holds no CREATE TABLE");
        return false;
    }
    const QString master = QStringLiteral("bench-master"), own = QStringLiteral("bench-ddl");
    bool ok = openConnection(master, g_work->server, QStringLiteral("master"), why) &&
              execute(QSqlDatabase::database(master, false),
                      QStringLiteral("CREATE DATABASE [%1]").arg(g_work->dbName), why);
    closeConnection(master);
    if (!ok)
        return false;
    g_work->dbMade = true;
    ok = openConnection(own, g_work->server, g_work->dbName, why);
    for (const QString& batch : batches)
        ok = ok && execute(QSqlDatabase::database(own, false), batch, why);
    closeConnection(own);
    return ok;
}

// A Babelfish server's release column set up as sql/babelfish-cloud-storage.sql sets it, for
// this run's database: through the command in CORUPD_TEST_SQLSERVER_PGSQL, which runs SQL from
// its standard input as the PostgreSQL superuser.
bool applyStorageScript(const QString& path, QString* why) {
    const QByteArray command = qgetenv("CORUPD_TEST_SQLSERVER_PGSQL");
    QFile f(path);
    if (command.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        *why = command.isEmpty() ? QStringLiteral("CORUPD_TEST_SQLSERVER_PGSQL names no command")
                                 : QStringLiteral("cannot read ") + path;
        return false;
    }
    QByteArray sql = f.readAll();
    sql.replace("corvanecontrol_dbo", (g_work->dbName.toLower() + QStringLiteral("_dbo")).toUtf8());
    QProcess psql;
    psql.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command)});
    psql.write(sql);
    psql.closeWriteChannel();
    psql.waitForFinished(60000);
    const QByteArray out = psql.readAllStandardOutput() + psql.readAllStandardError();
    if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0 ||
        out.contains("ERROR")) {
        *why = QStringLiteral("the storage script failed: ") + QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}

void dropDatabase() {
    if (!g_work->dbMade)
        return;
    const QString master = QStringLiteral("bench-master");
    try {
        QString why;
        if (!openConnection(master, g_work->server, QStringLiteral("master"), &why) ||
            !execute(QSqlDatabase::database(master, false),
                     QStringLiteral("DROP DATABASE [%1]").arg(g_work->dbName), &why))
            std::fprintf(stderr, "bench_cloud_sqlserver: could not drop database %s: %s\n",
                         qPrintable(g_work->dbName), qPrintable(why));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cloud_sqlserver: could not drop database %s: %s\n",
                     qPrintable(g_work->dbName), e.what());
    }
    closeConnection(master);
}

QList<int> parseSizes(const char* text) {
    QList<int> sizes;
    for (const QString& piece :
         QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const int mb = piece.trimmed().toInt(); mb > 0)
            sizes << mb;
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes{10, 100, 300};
    QStringList ops{QStringLiteral("ours-upload"),       QStringLiteral("ours-download"),
                    QStringLiteral("ours-fetch"),        QStringLiteral("raw-upload"),
                    QStringLiteral("raw-single-update"), QStringLiteral("raw-download"),
                    QStringLiteral("one-blob-upload"),   QStringLiteral("one-blob-download")};
    QString storageScript;
    QString label;
    // Beside this source in the tree, unless the caller says where.
    QString ddl = QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                  QStringLiteral("/../sql/sqlserver-cloud.sql");
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--child=", 8) == 0 && i + 2 < argc)
            return runChild(QString::fromLatin1(a + 8), QString::fromLocal8Bit(argv[i + 1]),
                            QString::fromLocal8Bit(argv[i + 2]));
        if (std::strncmp(a, "--sizes-mb=", 11) == 0) {
            if (const QList<int> s = parseSizes(a + 11); !s.isEmpty())
                sizes = s;
        } else if (std::strncmp(a, "--ops=", 6) == 0) {
            ops = QString::fromLatin1(a + 6).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (std::strncmp(a, "--label=", 8) == 0) {
            label = QString::fromLatin1(a + 8);
        } else if (std::strncmp(a, "--ddl=", 6) == 0) {
            ddl = QString::fromLocal8Bit(a + 6);
        } else if (std::strncmp(a, "--babelfish-storage=", 20) == 0) {
            storageScript = QString::fromLocal8Bit(a + 20);
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

    auto work = std::make_unique<Workspace>();
    work->server = TestSqlServer::FromEnvironment();
    if (!work->server.named()) {
        std::printf("bench_cloud_sqlserver: CORUPD_TEST_SQLSERVER names no server "
                    "(host=...;port=...;user=...;password=...): skipped\n");
        return 0;
    }
    work->dbName = QStringLiteral("corupd_bench_%1").arg(QCoreApplication::applicationPid());
    g_work = work.get();
    QString why;
    bool created = false;
    try {
        created = createDatabase(ddl, &why);
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    if (created && !storageScript.isEmpty())
        created = applyStorageScript(storageScript, &why);
    if (!created) {
        std::fprintf(stderr, "bench_cloud_sqlserver: cannot make the database %s on %s: %s\n",
                     qPrintable(work->dbName), qPrintable(work->server.address()), qPrintable(why));
        dropDatabase();
        g_work = nullptr;
        return 1;
    }

    // Each upload stores the release the download after it reads back.
    for (const int mb : sizes)
        for (const QString& op : ops) {
            const std::string name = (op + label).toStdString() + "/" + std::to_string(mb) + "MiB";
            benchmark::RegisterBenchmark(name.c_str(),
                                         [mb, op](benchmark::State& s) { measure(s, mb, op); })
                ->Iterations(1)
                ->Repetitions(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dropDatabase();
    g_work = nullptr;
    return 0;
}
