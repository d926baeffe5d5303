#pragma once
// How far an archive has travelled, shown in the status bar's narrow third panel as its gauge
// while an upload or a download runs, with the bar's Stop button beside it. The window
// repaints with every update; updates come at most every 200 ms, so a fast transfer is not
// slowed down by painting.
#include "DatabaseBackend.h"

#include <QElapsedTimer>
#include <QTimer>

class TStatusBar;

class TransferGauge final {
  public:
    static constexpr int kPanel = 2;
    static constexpr qint64 kIntervalMs = 200;

    // stopAfterMs: the Stop button shows only once the command has run that long (a list or a
    // delete, which usually end at once, never flashes it); 0 shows it at once.
    explicit TransferGauge(TStatusBar* bar, int stopAfterMs = 0);
    // The panel goes back to its plain, empty text when the command ends.
    ~TransferGauge();
    TransferGauge(const TransferGauge&) = delete;
    TransferGauge& operator=(const TransferGauge&) = delete;

    void Update(qint64 done, qint64 total);
    TransferProgress Callback();
    // While another upload of the program holds it: the panel says so, and the window
    // repaints and takes input between the waits.
    void Waiting(const QString& progName);
    std::function<void()> WaitingCallback(const QString& progName);

    static QString WaitingText(const QString& progName);
    // What of the waiting text fits the panel: the whole text, else "Waiting", else "Wait".
    static QString FittingWaitingText(const QString& progName, const class QFont& font,
                                      int panelWidth);
    // A command that usually ends at once (a list, a delete, a connect) shows Stop only after
    // this long.
    static constexpr int kStopShowsAfterMs = 400;
    // The Stop button's name; the window puts it on the bar, hidden until a transfer runs.
    static inline const QString kStopButton = QStringLiteral("btnStopTransfer");

  private:
    TStatusBar* m_bar;
    QElapsedTimer m_sinceShown;
    bool m_waitShown = false;
    QString m_designText;
    class QAbstractButton* m_stop = nullptr;
    QTimer m_showStop;
    void showStop();
};
