/*
 * Holds the process-wide settings that start-up fills in, along with helpers the rest of the tool
 * calls: date and time texts, ASCII trimming and upper-casing, the application cursor, program
 * version lookup and grid clearing. DateTimeText reads sShortDateFormat, sDateSeparator and
 * sLongTimeFormat on every call, so changing them changes every later text it produces.
 * ClearSharedState empties the shared strings and flags. It does not touch the override behind
 * ToolProgramFile.
 */
#include "DataSYS.h"

#include "BuildVersion.h"
#include "Dialogs.h"
#include "PathUtil.h"
#include "StringGrid.h"
#include "pe/PeVersion.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QTime>

QString sExePath, sExeName, sProgramVersion;
QString sCommonHost, sCommonUser, sCommonPswd, sCommonDBName, sCommonConnector;
QString sCloudHost, sCloudUser, sCloudPswd, sCloudDBName, sCloudConnector;
QString sTrustBundle;
bool sRequireSigned = false;
bool sRequireEncryption = false;
QString sTrustedRoots;
QString sPgmDescription;
QString sStatusText1, sStatusText2, sStatusText3;
QString sStatusKind1, sStatusKind2, sStatusKind3;

// Only the long time format starts with a value. An empty short date format makes DateTimeText
// fall back to "yyyy/mm/dd", and an empty separator leaves that format's "/" as it is.
QString sDateSeparator, sShortDateFormat, sLongTimeFormat = QStringLiteral("hh:mm:ss");

// A function-local static, built on first use. While it is empty, ToolProgramFile reports the
// running executable, and setting it back to an empty string restores that.
static QString& ToolFileOverride() {
    static QString f;
    return f;
}
QString ToolProgramFile() {
    return ToolFileOverride().isEmpty() ? QCoreApplication::applicationFilePath()
                                        : ToolFileOverride();
}
void SetToolProgramFileForTests(const QString& file) {
    ToolFileOverride() = file;
}

QString DateTimeText(const QDateTime& local) {
    // The toolkit's short date format uses "mm" for months; Qt's uses "MM".
    QString fmt = sShortDateFormat.isEmpty() ? QStringLiteral("yyyy/mm/dd") : sShortDateFormat;
    // Turns the toolkit's month letters into Qt's before the separator is swapped in; e.g.
    // "yyyy/mm/dd" with separator "-" becomes "yyyy-MM-dd".
    fmt.replace(QLatin1String("mm"), QLatin1String("MM"));
    if (!sDateSeparator.isEmpty())
        fmt.replace(QLatin1Char('/'), sDateSeparator);
    QString text = local.date().toString(fmt);
    // QTime(0, 0) is 00:00:00.000, so only that exact instant drops the time; half a second past
    // midnight still prints "00:00:00".
    if (local.time() != QTime(0, 0))
        text += QLatin1Char(' ') + local.time().toString(sLongTimeFormat);
    return text;
}

void ClearSharedState() {
    // The three date and time formats are not in this list and keep their values.
    for (QString* s :
         {&sExePath,     &sExeName,      &sProgramVersion,  &sCommonHost,     &sCommonUser,
          &sCommonPswd,  &sCommonDBName, &sCommonConnector, &sCloudHost,      &sCloudUser,
          &sCloudPswd,   &sCloudDBName,  &sCloudConnector,  &sPgmDescription, &sStatusText1,
          &sStatusText2, &sStatusText3,  &sStatusKind1,     &sStatusKind2,    &sStatusKind3,
          &sTrustBundle, &sTrustedRoots})
        s->clear();
    sRequireSigned = false;
    sRequireEncryption = false;
}

QString PadLeft(const QString& text, QChar ch, int width) {
    // n is negative when the text is already wider. E.g. "7" at width 2 gives n = 1 and "07",
    // while "123" at width 2 gives n = -1 and comes back unchanged.
    const int n = width - static_cast<int>(text.size());
    return n >= 1 ? QString(n, ch) + text : text;
}

static QString TwoDigits(int v) {
    return PadLeft(QString::number(v), QLatin1Char('0'), 2);
}

// Month and day are padded to two digits and the year is not, so month 3, day 9 prints as the year
// followed by "/03/09". addDays crosses month and year ends, and a negative count goes back.
QString DateTextFor(const QDate& today, int days) {
    const QDate d = today.addDays(days);
    return QString::number(d.year()) + QLatin1Char('/') + TwoDigits(d.month()) + QLatin1Char('/') +
           TwoDigits(d.day());
}

