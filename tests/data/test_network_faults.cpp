// Waits on the network end, say why and lose nothing. A loopback relay between the tool and
// the server resets the connection, turns into a black hole or passes bytes slowly, at each
// point of an upload and a download; the server is the one CORUPD_TEST_SQLSERVER names, or a
// stand-in that plays the first steps of a login. The embedded store's own wait, for another
// writer, has the same bound and says it waits.
#include "DataBackends.h"
#include "DataCMN.h"
#include "FaultRelay.h"
#include "HandMadeZip.h"
#include "NetworkWait.h"
#include "ReleaseUpload.h"
#include "ScriptedDialogs.h"
#include "SilentListener.h"
#include "TestDownload.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

namespace {

// The bounds the relay cases run with: seconds of silence, and the wait for another upload.
constexpr int kSilence = 3;
constexpr int kLockWait = 4;

QByteArray Incompressible(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), int(size / 4));
    return bytes;
}

// Whether the tool cannot reach the socket under the driver's connection: under Wine the
// driver is the host's FreeTDS, whose sockets are not Windows handles; elsewhere a switch
// stands in for such a driver.
bool SocketOutOfReach() {
#ifdef _WIN32
    return true;
#else
    return qEnvironmentVariableIntValue("CORUPD_TEST_SOCKETS_OUT_OF_REACH") == 1;
#endif
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// --- the calls that run off the calling thread -------------------------------------------

TEST(OffThread, ProgressWaitingStopAndDeadline) {
    // Progress comes to the calling thread; waiting comes once the work outlasts its delay.
    {
        std::atomic<bool> onCaller{true};
        const Qt::HANDLE caller = QThread::currentThreadId();
        qint64 lastDone = -1;
        int waited = 0;
        OffThreadOptions options;
        options.progress = [&](qint64 done, qint64) {
            onCaller = onCaller && QThread::currentThreadId() == caller;
            lastDone = done;
        };
        options.waiting = [&] { ++waited; };
        options.waitingAfterMs = 100;
        const QString result = RunOffThread(
            [](OffThreadWork& work) {
                for (int i = 1; i <= 5; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    work.Progress(i, 5);
                }
                return QStringLiteral("done");
            },
            options);
        EXPECT_EQ(result, QStringLiteral("done"));
        EXPECT_EQ(lastDone, 5);
        EXPECT_TRUE(onCaller);
        EXPECT_GE(waited, 1);
    }
    // A stop reaches the work's interrupt; one the work ignores is ended from outside after
    // the grace.
    {
        ClearTransferStop();
        std::atomic<bool> interrupted{false}, hardStopped{false};
        OffThreadOptions options;
        options.hardStop = [&] { return hardStopped = true; };
        QTimer::singleShot(100, [] { RequestTransferStop(); });
        QElapsedTimer t;
        t.start();
        const QString result = RunOffThread(
            [&](OffThreadWork& work) {
                work.SetInterrupt([&] { interrupted = true; });
                while (!hardStopped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return QStringLiteral("ended from outside");
            },
            options);
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(hardStopped);
        EXPECT_GE(t.elapsed(), kStopGraceMs);
        EXPECT_LT(t.elapsed(), kStopGraceMs + 2000);
        EXPECT_FALSE(TransferRunning());
        ClearTransferStop();
    }
    // A deadline ends the work from outside and leads its reason.
    {
        std::atomic<bool> hardStopped{false};
        OffThreadOptions options;
        options.hardStop = [&] { return hardStopped = true; };
        options.deadlineMs = 200;
        options.deadlineText = QStringLiteral("The server stopped answering: test.");
        const QString result = RunOffThread(
            [&](OffThreadWork&) {
                while (!hardStopped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return QStringLiteral("link failure");
            },
            options);
        EXPECT_EQ(result, QStringLiteral("The server stopped answering: test. (link failure)"));
    }
}

// A wait that nothing ends from outside is left behind: the runner returns within the grace,
// and the work, once the driver lets it go, touches nothing of its caller's again and ends
// what it held on the server.
TEST(OffThread, AWaitNothingEndsIsLeftBehindAndTouchesNothingOfTheCallersAfter) {
    struct Case {
        const char* name;
        bool withHardStop; // one that does not end the wait
        qint64 leftAfterMs;
    };
    for (const Case& c : {Case{"no way to end it from outside", false, kStopGraceMs},
                          Case{"a hard stop that does not end it", true, 2 * kStopGraceMs}}) {
        SCOPED_TRACE(c.name);
        ClearTransferStop();
        const auto release = std::make_shared<std::atomic<bool>>(false);
        const auto gone = std::make_shared<std::atomic<bool>>(false);
        int callersResult = 0;
        bool toldLeftBehind = false;
        const int before = WorksLeftBehind();
        OffThreadOptions options;
        if (c.withHardStop)
            options.hardStop = [] { return true; };
        options.leftBehind = [&] { toldLeftBehind = true; };
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        options.endLeftBehind = [ended] { *ended = true; };
        QTimer::singleShot(100, [] { RequestTransferStop(); });
        QElapsedTimer t;
        t.start();
        const QString result = RunOffThread(
            [&callersResult, release, gone](OffThreadWork& work) {
                struct Gone {
                    std::shared_ptr<std::atomic<bool>> flag;
                    ~Gone() { *flag = true; }
                } markGone{gone};
                const int answer = work.OnServer([release] {
                    while (!*release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return 42;
                });
                callersResult = answer;
                return QStringLiteral("answered");
            },
            options);
        const qint64 took = t.elapsed();
        EXPECT_EQ(result, QStringLiteral("Stopped."));
        EXPECT_TRUE(toldLeftBehind);
        EXPECT_EQ(WorksLeftBehind(), before + 1);
        EXPECT_GE(took, 100 + c.leftAfterMs);
        EXPECT_LT(took, 100 + c.leftAfterMs + 1000);
        EXPECT_FALSE(TransferRunning());
        // The driver lets the work go: it unwinds without writing the caller's result.
        *release = true;
        for (int i = 0; i < 200 && !*gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(*gone);
        EXPECT_EQ(callersResult, 0);
        // What it held on the server goes once it has ended.
        for (int i = 0; i < 200 && !*ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(*ended);
        ClearTransferStop();
    }
    // Nor is a work left behind while it has its caller's state in hand (writing a piece
    // into the caller's file): the runner waits for it to let go, or to end.
    {
        ClearTransferStop();
        QTimer::singleShot(50, [] { RequestTransferStop(); });
        const QString result = RunOffThread([](OffThreadWork&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopGraceMs + 500));
            return QStringLiteral("done");
        });
        EXPECT_EQ(result, QStringLiteral("done"));
        ClearTransferStop();
    }
}

// --- the embedded store: another writer ---------------------------------------------------

TEST(EmbeddedWriterWait, AnUploadWaitsForAnotherWriterSaysSoAndGivesUpInTime) {
    ClearSharedState();
    EmbeddedBackend backend;
    backend.create();
    sExePath = backend.toolFolder();
    TcData data;
    cData = &data;
    ASSERT_NO_THROW(data.ConnectDB_Cloud());
    const QString archive = backend.toolFolder() + QStringLiteral("CORPAY_1000.ZIP");
    ASSERT_TRUE(WriteFile(archive, Incompressible(300000, 7)));
    ReleaseRecord r;
    r.progName = QStringLiteral("CORPAY");
    r.version = QStringLiteral("1000");
    r.critical = QStringLiteral("N");

    SetReleaseLockWaitSecondsForTests(3);
    // Another writer holds the store for a second, then lets go: the upload waits, says so
    // meanwhile, and goes through.
    QSqlQuery holder(backend.side(true));
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
    QTimer::singleShot(1000, [&] { holder.exec(QStringLiteral("COMMIT")); });
    int waits = 0;
    // As the window's gauge does, the waiting turns the events (here the holder's timer).
    TcData::UnitResult result = UploadRelease(data, r, archive, true, {}, [&] {
        ++waits;
        QCoreApplication::processEvents();
    });
    EXPECT_TRUE(result.committed) << result.error.toStdString();
    EXPECT_GE(waits, 2);

    // One that keeps it past the whole wait: the upload gives up then, says why, keeps nothing.
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(
        {
            try {
                UploadRelease(data, r, archive, true, {}, [] {});
            } catch (const AppError& e) {
                EXPECT_TRUE(e.message().contains(QLatin1String("kept the store locked")))
                    << e.message().toStdString();
                throw;
            }
        },
        AppError);
    EXPECT_LT(t.elapsed(), 3000 + 3000);
    holder.exec(QStringLiteral("ROLLBACK"));
    holder = QSqlQuery();
    SetReleaseLockWaitSecondsForTests(0);
    cData = nullptr;
    backend.drop();
    ClearSharedState();
}

// --- a login through the relay to the stand-in of a server -------------------------------

TEST(LoginThroughAFault, EndsWithinTheLoginTimeOutAndSaysWhy) {
    if (!FaultRelay::Available())
        GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
    const OdbcDriver driver = ChooseOdbcDriver(RegisteredOdbcDrivers());
    if (driver.kind != OdbcDriverKind::FreeTds)
        GTEST_SKIP() << "this machine's SQL Server driver is Microsoft's; the relay test drives "
                        "FreeTDS";
    // Registered by name, or found by its library; under Wine the name is all Windows' driver
    // manager tells of the host's FreeTDS.
    ASSERT_FALSE(driver.name.isEmpty() && driver.library.isEmpty())
        << "the FreeTDS ODBC driver (tdsodbc, which scripts/install-deps.sh installs) is not "
           "registered";
    SilentListener server;
    ASSERT_GT(server.port(), 0) << "the silent server could not listen on 127.0.0.1";
    SetOdbcLoginTimeoutForTests(3);
    struct Case {
        FaultRelay::Mode mode;
        const char* name;
    };
    for (const Case& c : {Case{FaultRelay::Mode::BlackHole, "black hole"},
                          Case{FaultRelay::Mode::Reset, "reset"}}) {
        FaultRelay relay(QStringLiteral("127.0.0.1"), server.port());
        relay.Arm(c.mode, FaultRelay::Point::AfterBytes(0));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("f"));
        QString reason;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(OpenSqlServerDatabase(db, relay.address(), QStringLiteral("x"),
                                           QStringLiteral("u"), QStringLiteral("p"), &reason))
            << c.name;
        EXPECT_LT(t.elapsed(), 3000 + 4000) << c.name;
        EXPECT_FALSE(reason.trimmed().isEmpty()) << c.name;
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("f"));
    }
    SetOdbcLoginTimeoutForTests(0);
}

// --- uploads and downloads through the relay to a real server ----------------------------

class NetworkFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FaultRelay::Available())
            GTEST_SKIP() << FaultRelay::Unavailable().toStdString();
        if (SqlServerBackend::environment().isEmpty())
            GTEST_SKIP() << "CORUPD_TEST_SQLSERVER is not set (host=...;port=...;user=...;"
                            "password=...): no SQL Server to run this test against";
        ClearSharedState();
        SetNetworkSilenceSecondsForTests(kSilence);
        SetReleaseLockWaitSecondsForTests(kLockWait);
        SetOdbcLoginTimeoutForTests(5);
        m_backend = std::make_unique<SqlServerBackend>();
        try {
            m_backend->create();
        } catch (const AppError& e) {
            FAIL() << "setting up the databases: " << e.what();
        }
        const TestSqlServer server = TestSqlServer::FromEnvironment();
        m_relay = std::make_unique<FaultRelay>(server.ipv4Host(), server.portNumber());
        sCloudHost = m_relay->address();
        sExePath = m_backend->toolFolder();
        OpenModule(m_data);
    }
    void TearDown() override {
        cData = nullptr;
        m_data.reset();
        m_relay.reset();
        if (m_backend)
            m_backend->drop();
        SetNetworkSilenceSecondsForTests(0);
        SetReleaseLockWaitSecondsForTests(0);
        SetOdbcLoginTimeoutForTests(0);
        ClearTransferStop();
        ClearSharedState();
    }

    void setRelease(const QString& version, const QByteArray& bytes) {
        m_backend->run(true, QStringLiteral("DELETE FROM vcSysProgRelease"));
        m_backend->insertRelease(QStringLiteral("CORPAY"), version, bytes);
    }
    // The one release of CORPAY the table holds: its version and bytes.
    QPair<QString, QByteArray> held() {
        const QList<QStringList> rows =
            m_backend->rows(true, QStringLiteral("SELECT Version FROM vcSysProgRelease"));
        if (rows.size() != 1)
            return {QStringLiteral("%1 rows").arg(rows.size()), {}};
        return {rows[0][0],
                m_backend->blob(true, QStringLiteral("SELECT RARFile FROM vcSysProgRelease"))};
    }
    TcData::UnitResult upload(const QString& version, const QString& archive,
                              QString* thrown = nullptr) {
        ReleaseRecord r;
        r.progName = QStringLiteral("CORPAY");
        r.version = version;
        r.critical = QStringLiteral("N");
        try {
            return UploadRelease(*cData, r, archive, true);
        } catch (const AppError& e) {
            if (thrown)
                *thrown = e.message();
            TcData::UnitResult failed;
            failed.error = e.message();
            return failed;
        }
    }

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<FaultRelay> m_relay;
    std::unique_ptr<TcData> m_data;
};

