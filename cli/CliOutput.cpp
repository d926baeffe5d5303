/*
 * Writes the command line's output as UTF-8 bytes straight to the C streams: results (single
 * lines, padded tables, indented JSON) go to standard output, while errors, warnings and notices
 * go to standard error, each flattened to one prefixed line and flushed at once. TerminalProgress
 * hands out a callback that rewrites a percentage in place on standard error, but only when that
 * stream is a terminal, and its destructor ends that line.
 */
#include "CliOutput.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace {
// Encodes as UTF-8 and writes the raw bytes, so no locale conversion touches the text on its way
// out.
void Write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}
} // namespace

// "\r\n" is replaced before the lone '\r' and '\n', so a Windows line break becomes one "; "
// rather than two; for example "a\r\nb\n" becomes "a; b; " and then "a; b;" after trimming.
QString OneLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String("; "));
    line.replace(QLatin1Char('\r'), QLatin1String("; "));
    line.replace(QLatin1Char('\n'), QLatin1String("; "));
    return line.trimmed();
}

void PrintLine(const QString& text) {
    Write(stdout, text + QLatin1Char('\n'));
}

void PrintTable(const QStringList& headers, const QList<QStringList>& rows) {
    // Widths start at each header's width and grow to the widest cell in that column.
    QList<qsizetype> widths;
    for (const QString& h : headers)
        widths << h.size();
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = qMax(widths[c], row[c].size());
    auto line = [&](const QStringList& cells) {
        QString text;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const bool last = c + 1 == cells.size();
            // Every cell but the last is padded to its column width plus two blanks; the last is
            // left unpadded.
            text += last ? cells[c] : cells[c].leftJustified(widths[c] + 2);
        }
        // When the last cells are empty, the padding of the one before would trail the line, so
        // trailing blanks are cut.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        PrintLine(text);
    };
    line(headers);
    for (const QStringList& row : rows)
        line(row);
}

void PrintJson(const QJsonObject& document) {
    Write(stdout, QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

void PrintNotice(const QString& text) {
    PrintError(text);
}

void PrintWarning(const QString& text) {
    PrintError(QStringLiteral("warning: ") + text);
}

void PrintError(const QString& text) {
    Write(stderr, QStringLiteral("corupd-cli: ") + OneLine(text) + QLatin1Char('\n'));
    // Flushed after every line so each error appears at once and in order with the progress text
    // written to the same stream.
    std::fflush(stderr);
}

TerminalProgress::TerminalProgress(QString label)
    : m_label(std::move(label)), m_terminal(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    // A non-negative m_shown means a percentage was drawn; the newline ends that rewritten line so
    // later output starts on a fresh one.
    if (m_terminal && m_shown >= 0) {
        Write(stderr, QStringLiteral("\n"));
        std::fflush(stderr);
    }
}

TransferProgress TerminalProgress::Callback() {
    // On a non-terminal, an empty callback is returned and nothing is drawn.
    if (!m_terminal)
        return {};
    return [this](qint64 done, qint64 total) {
        // An unknown or zero total counts as 100; for example, done 450 of total 1000 gives 45.
        // Repeated percentages are skipped, so the line changes only when the whole percent
        // changes. The lambda captures this, so the TerminalProgress must outlive every use of the
        // callback.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == m_shown)
            return;
        m_shown = percent;
        Write(stderr, QStringLiteral("\r%1: %2%").arg(m_label).arg(percent));
        std::fflush(stderr);
    };
}
