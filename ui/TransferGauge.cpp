#include "TransferGauge.h"

#include "StatusBar.h"

#include <QCoreApplication>

TransferGauge::TransferGauge(TStatusBar* bar) : m_bar(bar) {}

TransferGauge::~TransferGauge() {
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    if (m_waitShown) {
        m_bar->PanelAt(kPanel).text = m_designText;
        m_bar->setToolTip(QString());
    }
    if (!m_sinceShown.isValid() && !m_waitShown)
        return;
    m_bar->PanelAt(kPanel).gaugeValue = 0;
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Text);
}

QString TransferGauge::WaitingText(const QString& progName) {
    return QStringLiteral("Waiting for the other upload of ") + progName;
}

void TransferGauge::Waiting(const QString& progName) {
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    if (!m_waitShown) {
        m_designText = m_bar->PanelAt(kPanel).text;
        m_waitShown = true;
    }
    m_bar->PanelAt(kPanel).text = WaitingText(progName);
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