struct FaultPoint {
    const char* name;
    FaultRelay::Point point;
    int extraSeconds; // beyond twice the silence: the lock's own wait
};

// The points of an upload where the connection fails.
const QList<FaultPoint>& UploadPoints() {
    static const QList<FaultPoint> points{
        {"the lock", FaultRelay::Point::AtSql(QStringLiteral("sp_getapplock")), kLockWait},
        {"the removal", FaultRelay::Point::AtSql(QStringLiteral("DELETE FROM vcSysProgRelease")),
         0},
        {"the release row", FaultRelay::Point::AtSql(QStringLiteral("IF EXISTS")), 0},
        {"inside the archive", FaultRelay::Point::AfterBytes(1536 * 1024), 0},
        {"the read-back", FaultRelay::Point::AtSql(QStringLiteral("DATALENGTH")), 0},
        // The first transaction request is the unit's begin; the second is its commit.
        {"the commit", FaultRelay::Point::AtPacket(0x0E, 1, true, false), 0},
        {"the commit's answer", FaultRelay::Point::AtPacket(0x0E, 1, false, true), 0},
    };
    return points;
}

TEST_F(NetworkFaults, AnUploadEndsInTimeSaysWhyAndLeavesOneWholeRelease) {
    const QByteArray earlier = Incompressible(200000, 1);
    const QByteArray fresh = Incompressible(3 * 1048576 + 5, 2);
    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_2000.ZIP");
    ASSERT_TRUE(WriteFile(archive, fresh));
    qint64 longest[2] = {0, 0};
    for (const FaultRelay::Mode mode : {FaultRelay::Mode::Reset, FaultRelay::Mode::BlackHole}) {
        const bool hole = mode == FaultRelay::Mode::BlackHole;
        for (const FaultPoint& p : UploadPoints()) {
            SCOPED_TRACE(std::string(hole ? "black hole at " : "reset at ") + p.name);
            setRelease(QStringLiteral("1000"), earlier);
            m_relay->Arm(mode, p.point);
            QElapsedTimer t;
            t.start();
            const TcData::UnitResult r = upload(QStringLiteral("2000"), archive);
            const qint64 took = t.elapsed();
            std::cout << (hole ? "black hole at " : "reset at ") << p.name << ": " << took
                      << " ms, " << (r.committed ? "stored" : "not stored: ")
                      << r.error.left(160).toStdString() << "\n";
            longest[hole] = qMax(longest[hole], took);
            EXPECT_TRUE(m_relay->Struck());
            m_relay->Heal();
            // Within the bound: the silence, the cancel's as long again, and the lock's wait.
            // Where the tool finds no socket under the driver's connection to give up, the
            // driver ends the lock's wait itself: after the wait and the silence, and its
            // cancel's as long again.
            const int bound = SocketOutOfReach() ? 2 * (kSilence + p.extraSeconds)
                                                 : 2 * kSilence + p.extraSeconds;
            EXPECT_LT(took, bound * 1000 + 4000);
            const QPair<QString, QByteArray> now = held();
            if (r.committed) {
                EXPECT_EQ(now.first, QStringLiteral("2000"));
                EXPECT_TRUE(now.second == fresh);
            } else {
                EXPECT_FALSE(r.error.trimmed().isEmpty());
                const bool earlierKept =
                    now.first == QStringLiteral("1000") && now.second == earlier;
                const bool freshWhole = now.first == QStringLiteral("2000") && now.second == fresh;
                // Only a commit whose answer was lost may have kept the new one, and says so.
                if (r.outcomeUnknown) {
                    EXPECT_TRUE(earlierKept || freshWhole) << now.first.toStdString();
                    std::cout << p.name << ", " << (hole ? "black hole" : "reset")
                              << ": outcome unknown to the tool; the table holds "
                              << now.first.toStdString() << "\n";
                } else
                    EXPECT_TRUE(earlierKept)
                        << now.first.toStdString() << ": " << r.error.toStdString();
                const QString box = UploadFailedText(QStringLiteral("CORPAY"), r);
                if (hole) {
                    EXPECT_TRUE(box.contains(QLatin1String("stopped answering")))
                        << box.toStdString();
                }
            }
            // The next command finds the connection again and works.
            const TcData::UnitResult again = upload(QStringLiteral("3000"), archive);
            EXPECT_TRUE(again.committed) << again.error.toStdString();
        }
    }
    std::cout << "upload: longest try " << longest[0] << " ms with resets, " << longest[1]
              << " ms with black holes (silence bound " << kSilence << " s)\n";
}

