#include "NetworkWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

int SilenceFromEnvironment() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORUPD_NETWORK_SILENCE_S", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

int LockWaitFromEnvironment() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORUPD_RELEASE_LOCK_WAIT_S", &ok);
    return ok && seconds > 0 ? seconds : 120;
}

std::atomic<int>& LockWait() {
    static std::atomic<int> seconds{LockWaitFromEnvironment()};
    return seconds;
}

std::atomic<int>& Silence() {
    static std::atomic<int> seconds{SilenceFromEnvironment()};
    return seconds;
}

std::atomic<bool> g_stop{false};
std::atomic<int> g_leftBehind{0};

// The interrupt of the call running now; a stop and the work's own changes take turns.
std::mutex g_interruptMutex;
std::function<void()> g_interrupt;
bool g_running = false;
// Whether the person's stop ends the call running now.
bool g_stoppable = true;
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

// What the runner and its work share. It lives as long as either needs it: a work left behind
// still reports into it.
struct OffThreadWork::Shared {
    quint64 call = 0;
    bool stoppable = true;
    std::atomic<qint64> done{-1};
    std::atomic<qint64> total{-1};
    std::mutex mutex;
    std::condition_variable finished;
    bool over = false;
    QString result;
    // Held by the work whenever it may touch its caller's state, that is always but inside
    // OnServer; the runner takes it to leave the work behind, so it never does so while the
    // work writes into the caller's file or results.
    std::mutex callerState;
    bool holding = false; // the work's alone
    std::atomic<bool> started{false};
    std::function<void()> endLeftBehind;
    bool leftBehind = false; // under callerState
    OffThreadWork handle;
};

int NetworkSilenceSeconds() {
    return Silence().load();
}

void SetNetworkSilenceSecondsForTests(int seconds) {
    Silence() = seconds > 0 ? seconds : SilenceFromEnvironment();
}

int ReleaseLockWaitSeconds() {
    return LockWait().load();
}

void SetReleaseLockWaitSecondsForTests(int seconds) {
    LockWait() = seconds > 0 ? seconds : LockWaitFromEnvironment();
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
        if (g_interrupt && g_stop && g_stoppable)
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
    // A work left behind no longer owns the interrupt: a later call does.
    if (g_call == m_shared->call)
        g_interrupt = std::move(interrupt);
}

void OffThreadWork::Progress(qint64 done, qint64 total) {
    m_shared->total = total;
    m_shared->done = done;
}

bool OffThreadWork::StopRequested() const {
    return m_shared->stoppable && TransferStopRequested();
}

void OffThreadWork::LetCallerGo() {
    if (m_shared->holding) {
        m_shared->holding = false;
        m_shared->callerState.unlock();
    }
}

bool OffThreadWork::TryTakeCallerBack() {
    m_shared->callerState.lock();
    if (m_shared->leftBehind) {
        m_shared->callerState.unlock();
        return false;
    }
    m_shared->holding = true;
    return true;
}

void OffThreadWork::TakeCallerBack() {
    if (!TryTakeCallerBack())
        throw WorkLeftBehind{};
}

int WorksLeftBehind() {
    return g_leftBehind.load();
}

void ExitIfWorkLeftBehind(int status) {
    if (g_leftBehind.load() == 0)
        return;
    std::fflush(nullptr);
    std::_Exit(status);
}

