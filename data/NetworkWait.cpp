#include "NetworkWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

int SilenceFromEnvironment() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORUPD_NETWORK_SILENCE_S", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

std::atomic<int> g_lockWait{120};

std::atomic<int>& Silence() {
    static std::atomic<int> seconds{SilenceFromEnvironment()};
    return seconds;
}

std::atomic<bool> g_stop{false};

// The interrupt of the call running now; a stop and the work's own changes take turns.
std::mutex g_interruptMutex;
std::function<void()> g_interrupt;
bool g_running = false;
// Counts the calls, so an interrupt meant for one never reaches a later one.
quint64 g_call = 0;

// Interrupts what the call runs now, from a thread of its own: the interrupt (SQLCancel)
// writes to the connection and may wait on the driver.
void InterruptCall(quint64 call) {
    std::thread([call] {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        if (g_interrupt && g_call == call)
            g_interrupt();
    }).detach();
}

} // namespace

struct OffThreadWork::Shared {
    std::atomic<qint64> done{-1};
    std::atomic<qint64> total{-1};
    std::mutex mutex;
    std::condition_variable finished;
    bool over = false;
};

int NetworkSilenceSeconds() {
    return Silence().load();
}

void SetNetworkSilenceSecondsForTests(int seconds) {
    Silence() = seconds > 0 ? seconds : SilenceFromEnvironment();
}

int ReleaseLockWaitSeconds() {
    return g_lockWait.load();
}

void SetReleaseLockWaitSecondsForTests(int seconds) {
    g_lockWait = seconds > 0 ? seconds : 120;
}

QString ReleaseLockWaitText() {
    const int seconds = ReleaseLockWaitSeconds();
    return seconds == 120 ? QStringLiteral("two minutes")
                          : QStringLiteral("%1 seconds").arg(seconds);
}

QString ServerStoppedAnsweringText(int silenceSeconds) {
    return QStringLiteral("The server stopped answering: nothing came from it for %1 seconds, "
                          "and it did not answer the request to cancel within as long again.")
        .arg(silenceSeconds);
}

QString ServerWentSilentText(int silenceSeconds, bool gaveUp) {
    return QStringLiteral("The server stopped answering: nothing came from it for %1 seconds, "
                          "so the statement was cancelled%2.")
        .arg(silenceSeconds)
        .arg(gaveUp ? QStringLiteral(", and the connection was given up when the cancel went "
                                     "unanswered")
                    : QString());
}

bool DriverBoundsOff() {
    static const bool off = qEnvironmentVariableIntValue("CORUPD_TEST_OWN_BOUNDS_ONLY") == 1;
    return off;
}

bool IsServerSilence(const QString& reason) {
    return reason.startsWith(QLatin1String("The server stopped answering:"));
}

void RequestTransferStop() {
    g_stop = true;
    // The interrupt (SQLCancel) writes to the connection and may wait on the driver: never on
    // the window's thread. It runs holding the lock, so the work cannot replace it meanwhile
    // (nor free what it cancels); a statement that began since is cancelled as well, as the
    // stop holds for the whole command.
    std::thread([] {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        if (g_interrupt && g_stop)
            g_interrupt();
    }).detach();
}

bool TransferStopRequested() {
    return g_stop.load();
}

void ClearTransferStop() {
    g_stop = false;
}

bool TransferRunning() {
    std::lock_guard<std::mutex> lock(g_interruptMutex);
    return g_running;
}

void OffThreadWork::SetInterrupt(std::function<void()> interrupt) {
    std::lock_guard<std::mutex> lock(g_interruptMutex);
    g_interrupt = std::move(interrupt);
}

void OffThreadWork::Progress(qint64 done, qint64 total) {
    m_shared->total = total;
    m_shared->done = done;
}

QString RunOffThread(const std::function<QString(OffThreadWork&)>& work,
                     const OffThreadOptions& options) {
    OffThreadWork::Shared shared;
    OffThreadWork handle;
    handle.m_shared = &shared;
    quint64 call = 0;
    {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        g_running = true;
        call = ++g_call;
    }
    QString result;
    std::thread worker([&] {
        try {
            result = work(handle);
        } catch (const std::exception& e) {
            result = QString::fromLocal8Bit(e.what());
        } catch (...) {
            result = QStringLiteral("The call to the server failed and gave no reason.");
        }
        {
            std::lock_guard<std::mutex> lock(g_interruptMutex);
            g_interrupt = nullptr;
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.over = true;
        shared.finished.notify_all();
    });

    // The window's thread keeps painting and taking input meanwhile; a thread without events
    // of its own (or a program without an application object) just waits.
    const bool pump = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    QElapsedTimer since;
    since.start();
    qint64 shownDone = -1;
    qint64 nextWaitingMs = options.waitingAfterMs;
    const auto passProgress = [&] {
        const qint64 done = shared.done.load();
        if (done >= 0 && done != shownDone && options.progress) {
            shownDone = done;
            options.progress(done, shared.total.load());
        }
    };
    qint64 stoppedAtMs = -1;
    bool hardStopped = false;
    bool deadlineHit = false;
    // The watch on silence: what moved last, and when.
    qint64 lastDone = -1, lastMoved = -1, movedAtMs = 0, nextLookMs = 0;
    qint64 silencedAtMs = -1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            if (shared.finished.wait_for(lock, std::chrono::milliseconds(pump ? 15 : 50),
                                         [&] { return shared.over; }))
                break;
        }
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 15);
        passProgress();
        if (options.waiting && since.elapsed() >= nextWaitingMs) {
            options.waiting();
            nextWaitingMs = since.elapsed() + 1000;
        }
        if (options.silenceMs >= 0 && silencedAtMs < 0 && since.elapsed() >= nextLookMs) {
            nextLookMs = since.elapsed() + 100;
            const qint64 done = shared.done.load();
            const qint64 moved = options.moved ? options.moved() : -1;
            if (done != lastDone || moved != lastMoved) {
                lastDone = done;
                lastMoved = moved;
                movedAtMs = since.elapsed();
            } else if (since.elapsed() - movedAtMs >= options.silenceMs) {
                silencedAtMs = since.elapsed();
                InterruptCall(call);
            }
        }
        if (options.hardStop && !hardStopped) {
            if (stoppedAtMs < 0 && options.stoppable && TransferStopRequested())
                stoppedAtMs = since.elapsed();
            deadlineHit = options.deadlineMs >= 0 && since.elapsed() >= options.deadlineMs;
            if (deadlineHit ||
                (stoppedAtMs >= 0 && since.elapsed() - stoppedAtMs >= kStopGraceMs) ||
                (silencedAtMs >= 0 && since.elapsed() - silencedAtMs >= kStopGraceMs)) {
                hardStopped = true;
                options.hardStop();
            }
        }
    }
    worker.join();
    // What the work handed to this thread (a notice to show) is done before the caller goes on.
    if (pump)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        g_running = false;
    }
    passProgress();
    if (deadlineHit && !result.isEmpty() && !options.deadlineText.isEmpty())
        return options.deadlineText + QStringLiteral(" (") + result + QLatin1Char(')');
    // The silence the watch saw is the reason, whatever the driver made of the cancel; a
    // person's stop in the meantime is the person's.
    if (silencedAtMs >= 0 && !result.isEmpty() && !IsServerSilence(result) &&
        !(options.stoppable && TransferStopRequested()))
        return ServerWentSilentText(int((options.silenceMs + 999) / 1000), hardStopped) +
               QStringLiteral(" (") + result + QLatin1Char(')');
    return result;
}