// The login no longer asks anything of the server; what the server can do is asked at the
// start of the first unit that moves an archive. A server that stops answering right then fails
// that unit in time, with the reason, before anything is sent, and the next one works.
TEST_F(NetworkFaults, AServerThatStopsAnsweringAfterTheLoginFailsTheFirstUploadWithTheReason) {
    const QByteArray earlier = Incompressible(200000, 3);
    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_2000.ZIP");
    ASSERT_TRUE(WriteFile(archive, Incompressible(300000, 4)));
    for (const FaultRelay::Mode mode : {FaultRelay::Mode::BlackHole, FaultRelay::Mode::Reset}) {
        const bool hole = mode == FaultRelay::Mode::BlackHole;
        SCOPED_TRACE(hole ? "black hole" : "reset");
        OpenModule(m_data); // fresh connections, which have not asked yet
        setRelease(QStringLiteral("1000"), earlier);
        m_relay->Arm(mode, FaultRelay::Point::AtSql(QStringLiteral("HASHBYTES('SHA2_256'")));
        QElapsedTimer t;
        t.start();
        QString thrown;
        const TcData::UnitResult r = upload(QStringLiteral("2000"), archive, &thrown);
        EXPECT_TRUE(m_relay->Struck());
        m_relay->Heal();
        EXPECT_LT(t.elapsed(), 2 * kSilence * 1000 + 4000);
        EXPECT_FALSE(r.committed);
        EXPECT_EQ(held().first, QStringLiteral("1000"));
        // A unit that could not start is reported by what the upload throws.
        const QString box =
            thrown.isEmpty() ? UploadFailedText(QStringLiteral("CORPAY"), r) : thrown;
        EXPECT_TRUE(box.contains(QLatin1String("nothing of it was kept"))) << box.toStdString();
        if (hole) {
            EXPECT_TRUE(box.contains(QLatin1String("stopped answering"))) << box.toStdString();
        }
        const TcData::UnitResult again = upload(QStringLiteral("3000"), archive);
        EXPECT_TRUE(again.committed) << again.error.toStdString();
    }
}