QString RunOffThread(const std::function<QString(OffThreadWork&)>& work,
                     const OffThreadOptions& options) {
    const auto shared = std::make_shared<OffThreadWork::Shared>();
    shared->handle.m_shared = shared.get();
    shared->stoppable = options.stoppable;
    shared->endLeftBehind = options.endLeftBehind;
    quint64 call = 0;
    {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        g_running = true;
        g_stoppable = options.stoppable;
        g_interrupt = nullptr;
        call = ++g_call;
    }
    shared->call = call;
    // The thread keeps its own copy of the work, so a work left behind still has itself.
    std::thread worker([shared, work] {
        // The work holds its caller's state from the start.
        shared->callerState.lock();
        shared->holding = true;
        shared->started = true;
        QString result;
        bool leftBehind = false;
        try {
            result = work(shared->handle);
        } catch (const WorkLeftBehind&) {
            leftBehind = true;
        } catch (const std::exception& e) {
            result = QString::fromLocal8Bit(e.what());
        } catch (...) {
            result = QStringLiteral("The call to the server failed and gave no reason.");
        }
        {
            std::lock_guard<std::mutex> lock(g_interruptMutex);
            if (g_call == shared->call)
                g_interrupt = nullptr;
        }
        // Over before the caller's state is let go: a runner that takes it then finds the work
        // done, and never reports a finished work (a commit that went through) as left behind.
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!leftBehind)
                shared->result = result;
            shared->over = true;
            shared->finished.notify_all();
        }
        if (shared->holding) {
            shared->holding = false;
            shared->callerState.unlock();
        } else if (!leftBehind) {
            // Left behind as the work let its last call go (a destructor's, which says nothing).
            std::lock_guard<std::mutex> lock(shared->callerState);
            leftBehind = shared->leftBehind;
        }
        if (leftBehind && shared->endLeftBehind)
            shared->endLeftBehind();
    });

    // The window's thread keeps painting and taking input meanwhile; a thread without events
    // of its own (or a program without an application object) just waits.
    const bool pump = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    QElapsedTimer since;
    since.start();
    qint64 shownDone = -1;
    qint64 nextWaitingMs = options.waitingAfterMs;
    const auto passProgress = [&] {
        const qint64 done = shared->done.load();
        if (done >= 0 && done != shownDone && options.progress) {
            shownDone = done;
            options.progress(done, shared->total.load());
        }
    };
    qint64 stoppedAtMs = -1;
    // When the wait was ended from outside (or would have been, had there been a way), and
    // whether the work has then been left behind.
    qint64 hardStoppedAtMs = -1;
    bool hardStopWorked = false;
    bool deadlineHit = false;
    bool leftBehind = false;
    // The watch on silence: what moved last, and when.
    qint64 lastDone = -1, lastMoved = -1, movedAtMs = 0, nextLookMs = 0;
    qint64 silencedAtMs = -1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->finished.wait_for(lock, std::chrono::milliseconds(pump ? 15 : 50),
                                          [&] { return shared->over; }))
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
            const qint64 done = shared->done.load();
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
        if (hardStoppedAtMs < 0) {
            if (stoppedAtMs < 0 && options.stoppable && TransferStopRequested())
                stoppedAtMs = since.elapsed();
            deadlineHit = options.deadlineMs >= 0 && since.elapsed() >= options.deadlineMs;
            if (deadlineHit ||
                (stoppedAtMs >= 0 && since.elapsed() - stoppedAtMs >= kStopGraceMs) ||
                (silencedAtMs >= 0 && since.elapsed() - silencedAtMs >= kStopGraceMs)) {
                hardStoppedAtMs = since.elapsed();
                hardStopWorked = options.hardStop && options.hardStop();
            }
        }
        // Nothing ended the wait: the work is left behind, once it lets its caller's state go
        // (it does inside every call to the server, which is where it waits).
        if (hardStoppedAtMs >= 0 &&
            (!hardStopWorked || since.elapsed() - hardStoppedAtMs >= kStopGraceMs) &&
            shared->started && shared->callerState.try_lock()) {
            const bool over = [&] {
                std::lock_guard<std::mutex> lock(shared->mutex);
                return shared->over;
            }();
            if (!over)
                shared->leftBehind = true;
            shared->callerState.unlock();
            if (!over) {
                leftBehind = true;
                break;
            }
        }
    }
    QString result;
    if (leftBehind) {
        worker.detach();
        ++g_leftBehind;
        // The work left behind no longer owns the interrupt, whatever it does later.
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        if (g_call == call) {
            g_interrupt = nullptr;
            ++g_call;
        }
    } else {
        worker.join();
        result = shared->result;
    }
    // What the work handed to this thread (a notice to show) is done before the caller goes on.
    if (pump)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    {
        std::lock_guard<std::mutex> lock(g_interruptMutex);
        g_running = false;
    }
    passProgress();
    if (leftBehind) {
        if (options.leftBehind)
            options.leftBehind();
        const bool stopped = stoppedAtMs >= 0 && !deadlineHit && silencedAtMs < 0;
        if (stopped)
            return QStringLiteral("Stopped.");
        if (silencedAtMs >= 0)
            return ServerWentSilentText(int((options.silenceMs + 999) / 1000), true);
        return options.deadlineText.isEmpty()
                   ? QStringLiteral("The server stopped answering, and the connection was "
                                    "given up.")
                   : options.deadlineText;
    }
    const bool hardStopped = hardStopWorked;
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
