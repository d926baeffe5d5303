#include "TransferGauge.h"

#include "StatusBar.h"

#include <QCoreApplication>

TransferGauge::TransferGauge(TStatusBar* bar) : m_bar(bar) {}

TransferGauge::~TransferGauge() {
    if (!m_bar || m_bar->PanelCount() <= kPanel || !m_sinceShown.isValid())
        return;
    m_bar->PanelAt(kPanel).gaugeValue = 0;
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Text);
}

void TransferGauge::Update(qint64 done, qint64 total) {
    if (!m_bar || m_bar->PanelCount() <= kPanel)
        return;
    if (m_sinceShown.isValid() && m_sinceShown.elapsed() < kIntervalMs)
        return;
    m_sinceShown.start();
    const int percent =
        total > 0 ? static_cast<int>(qBound(qint64(0), done * 100 / total, qint64(100))) : 100;
    m_bar->PanelAt(kPanel).gaugeValue = percent;
    m_bar->SetPanelStyle(kPanel, TStatusBar::PanelStyle::Gauge);
    QCoreApplication::processEvents();
}

TransferProgress TransferGauge::Callback() {
    return [this](qint64 done, qint64 total) { Update(done, total); };
}