TEST_F(NetworkFaults, ADownloadEndsInTimeAndSaysTheConnectionFailedNotTheFile) {
    ScopedScriptedDialogs boxes;
    const QByteArray stored =
        HandMadeZip({{QByteArrayLiteral("CORPAY.EXE"), Incompressible(2 * 1048576 + 11, 3)}});
    setRelease(QStringLiteral("1000"), stored);
    ASSERT_TRUE(QDir().mkpath(sExePath + QStringLiteral("Temp")));
    const QList<FaultPoint> points{
        {"the lookup", FaultRelay::Point::AtSql(QStringLiteral("DATALENGTH([RARFile])")), 0},
        {"the archive's request", FaultRelay::Point::AtSql(QStringLiteral("SELECT [RARFile]")), 0},
        {"the archive on its way",
         FaultRelay::Point::AtSql(QStringLiteral("SELECT [RARFile]"), true), 0},
    };
    qint64 longest[2] = {0, 0};
    for (const FaultRelay::Mode mode : {FaultRelay::Mode::Reset, FaultRelay::Mode::BlackHole}) {
        for (const FaultPoint& p : points) {
            SCOPED_TRACE(
                std::string(mode == FaultRelay::Mode::Reset ? "reset at " : "black hole at ") +
                p.name);
            const QString temp = sExePath + QStringLiteral("Temp/CORPAY_1000.ZIP");
            QFile::remove(temp);
            m_relay->Arm(mode, p.point);
            QElapsedTimer t;
            t.start();
            QString failure;
            try {
                TestDownload(*cData, QStringLiteral("CORPAY_1000.ZIP"), QStringLiteral("CORPAY"),
                             sExePath);
            } catch (const std::exception& e) {
                failure = ErrorText(e);
            }
            m_relay->Heal();
            const bool hole = mode == FaultRelay::Mode::BlackHole;
            longest[hole] = qMax(longest[hole], t.elapsed());
            EXPECT_LT(t.elapsed(), 2 * kSilence * 1000 + 4000);
            // A reset is tried again on a fresh connection and may go through; a black hole
            // is not, and a download that fails never leaves a half archive.
            if (QFile::exists(temp)) {
                QFile f(temp);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_TRUE(f.readAll() == stored);
            }
            if (!failure.isEmpty()) {
                EXPECT_FALSE(failure.contains(QLatin1String("Cannot save")))
                    << failure.toStdString();
                EXPECT_TRUE(failure.startsWith(QLatin1String("The download of CORPAY")))
                    << failure.toStdString();
            }
            boxes->boxes.clear();
        }
    }
    std::cout << "download: longest try " << longest[0] << " ms with resets, " << longest[1]
              << " ms with black holes (silence bound " << kSilence << " s)\n";
}

