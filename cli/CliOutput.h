#pragma once
// What the command line prints: aligned tables or one JSON document on standard output, one
// line per error on standard error, and a transfer's progress when standard error is a
// terminal.
#include "DatabaseBackend.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Columns padded to their widest cell, two blanks apart.
void PrintTable(const QStringList& headers, const QList<QStringList>& rows);
void PrintLine(const QString& text);
void PrintJson(const QJsonObject& document);
// "corupd-cli: " + the text on one line (line breaks become "; ").
void PrintError(const QString& text);
// A line on standard error that is no error: why the command waits.
void PrintNotice(const QString& text);
// "corupd-cli: warning: " + the text on one line, on standard error: the command goes on.
void PrintWarning(const QString& text);
QString OneLine(const QString& text);

// "NAME: 45%" on standard error, rewritten in place, when it is a terminal; nothing otherwise.
class TerminalProgress final {
  public:
    explicit TerminalProgress(QString label);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    TransferProgress Callback();

  private:
    QString m_label;
    bool m_terminal;
    int m_shown = -1;
};
