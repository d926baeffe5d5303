#pragma once
// Waits on the cloud server: how long the server may stay silent, the person's stop, and the
// calls that may wait long (the application lock, an archive on its way, the commit), which
// run on a thread of their own while the calling thread keeps its events turning, so the
// window paints and takes input. The layers above see progress, a waiting state and a stop,
// never a thread.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <type_traits>

// How long the server may stay silent while the tool waits for it, in seconds. After that
// much silence the statement is cancelled; when the cancel is not answered within as long
// again, the connection is dropped. A slow link that keeps moving is never cut: the bound
// counts silence, not the length of a transfer. 60 s unless CORUPD_NETWORK_SILENCE_S says
// otherwise (for tests and troubleshooting).
int NetworkSilenceSeconds();
void SetNetworkSilenceSecondsForTests(int seconds);

// How long an upload waits for another upload of the same program: two minutes, in one
// request to the server, unless CORUPD_RELEASE_LOCK_WAIT_S says otherwise (for tests and
// troubleshooting). Tests shorten it.
int ReleaseLockWaitSeconds();
void SetReleaseLockWaitSecondsForTests(int seconds);
// "two minutes", or the seconds of a shortened wait.
QString ReleaseLockWaitText();

// Whether the drivers' own bounds on silence are off, so that only the tool's own bounds hold
// (the watch on the connection's socket, the login time-out, the deadlines): a switch for the
// tests (CORUPD_TEST_OWN_BOUNDS_ONLY=1), standing in for a driver without bounds of its own.
bool DriverBoundsOff();

// The text for a statement the server stopped answering, and whether a reason begins with it.
QString ServerStoppedAnsweringText(int silenceSeconds);
// The same when the tool's own watch on the connection saw the silence: the statement was
// cancelled, and gaveUp tells that the cancel went unanswered and the connection was given up.
QString ServerWentSilentText(int silenceSeconds, bool gaveUp);
bool IsServerSilence(const QString& reason);

// The person's stop of the running transfer (the window's Stop button, Esc). Whatever waits
// on the server is cancelled; the unit then rolls back.
void RequestTransferStop();
bool TransferStopRequested();
// Every command that can be stopped starts with a clear stop.
void ClearTransferStop();
// Whether a call that can be stopped is running now.
bool TransferRunning();

// Thrown inside the work when the runner has left it behind: the work then unwinds without
// touching anything of its caller's again.
struct WorkLeftBehind {};

// Handed to the work that runs off the calling thread.
class OffThreadWork {
  public:
    // The way to interrupt what the work is waiting on now (SQLCancel of its statement), or
    // an empty function when nothing is to be interrupted. A stop calls it from another
    // thread, never after it has been replaced, nor once the runner has left the work behind.
    void SetInterrupt(std::function<void()> interrupt);
    // How far the work has got; passed on to the caller's progress on the calling thread.
    void Progress(qint64 done, qint64 total);
    // Whether the person stopped the command, for work that a stop ends.
    bool StopRequested() const;

    // Runs call, which may wait on the server, and returns what it returns. The work touches
    // what its caller owns (the caller's files, devices, results, its captured references)
    // only outside such calls: meanwhile the runner may leave the work behind and return,
    // and the call then ends in WorkLeftBehind. What call itself touches must be the work's
    // own (its locals, copies).
    template <class Call> auto OnServer(Call&& call) -> decltype(call()) {
        LetCallerGo();
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            TakeCallerBack();
        } else {
            auto result = call();
            TakeCallerBack();
            return result;
        }
    }
    // The same for a call that must not throw (a destructor's): when the work was left
    // behind meanwhile, it says so, and the work must then return without touching its
    // caller's state.
    template <class Call> bool OnServerQuietly(Call&& call) {
        LetCallerGo();
        call();
        return TryTakeCallerBack();
    }

  private:
    friend QString RunOffThread(const std::function<QString(OffThreadWork&)>&,
                                const struct OffThreadOptions&);
    void LetCallerGo();
    void TakeCallerBack(); // throws WorkLeftBehind
    bool TryTakeCallerBack();
    struct Shared;
    Shared* m_shared = nullptr;
};

struct OffThreadOptions {
    // Called on the calling thread with what the work reported, at least at the end.
    std::function<void(qint64 done, qint64 total)> progress = {};
    // Called on the calling thread once the work has run for waitingAfterMs, and again every
    // second while it goes on: the server makes the tool wait (another upload holds the lock).
    std::function<void()> waiting = {};
    int waitingAfterMs = 400;
    // Ends a wait the driver would not end itself (shuts the connection's socket down): after
    // a stop that the server does not answer within kStopGraceMs, and when the work is still
    // running at deadlineMs; false when it found no way to. Empty: none.
    std::function<bool()> hardStop = {};
    // Whether the person's stop ends the work; what tidies up after a stopped command is not.
    bool stoppable = true;
    // The tool's own bound on the server's silence, whatever the driver does: when neither the
    // work's progress nor moved() has changed for silenceMs, what the work waits on is
    // interrupted as a stop would; when that is not confirmed within kStopGraceMs, hardStop
    // gives the connection up. Negative: no such watch. moved() counts the bytes the
    // connection has moved (its socket's), -1 when unknown.
    qint64 silenceMs = -1;
    std::function<qint64()> moved = {};
    qint64 deadlineMs = -1;
    // What the work failed with when the deadline ended it; the driver's text follows it.
    QString deadlineText = {};
    // Called on the calling thread when the runner left the work behind: where the wait could
    // not be ended from outside (no hardStop, one that found no way, or one that did not end
    // it within kStopGraceMs), the runner returns without it. The work's connection is then
    // never to be used again, nor closed, since the work may still be inside the driver with
    // it.
    std::function<void()> leftBehind = {};
    // Run on the work's own thread once a work left behind has ended (the driver let it go):
    // what it held on the server goes then (the session ends, and with it its transaction and
    // the locks it holds or was granted meanwhile). What it captures must be its own.
    std::function<void()> endLeftBehind = {};
};

// How long a stop waits for the server to confirm it before the connection is given up.
inline constexpr qint64 kStopGraceMs = 3000;

// Runs work on a thread of its own and returns what it returns. Meanwhile the calling thread
// processes its events (when it is the application's thread) and passes progress on. The
// work must not touch Qt's database objects: only what it was given, such as a raw handle
// that the calling thread leaves alone meanwhile (the connect, which opens its connection
// there, is the one exception). Nor may it use QRegularExpression: the stack Qt keeps for it
// per thread crashes the MinGW build when the thread ends.
// A wait that neither the interrupt nor the hardStop ends within its grace is left behind:
// the runner returns why (a stop says "Stopped."), the work goes on alone until the driver
// lets it go, and the work's own copy of itself keeps what it captured by value alive.
QString RunOffThread(const std::function<QString(OffThreadWork&)>& work,
                     const OffThreadOptions& options = {});

// How many works the runner has left behind in this run. A process that left one behind ends
// without its teardown (ExitLeavingWorkBehind): the work may still be inside the driver, and
// the driver's and Qt's teardown would wait on it or free what it uses.
int WorksLeftBehind();
// Ends the process with status at once, its output flushed, when a work was left behind;
// returns otherwise.
void ExitIfWorkLeftBehind(int status);