TEST_F(NetworkFaults, ASlowLinkThatKeepsMovingIsNeverCut) {
    // 64 KiB/s each way: 2 MiB takes half a minute, ten times the silence the tool allows.
    const QByteArray stored =
        HandMadeZip({{QByteArrayLiteral("CORPAY.EXE"), Incompressible(2 * 1048576, 4)}});
    setRelease(QStringLiteral("2000"), stored);
    m_relay->SetRate(64 * 1024);
    ASSERT_TRUE(QDir().mkpath(sExePath + QStringLiteral("Temp")));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(
        TestDownload(*cData, QStringLiteral("CORPAY_2000.ZIP"), QStringLiteral("CORPAY"), sExePath),
        DownloadResult::Unpacked);
    EXPECT_GT(t.elapsed(), 20000);
    std::cout << "slow link at 64 KiB/s: the download took " << t.elapsed() << " ms\n";
    if (SocketOutOfReach())
        GTEST_SKIP() << "the upload over a slow link is cut where the tool finds no socket "
                        "under the driver's connection (the host's FreeTDS under Wine, or "
                        "CORUPD_TEST_SOCKETS_OUT_OF_REACH=1): it cannot keep the send buffer "
                        "small; FreeTDS hands the whole archive to the system and waits for the "
                        "answer, and the silence bound cuts the link (under Wine: after 6.3 s, "
                        "\"The server stopped answering: nothing came from it for 3 seconds, and "
                        "it did not answer the request to cancel within as long again. "
                        "([FreeTDS][SQL Server]Timeout expired)\")";

    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_3000.ZIP");
    ASSERT_TRUE(WriteFile(archive, stored));
    t.restart();
    const TcData::UnitResult r = upload(QStringLiteral("3000"), archive);
    EXPECT_TRUE(r.committed) << r.error.toStdString();
    EXPECT_GT(t.elapsed(), 20000);
    std::cout << "slow link at 64 KiB/s: the upload took " << t.elapsed() << " ms\n";
    EXPECT_EQ(held().first, QStringLiteral("3000"));
}

