#pragma once
// The signature column of the program file list. Reading a signature means hashing the whole
// file, so the list is filled first and the files are read afterwards on worker threads; each
// answer lands in its row on the window's thread, found by the program's name.
#include "ProgramSignature.h"
#include "pe/Authenticode.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;
class StringGrid;

class SignatureColumn final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kColumn = 8;     // the list's last column
    static constexpr int kNameColumn = 1; // the program's file name
    static inline const QString kChecking = QStringLiteral("checking...");

    SignatureColumn(StringGrid* grid, QObject* parent);
    // Drops what is queued and waits for the reads under way, for a bounded time.
    ~SignatureColumn() override;

    // The list was just filled from folder (ending in a separator): every named row says
    // "checking..." and its file is queued. Answers of an earlier fill are ignored.
    void Start(const QString& folder);
    // Drops the queued files; reads under way finish but their answers are ignored.
    void Cancel();
    // Off: Start leaves the column empty and reads nothing, the list as it was before the
    // column existed (what the file-list benchmark compares with).
    void SetReading(bool on) { m_reading = on; }
    // True when no row waits for its answer.
    bool Finished() const { return m_pending.isEmpty(); }

    // The report of a listed program: the column's answer when the file has not changed since
    // it was read, otherwise read now on this thread (and shown in its row).
    pe::SignatureReport ReportFor(const QString& name);
    // The report of a listed program read now on this thread, whatever the column holds (and
    // shown in its row): for a file that differs from the column's answer although its size
    // and last write do not.
    pe::SignatureReport ReadAgain(const QString& name);

    // The state a row shows; none while it is being read and for a row without a program.
    std::optional<pe::SignatureState> StateAt(int row) const;
    // The row's picture from the resources module: a tick, a warning or a cross.
    QIcon IconAt(int row) const;
    // Where the picture of a state sits in TsData::MainImages.
    static int IconIndex(pe::SignatureState state);
    // The short word a row shows for its state, so that the column stays narrow beside the
    // list's other columns; the whole answer is the cell's tool tip.
    static QString Label(pe::SignatureState state);
    // The whole answer of a row (state, signer, issuer, signing time, reason); empty while it
    // is being read and for a row without a program.
    QString ToolTipAt(int row) const;
    // The column's width in the list's font: its widest text with the picture in front, or its
    // heading, whichever is wider.
    static int WidthFor(const QFontMetrics& metrics);
    // The window's first width: its designed width with the column added, so that the list shows
    // every column, but no wider than the screen and never narrower than designed.
    static int WindowWidth(int designedWidth, int columnWidth, int screenWidth);

  signals:
    // Every row has its answer (after Start, once the last one lands).
    void allShown();

  private:
    // Size and last write: a file that differs from what was read is read again.
    struct Stamp {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Stamp&) const = default;
    };
    struct Answer {
        Stamp stamp;
        pe::SignatureReport report;
    };
    struct Shared; // what the workers and this object share
    static Stamp StampOf(const QString& path);

    void deliver(quint64 generation, const QString& name, const Answer& answer);
    void show(const QString& name, const pe::SignatureReport& report);

    QPointer<StringGrid> m_grid;
    QString m_folder;
    QThreadPool* m_pool; // left to finish on its own when a read does not end in time
    std::shared_ptr<Shared> m_shared;
    quint64 m_generation = 0;
    bool m_reading = true;
    QHash<QString, Answer> m_answers;
    QSet<QString> m_pending;
};

// True when every program's signature is valid. Otherwise an error box gives the heading and
// one line per program that is not (its name and state), and the answer is false.
bool ProgramsSignedOrSay(const QString& heading, const QList<files::NamedSignature>& programs);
