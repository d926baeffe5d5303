#include "SignatureColumn.h"

#include "DataSYS.h"
#include "Dialogs.h"
#include "ProgramSignature.h"
#include "StringGrid.h"
#include "TsData.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <exception>

namespace {

// A read under way cannot be interrupted, so closing waits for it; a file that does not answer
// in this time (a share that hangs) is left to its thread rather than holding the tool open.
constexpr int kCloseWaitMs = 10000;

pe::SignatureReport ReadNow(const QString& path) {
    try {
        return files::ProgramSignature(path);
    } catch (const std::exception& e) {
        pe::SignatureReport report;
        report.state = pe::SignatureState::Unreadable;
        report.reason = e.what();
        return report;
    }
}

} // namespace

// The workers post to the column only under the mutex and while it is alive, so the column's
// destructor, which clears the target under the same mutex, never races with a post.
struct SignatureColumn::Shared {
    QMutex mutex;
    SignatureColumn* target = nullptr;
    std::atomic<quint64> generation{0};
};

SignatureColumn::SignatureColumn(StringGrid* grid, QObject* parent)
    : QObject(parent), m_grid(grid), m_pool(new QThreadPool), m_shared(std::make_shared<Shared>()) {
    m_shared->target = this;
    m_pool->setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    // Hashing competes with the window for the processor; the window comes first.
    m_pool->setThreadPriority(QThread::LowPriority);
}

SignatureColumn::~SignatureColumn() {
    Cancel();
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->target = nullptr;
    }
    if (m_pool->waitForDone(kCloseWaitMs))
        delete m_pool;
    // Otherwise the pool stays with its workers, which hold only the shared block and their
    // own copies of what they read.
}

SignatureColumn::Stamp SignatureColumn::StampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified()};
}

void SignatureColumn::Cancel() {
    ++m_generation;
    m_shared->generation.store(m_generation);
    m_pool->clear();
    m_pending.clear();
    m_answers.clear();
}

void SignatureColumn::Start(const QString& folder) {
    Cancel();
    m_folder = folder;
    StringGrid* grid = m_grid.data();
    if (!grid || !m_reading) {
        emit allShown();
        return;
    }
    for (int row = 1; row < grid->RowCount(); ++row) {
        const QString name = grid->Cell(kNameColumn, row);
        if (TrimControl(name).isEmpty())
            continue;
        grid->SetCell(kColumn, row, kChecking);
        if (m_pending.contains(name))
            continue;
        m_pending.insert(name);
        const quint64 generation = m_generation;
        const QString path = folder + name;
        m_pool->start([shared = m_shared, generation, name, path] {
            Shared& s = *shared;
            if (s.generation.load() != generation)
                return; // the list was filled again, or the window is closing
            const Answer answer{StampOf(path), ReadNow(path)};
            QMutexLocker lock(&s.mutex);
            SignatureColumn* target = s.target;
            if (!target || s.generation.load() != generation)
                return;
            QMetaObject::invokeMethod(
                target,
                [target, generation, name, answer] { target->deliver(generation, name, answer); },
                Qt::QueuedConnection);
        });
    }
    if (m_pending.isEmpty())
        emit allShown();
}

void SignatureColumn::deliver(quint64 generation, const QString& name, const Answer& answer) {
    // An answer read before ReportFor read the file itself is older than the one shown.
    if (generation != m_generation || !m_pending.remove(name))
        return;
    m_answers.insert(name, answer);
    show(name, answer.report);
    if (m_pending.isEmpty())
        emit allShown();
}

pe::SignatureReport SignatureColumn::ReportFor(const QString& name) {
    const QString path = (m_folder.isEmpty() ? sExePath : m_folder) + name;
    const Stamp now = StampOf(path);
    const auto known = m_answers.constFind(name);
    if (known != m_answers.cend() && known->stamp == now)
        return known->report;
    return ReadAgain(name);
}

pe::SignatureReport SignatureColumn::ReadAgain(const QString& name) {
    const QString path = (m_folder.isEmpty() ? sExePath : m_folder) + name;
    const Answer answer{StampOf(path), ReadNow(path)};
    m_answers.insert(name, answer);
    const bool waited = m_pending.remove(name);
    show(name, answer.report);
    if (waited && m_pending.isEmpty())
        emit allShown();
    return answer.report;
}