TEST_F(NetworkFaults, AStopEndsTheUploadEvenWhenTheServerIsSilent) {
    const QByteArray earlier("earlier");
    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_2000.ZIP");
    ASSERT_TRUE(WriteFile(archive, Incompressible(3 * 1048576, 5)));
    SetNetworkSilenceSecondsForTests(30); // the stop, not the silence, must end it
    OpenModule(m_data);
    for (const FaultPoint& p :
         {FaultPoint{"inside the archive", FaultRelay::Point::AfterBytes(1536 * 1024), 0},
          FaultPoint{"the read-back", FaultRelay::Point::AtSql(QStringLiteral("DATALENGTH")), 0}}) {
        SCOPED_TRACE(p.name);
        setRelease(QStringLiteral("1000"), earlier);
        m_relay->Arm(FaultRelay::Mode::BlackHole, p.point);
        QTimer::singleShot(1500, [] { RequestTransferStop(); });
        QElapsedTimer t;
        t.start();
        const TcData::UnitResult r = upload(QStringLiteral("2000"), archive);
        m_relay->Heal();
        EXPECT_FALSE(r.committed);
        EXPECT_TRUE(r.stopped);
        EXPECT_LT(t.elapsed(), 1500 + kStopGraceMs + 3000);
        EXPECT_EQ(held().first, QStringLiteral("1000"));
        EXPECT_TRUE(
            UploadFailedText(QStringLiteral("CORPAY"), r).contains(QLatin1String("STOPPED")));
        const TcData::UnitResult again = upload(QStringLiteral("3000"), archive);
        EXPECT_TRUE(again.committed) << again.error.toStdString();
    }
}

