/*
 * Shows a running transfer in one status-bar panel, either as a percentage gauge or as a waiting
 * message while another upload of the same program holds it, and places the bar's Stop button
 * beside that panel. The constructor finds the button by its name and shows it either at once or
 * when a single-shot timer fires. Waiting keeps the panel's own text so that Update or the
 * destructor can put it back. Both callbacks capture this, so the gauge must outlive them.
 */
#include "TransferGauge.h"

#include "StatusBar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetrics>

TransferGauge::TransferGauge(TStatusBar* bar, int stopAfterMs) : m_bar(bar) {
    if (!m_bar)
        return;
    m_stop = m_bar->findChild<QAbstractButton*>(kStopButton);
    if (stopAfterMs <= 0) {
        showStop();
        return;
    }
    // The command lets the window's events turn while it waits, so the timer fires then.
    m_showStop.setSingleShot(true);
    QObject::connect(&m_showStop, &QTimer::timeout, [this] { showStop(); });
    m_showStop.start(stopAfterMs);
}

void TransferGauge::showStop() {
    if (m_stop && m_bar->PanelCount() > kPanel) {
        // Right of the gauge, as tall as the bar's panels.
        const QRect gauge = m_bar->PanelRect(kPanel);
        // Starts 3 px right of the panel and is at least 48 px wide.
        m_stop->setGeometry(gauge.right() + 3, gauge.top(), qMax(m_stop->sizeHint().width(), 48),
                            gauge.height());
        m_stop->setEnabled(true);
        m_stop->show();
        m_stop->raise();
    }
}

TransferGauge::~TransferGauge() {
    if (m_stop)
        m_stop->hide();
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    if (m_waitShown) {
        m_bar->PanelAt(kPanel).text = m_designText;
        m_bar->setToolTip(QString());
    }
    // Neither a gauge nor a wait was ever shown, so the panel is left as it was.
    if (!m_sinceShown.isValid() && !m_waitShown)
        return;
    m_bar->PanelAt(kPanel).gaugeValue = 0;
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Text);
}

QString TransferGauge::WaitingText(const QString& progName) {
    return QStringLiteral("Waiting for the other upload of ") + progName;
}

QString TransferGauge::FittingWaitingText(const QString& progName, const QFont& font,
                                          int panelWidth) {
    // The bar draws a panel's text 4 px in from each side.
    const QFontMetrics metrics(font);
    // For example, a 60 px panel leaves 52 px for the text.
    const int room = panelWidth - 8;
    for (const QString& text :
         {WaitingText(progName), QStringLiteral("Waiting"), QStringLiteral("Wait")})
        if (metrics.horizontalAdvance(text) <= room)
            return text;
    // Even when "Wait" is too wide, it is still the text shown.
    return QStringLiteral("Wait");
}

void TransferGauge::Waiting(const QString& progName) {
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    if (!m_waitShown) {
        // The text is kept only on the first wait, so later waits don't store the waiting text as
        // the text to restore.
        m_designText = m_bar->PanelAt(kPanel).text;
        m_waitShown = true;
    }
    // The whole text is the bar's tool tip (and the panel's accessible text).
    m_bar->PanelAt(kPanel).text =
        FittingWaitingText(progName, m_bar->font(), m_bar->PanelRect(kPanel).width());
    m_bar->setToolTip(WaitingText(progName));
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Text);
    QCoreApplication::processEvents();
}

std::function<void()> TransferGauge::WaitingCallback(const QString& progName) {
    return [this, progName] { Waiting(progName); };
}

void TransferGauge::Update(qint64 done, qint64 total) {
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    // The first call always passes, because the timer is not yet started.
    if (m_sinceShown.isValid() && m_sinceShown.elapsed() < kIntervalMs)
        return;
    m_sinceShown.start();
    if (m_waitShown) {
        // The other upload ended: this one is on its way.
        m_bar->PanelAt(kPanel).text = m_designText;
        m_bar->setToolTip(QString());
        m_waitShown = false;
    }
    const int percent =
        total > 0 ? static_cast<int>(qBound(qint64(0), done * 100 / total, qint64(100))) : 100;
    m_bar->PanelAt(kPanel).gaugeValue = percent;
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Gauge);
    QCoreApplication::processEvents();
}

TransferProgress TransferGauge::Callback() {
    return [this](qint64 done, qint64 total) { Update(done, total); };
}