void SignatureColumn::show(const QString& name, const pe::SignatureReport& report) {
    StringGrid* grid = m_grid.data();
    if (!grid)
        return;
    const QString text = Label(report.state);
    for (int row = 1; row < grid->RowCount(); ++row)
        if (grid->Cell(kNameColumn, row) == name)
            grid->SetCell(kColumn, row, text);
}

std::optional<pe::SignatureState> SignatureColumn::StateAt(int row) const {
    const StringGrid* grid = m_grid.data();
    if (!grid)
        return std::nullopt;
    const QString name = grid->Cell(kNameColumn, row);
    if (TrimControl(name).isEmpty() || m_pending.contains(name))
        return std::nullopt;
    const auto known = m_answers.constFind(name);
    if (known == m_answers.cend())
        return std::nullopt;
    return known->report.state;
}

int SignatureColumn::IconIndex(pe::SignatureState state) {
    switch (state) {
    case pe::SignatureState::Valid:
        return TsData::kMainTick;
    // Nothing is wrong with what was read, but nothing vouches for the file either.
    case pe::SignatureState::Unsigned:
    case pe::SignatureState::TrustNotChecked:
        return TsData::kMainWarn;
    default:
        return TsData::kMainCross;
    }
}

QString SignatureColumn::Label(pe::SignatureState state) {
    switch (state) {
    case pe::SignatureState::Unsigned:
        return QStringLiteral("unsigned");
    case pe::SignatureState::Valid:
        return QStringLiteral("valid");
    case pe::SignatureState::TrustNotChecked:
        return QStringLiteral("trust not checked");
    case pe::SignatureState::Altered:
        return QStringLiteral("altered");
    case pe::SignatureState::Broken:
        return QStringLiteral("broken");
    case pe::SignatureState::Untrusted:
        return QStringLiteral("untrusted");
    case pe::SignatureState::Expired:
        return QStringLiteral("expired");
    case pe::SignatureState::Unreadable:
        return QStringLiteral("unreadable");
    }
    return QStringLiteral("unreadable");
}

QString SignatureColumn::ToolTipAt(int row) const {
    const StringGrid* grid = m_grid.data();
    if (!grid || !StateAt(row))
        return {};
    return files::SignatureText(m_answers.value(grid->Cell(kNameColumn, row)).report);
}

int SignatureColumn::WidthFor(const QFontMetrics& metrics) {
    using pe::SignatureState;
    QStringList texts{kChecking};
    for (SignatureState s :
         {SignatureState::Unsigned, SignatureState::Valid, SignatureState::TrustNotChecked,
          SignatureState::Altered, SignatureState::Broken, SignatureState::Untrusted,
          SignatureState::Expired, SignatureState::Unreadable})
        texts << Label(s);
    int widest = 0;
    for (const QString& text : texts)
        widest = qMax(widest, metrics.horizontalAdvance(text));
    // The picture (16) with the view's margins on both sides of it and of the text.
    constexpr int kPictureAndMargins = 16 + 4 * 4;
    constexpr int kHeadingMargins = 2 * 8;
    return qMax(widest + kPictureAndMargins,
                metrics.horizontalAdvance(QStringLiteral("Signature")) + kHeadingMargins);
}

int SignatureColumn::WindowWidth(int designedWidth, int columnWidth, int screenWidth) {
    return qMax(designedWidth, qMin(designedWidth + columnWidth, screenWidth));
}

QIcon SignatureColumn::IconAt(int row) const {
    const std::optional<pe::SignatureState> state = StateAt(row);
    if (!state || !sData)
        return {};
    const int index = IconIndex(*state);
    return index < sData->MainImages.size() ? QIcon(sData->MainImages.at(index)) : QIcon();
}

bool ProgramsSignedOrSay(const QString& heading, const QList<files::NamedSignature>& programs) {
    const QStringList refused = files::RefusedPrograms(programs);
    if (refused.isEmpty())
        return true;
    ShowErrorBox(heading + QStringLiteral("\n\n") + refused.join(QLatin1Char('\n')));
    return false;
}