// While a silent server holds the cloud list or a delete, the calling (window's) thread keeps
// turning: a timer on it is never more than 100 ms late. Stop ends each within the grace, the
// delete is undone, and the next list works.
TEST_F(NetworkFaults, AListOrADeleteKeepsTheWindowTurningAndStopEndsIt) {
    setRelease(QStringLiteral("1000"), QByteArray("earlier"));
    SetNetworkSilenceSecondsForTests(30); // the stop, not the silence, must end it
    OpenModule(m_data);
    const QString list = cData->CloudDialect().CloudListLines().join(QLatin1Char('\n'));
    SelectedRows rows;
    QString error;
    struct Case {
        const char* name;
        FaultRelay::Point point;
        std::function<bool()> run;
    };
    const QList<Case> cases{
        // A connect waits on the encryption question and the login, each up to the login
        // time-out: longer than the stop here.
        {"the connect", FaultRelay::Point::AfterBytes(0),
         [&] {
             SetOdbcLoginTimeoutForTests(30);
             try {
                 const bool opened = cData->ConnectDB_Cloud();
                 SetOdbcLoginTimeoutForTests(5);
                 return opened;
             } catch (const AppError& e) {
                 SetOdbcLoginTimeoutForTests(5);
                 error = e.message();
                 return false;
             }
         }},
        {"the list", FaultRelay::Point::AtSql(QStringLiteral("ORDER BY [ProgName]")),
         [&] { return cData->cloud_SelectRows(list, rows, &error); }},
        {"the delete", FaultRelay::Point::AtSql(QStringLiteral("DELETE FROM vcSysProgRelease")),
         [&] {
             return cData->cloud_ExecSQL(
                 cData->CloudDialect().RemovalStatement(QStringLiteral("CORPAY")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTransferStop();
        m_relay->Arm(FaultRelay::Mode::BlackHole, c.point);
        QTimer::singleShot(1500, [] { RequestTransferStop(); });
        QElapsedTimer since;
        since.start();
        constexpr int kTickMs = 20;
        qint64 last = 0, late = 0;
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = since.elapsed();
            late = qMax(late, now - last - kTickMs);
            last = now;
        });
        tick.start();
        const bool ok = c.run();
        tick.stop();
        const qint64 took = since.elapsed();
        m_relay->Heal();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(m_relay->Struck());
        EXPECT_LT(took, 1500 + kStopGraceMs + 3000);
        EXPECT_LE(late, 100) << "the calling thread stood still";
        EXPECT_EQ(held().first, QStringLiteral("1000"));
        ClearTransferStop();
        EXPECT_TRUE(cData->cloud_SelectRows(list, rows, &error)) << error.toStdString();
        EXPECT_EQ(rows.rows.size(), 1);
        std::cout << c.name << ": ended " << took << " ms after it began (Stop at 1500 ms), "
                  << "the calling thread at most " << late << " ms late\n";
    }
}

TEST_F(NetworkFaults, TheLockIsOneRequestAndTheServerOutlivesLongWaits) {
    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_2000.ZIP");
    ASSERT_TRUE(WriteFile(archive, Incompressible(300000, 6)));
    SetReleaseLockWaitSecondsForTests(20);
    // Another session holds the program's lock; a third is open before the wait.
    const TestSqlServer server = TestSqlServer::FromEnvironment();
    QSqlDatabase holder = m_backend->side(true);
    QSqlDatabase third =
        QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("third"));
    QString reason;
    ASSERT_TRUE(OpenSqlServerDatabase(third, server.address(), sCloudDBName, server.user,
                                      server.pswd, &reason))
        << reason.toStdString();
    const QString take = QStringLiteral(
        "DECLARE @r int, @res nvarchar(255) = N'corUPD release ' + DB_NAME() + N' CORPAY'; "
        "EXEC @r = sp_getapplock @Resource = @res, @LockMode = 'Exclusive', "
        "@LockOwner = 'Session'; SELECT @r");
    const QString letGo =
        QStringLiteral("DECLARE @res nvarchar(255) = N'corUPD release ' + DB_NAME() + N' CORPAY'; "
                       "EXEC sp_releaseapplock @Resource = @res, @LockOwner = 'Session'");
    auto run = [](QSqlDatabase db, const QString& sql) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        const bool ok = q.exec(sql);
        while (q.next()) {
        }
        return ok;
    };
    ASSERT_TRUE(run(holder, take));
    // Held for 10 s, then let go: the upload waits that long in one request and goes through.
    QTimer::singleShot(10000, [&] { run(holder, letGo); });
    QElapsedTimer t;
    t.start();
    const TcData::UnitResult waited = upload(QStringLiteral("2000"), archive);
    EXPECT_TRUE(waited.committed) << waited.error.toStdString();
    EXPECT_GE(t.elapsed(), 9000);
    EXPECT_TRUE(run(third, QStringLiteral("SELECT 1"))) << "the server went down";

    // Held past the whole wait: the upload says another upload holds the program.
    SetReleaseLockWaitSecondsForTests(kLockWait);
    ASSERT_TRUE(run(holder, take));
    const TcData::UnitResult refused = upload(QStringLiteral("3000"), archive);
    EXPECT_FALSE(refused.committed);
    EXPECT_TRUE(refused.error.contains(QLatin1String("Another upload of CORPAY")))
        << refused.error.toStdString();
    EXPECT_TRUE(run(third, QStringLiteral("SELECT 1"))) << "the server went down";
    run(holder, letGo);
    third.close();
    third = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("third"));
}