QString DateText(int days) {
    return DateTextFor(QDate::currentDate(), days);
}

QString TimeTextFor(const QTime& t) {
    return TwoDigits(t.hour()) + QLatin1Char(':') + TwoDigits(t.minute()) + QLatin1Char(':') +
           TwoDigits(t.second());
}

QString TimeText() {
    return TimeTextFor(QTime::currentTime());
}

// Walks in from both ends while the code is 32 or less, so " \tab\r\n" gives "ab". A text made
// only of such characters ends with b == e and comes back empty.
QString TrimControl(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 32)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

// Letters outside a to z, accented ones included, stay as they are, so the result does not depend
// on the locale.
QString UpperAscii(const QString& text) {
    QString r = text;
    for (QChar& c : r)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return r;
}

void SetCursorMode(const QString& mode) {
    const QString m = UpperAscii(mode);
    // Pops every pending override, then pushes at most one, so after each call the stack holds
    // zero or one entry.
    auto set = [](Qt::CursorShape shape) {
        // One override at a time, so "RESET" always brings back the plain arrow.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        if (shape != Qt::ArrowCursor)
            QGuiApplication::setOverrideCursor(QCursor(shape));
    };
    if (m == QLatin1String("RESET"))
        set(Qt::ArrowCursor);
    else if (m == QLatin1String("BUSY"))
        set(Qt::WaitCursor);
    else if (m == QLatin1String("HAND"))
        set(Qt::PointingHandCursor);
    else if (m == QLatin1String("SQL"))
        set(Qt::BusyCursor); // the arrow with a small hourglass: waiting on the database
    // Runs for every mode, unknown ones included, so the cursor change is processed before the
    // caller goes on.
    QCoreApplication::processEvents();
}

// E.g. 1, 5, 12 gives "1.05.12"; a minor of 100 or more is printed in full.
QString VersionText(unsigned major, unsigned minor, unsigned release) {
    return QString::number(major) + QLatin1Char('.') +
           PadLeft(QString::number(minor), QLatin1Char('0'), 2) + QLatin1Char('.') +
           QString::number(release);
}

// A bare name is looked for beside the running program first, as Windows' search order does.
static QString ResolveProgramFile(const QString& file) {
    // Any name holding a separator, relative or not, is used as given. "X.EXE" becomes the tool's
    // folder + "/X.EXE", while "sub/X.EXE" stays unchanged.
    QFileInfo fi(file);
    if (fi.isAbsolute() || file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')))
        return file;
    return QFileInfo(ToolProgramFile()).absolutePath() + QLatin1Char('/') + file;
}

// exists() is checked first because canonicalFilePath is empty for a missing file, and two empty
// paths would compare equal.
QString GetProgramVersion(const QString& file) {
    const QString path = ResolveProgramFile(file);
    const QFileInfo fi(path);
    // An ELF or Mach-O build of the tool has no version resource: it reports the version
    // compiled into it, in the same form.
    if (fi.exists() && fi.canonicalFilePath() == QFileInfo(ToolProgramFile()).canonicalFilePath() &&
        !pe::LooksLikePeFile(ToFsPath(path)))
        return VersionText(CORUPD_VERSION_MAJOR, CORUPD_VERSION_MINOR, CORUPD_VERSION_PATCH);

    // Any other file, or the tool itself when it is a PE file, is read through its version
    // resource.
    const pe::PeVersionResult r = pe::FileVersionOf(ToFsPath(path));
    if (r.version)
        return VersionText(r.version->major, r.version->minor, r.version->release);
    // The box names the file as passed in, not the resolved path.
    ShowErrorBox(QStringLiteral("Get Program Version FAILED : ") + file);
    return QStringLiteral("0.0.0");
}

// Row 0, the header, is left alone. Every later row gets the palette's base colour, empty cells
// and no check boxes before the count drops to 2, so the one data row kept is blank.
void ResetGrid(StringGrid& grid) {
    const QColor window = QGuiApplication::palette().color(QPalette::Base);
    for (int row = 1; row < grid.RowCount(); ++row) {
        grid.SetRowColor(row, window);
        for (int col = 0; col < grid.ColCount(); ++col) {
            grid.SetCell(col, row, QString());
            grid.RemoveCheckBox(col, row);
        }
    }
    grid.SetRowCount(2);
}