TEST_F(NetworkFaults, AnArchiveThatShrinksWhileItGoesSaysSoFirst) {
    setRelease(QStringLiteral("1000"), "earlier");
    const QString archive = m_backend->toolFolder() + QStringLiteral("CORPAY_2000.ZIP");
    // The file is cut short once it has begun to travel; a fast machine may have read it
    // whole by then, so the cut is tried a few times.
    QString error;
    for (int attempt = 0; attempt < 5 && error.isEmpty(); ++attempt) {
        ASSERT_TRUE(WriteFile(archive, Incompressible(48 * 1048576, 8)));
        ReleaseRecord r;
        r.progName = QStringLiteral("CORPAY");
        r.version = QStringLiteral("2000");
        r.critical = QStringLiteral("N");
        bool cut = false;
        const TcData::UnitResult result =
            UploadRelease(*cData, r, archive, true, [&](qint64 done, qint64) {
                if (!cut && done > 0) {
                    cut = true;
                    QFile(archive).resize(1048576);
                }
            });
        if (!result.committed)
            error = result.error;
        else
            setRelease(QStringLiteral("1000"), "earlier");
    }
    ASSERT_FALSE(error.isEmpty()) << "the archive was read whole before every cut";
    EXPECT_TRUE(error.startsWith(QLatin1String("Cannot read the archive"))) << error.toStdString();
    std::cout << "a shrinking archive: " << error.toStdString() << "\n";
    EXPECT_EQ(held().first, QStringLiteral("1000"));
}

} // namespace
