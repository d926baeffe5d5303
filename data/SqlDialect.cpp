/*
 * Builds every statement text as a plain string with its values quoted inline; the one exception
 * is the blob statement, which keeps a named placeholder. Two dialects implement SqlDialect. The
 * SQL Server one adds NOLOCK hints and writes the release as a single IF EXISTS batch. The
 * embedded one drops the hints and splits the release into an UPDATE and an INSERT guarded by NOT
 * EXISTS. Shared helpers assemble the release condition, the SET list and the insert's columns and
 * values, so both dialects write the same columns in the same order.
 */
#include "SqlDialect.h"

#include "DataSYS.h"

// For example, O'Brien becomes 'O''Brien'.
QString SqlLiteral(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// Prefixes N to the plain literal, so It's becomes N'It''s'.
QString SqlUnicodeLiteral(const QString& value) {
    return QLatin1Char('N') + SqlLiteral(value);
}

// Starts with a blank so it can follow a table name or closing parenthesis directly; the suite is
// always CORVANE and each value goes through SqlLiteral.
QString ReleaseCondition(const QString& progName, const QString& version) {
    return QStringLiteral(" WHERE [Suite] = ") + SqlLiteral(QStringLiteral("CORVANE")) +
           QStringLiteral(" AND [ProgName] = ") + SqlLiteral(progName) +
           QStringLiteral(" AND [Version] = ") + SqlLiteral(version);
}

// Compares after TrimControl and UpperAscii, so "sqlite" and "SQLite" both pick the embedded store
// and any other text picks SQL Server.
bool IsEmbeddedConnector(const QString& connector) {
    return UpperAscii(TrimControl(connector)) == QLatin1String("SQLITE");
}

namespace {

const QString kSuite = QStringLiteral("CORVANE");

QString ReleaseCondition(const ReleaseRecord& r) {
    return ReleaseCondition(r.progName, r.version);
}

// How free text (description, minimum database version, notes) is written as a literal.
using TextLiteral = QString (*)(const QString&);

// The SET list of the update branch. The clocks are read as each piece is added.
QString UpdateBranch(const ReleaseRecord& r, const std::function<QString()>& dateText,
                     const std::function<QString()>& timeText, TextLiteral text) {
    // The free-text columns go through text, which is a Unicode literal on SQL Server and a plain
    // one on the embedded store; the critical flag, date and time always use plain literals.
    QString s = QStringLiteral("UPDATE [vcSysProgRelease] SET ");
    s += QStringLiteral("[Description] = ") + text(r.description) + QLatin1Char(',');
    s += QStringLiteral("[Critical] = ") + SqlLiteral(r.critical) + QLatin1Char(',');
    s += QStringLiteral("[MinDBVersion] = ") + text(r.minDBVersion) + QLatin1Char(',');
    s += QStringLiteral("[Notes] = ") + text(r.notes) + QLatin1Char(',');
    // dateText is called before timeText, and each call reads the clock anew, so the two may fall
    // on either side of a change of second or day.
    s += QStringLiteral("[UploadDate] = ") + SqlLiteral(dateText()) + QLatin1Char(',');
    s += QStringLiteral("[UploadTime] = ") + SqlLiteral(timeText());
    s += ReleaseCondition(r);
    return s;
}

// The column list leaves its parenthesis open; callers close it with " ) VALUES ( " or " ) SELECT
// ".
QString InsertColumns() {
    return QStringLiteral("INSERT INTO [vcSysProgRelease] ( ") +
           QStringLiteral("[Suite], [ProgName], [Description], [Version], [Critical], ") +
           QStringLiteral("[MinDBVersion], [Notes], [UploadDate], [UploadTime]  ");
}

// The inserted values, comma-separated without blanks.
QString InsertValues(const ReleaseRecord& r, const std::function<QString()>& dateText,
                     const std::function<QString()>& timeText, TextLiteral text) {
    // Values must follow the column order of InsertColumns exactly, so a new column goes in at the
    // same place in both.
    QString s = SqlLiteral(kSuite);
    s += QLatin1Char(',') + SqlLiteral(r.progName);
    s += QLatin1Char(',') + text(r.description);
    s += QLatin1Char(',') + SqlLiteral(r.version);
    s += QLatin1Char(',') + SqlLiteral(r.critical);
    s += QLatin1Char(',') + text(r.minDBVersion);
    s += QLatin1Char(',') + text(r.notes);
    s += QLatin1Char(',') + SqlLiteral(dateText());
    s += QLatin1Char(',') + SqlLiteral(timeText());
    return s;
}

class SqlServerSqlDialect final : public SqlDialect {
  public:
    QStringList CloudSettingsLines() const override {
        return {QStringLiteral("SELECT * FROM vcControl"),
                QStringLiteral(" WHERE [Suite] = ") + SqlLiteral(kSuite),
                QStringLiteral(" AND [Code] = ") + SqlLiteral(QStringLiteral("CLOUDSVR"))};
    }
    QStringList ProgramDescriptionLines(const QString& key) const override {
        return {QStringLiteral("SELECT [PgmName], [Description], [Version] "),
                QStringLiteral(" FROM vcVersions WITH (NOLOCK) "),
                QStringLiteral(" WHERE [PgmName] = ") + SqlLiteral(key)};
    }
    QStringList CloudListLines() const override {
        return {QStringLiteral("SELECT [ProgName], [Description], [Version], [Critical], "),
                QStringLiteral(" [UploadDate], [UploadTime] "),
                QStringLiteral(" FROM vcSysProgRelease WITH (NOLOCK) "),
                QStringLiteral(" ORDER BY [ProgName] ")};
    }
    QString RemovalStatement(const QString& progName) const override {
        return QStringLiteral("DELETE FROM vcSysProgRelease ") +
               QStringLiteral(" WHERE [ProgName] = ") + SqlLiteral(progName);
    }
    QStringList ReleaseStatements(const ReleaseRecord& r, const std::function<QString()>& dateText,
                                  const std::function<QString()>& timeText) const override {
        // One batch: the server picks the branch, so the caller sends a single text; the update
        // branch reads the clocks, then the insert values read them again.
        QString s = QStringLiteral("IF EXISTS ( ");
        s += QStringLiteral("SELECT [RecID] FROM [vcSysProgRelease] WITH (NOLOCK) ");
        s += ReleaseCondition(r);
        s += QStringLiteral(" ) ");
        s += UpdateBranch(r, dateText, timeText, SqlUnicodeLiteral);
        s += QStringLiteral(" ELSE ");
        s += InsertColumns();
        s += QStringLiteral(" ) VALUES ( ");
        s += InsertValues(r, dateText, timeText, SqlUnicodeLiteral) + QLatin1Char(')');
        return {s};
    }
    // The named placeholder stays in the text for the caller to replace or bind, while the suite,
    // name and version are literals.
    QString BlobStatement(const QString& progName, const QString& version) const override {
        return QStringLiteral("UPDATE vcSysProgRelease SET ") +
               QStringLiteral(" [RARFile] = :imgBlob") + QStringLiteral(" WHERE [Suite] = ") +
               SqlLiteral(kSuite) + QStringLiteral(" AND [ProgName] = ") + SqlLiteral(progName) +
               QStringLiteral(" AND [Version] = ") + SqlLiteral(version);
    }
    QStringList DownloadLines(const QString& progName) const override {
        return {QStringLiteral("SELECT * FROM vcSysProgRelease WITH (NOLOCK) "),
                QStringLiteral(" WHERE [Suite] = ") + SqlLiteral(kSuite),
                QStringLiteral(" AND [ProgName] = ") + SqlLiteral(progName)};
    }
    // Reuses the WHERE lines of DownloadLines and swaps only the first line, which relies on the
    // SELECT sitting at index 0; DATALENGTH gives the archive's byte size without returning the
    // archive.
    QStringList ArchiveLocateLines(const QString& progName) const override {
        QStringList lines = DownloadLines(progName);
        lines[0] = QStringLiteral("SELECT [RecID], DATALENGTH([RARFile]), [Version] FROM "
                                  "vcSysProgRelease WITH (NOLOCK) ");
        return lines;
    }
};

// The embedded store knows no table hints, and IF ... ELSE is not SQL it understands: the
// release becomes an UPDATE and an INSERT that only adds the row when the UPDATE found none.
class EmbeddedSqlDialect final : public SqlDialect {
  public:
    // Delegates where the SQL Server text carries no hint: the control lookup, the removal and the
    // blob statement are identical on both backends.
    QStringList CloudSettingsLines() const override {
        return SqlServerDialect().CloudSettingsLines();
    }
    QStringList ProgramDescriptionLines(const QString& key) const override {
        return {QStringLiteral("SELECT [PgmName], [Description], [Version] "),
                QStringLiteral(" FROM vcVersions "),
                QStringLiteral(" WHERE [PgmName] = ") + SqlLiteral(key)};
    }
    QStringList CloudListLines() const override {
        return {QStringLiteral("SELECT [ProgName], [Description], [Version], [Critical], "),
                QStringLiteral(" [UploadDate], [UploadTime] "),
                QStringLiteral(" FROM vcSysProgRelease "), QStringLiteral(" ORDER BY [ProgName] ")};
    }
    QString RemovalStatement(const QString& progName) const override {
        return SqlServerDialect().RemovalStatement(progName);
    }
    QStringList ReleaseStatements(const ReleaseRecord& r, const std::function<QString()>& dateText,
                                  const std::function<QString()>& timeText) const override {
        // Meant to run in the given order: the UPDATE changes an existing row, then the INSERT
        // adds one only when the same release condition finds no row; each reads the clocks
        // itself.
        const QString update = UpdateBranch(r, dateText, timeText, SqlLiteral);
        QString insert = InsertColumns();
        // A SELECT of literals with a WHERE and no FROM replaces VALUES, so NOT EXISTS decides
        // whether a row is produced at all.
        insert += QStringLiteral(" ) SELECT ");
        insert += InsertValues(r, dateText, timeText, SqlLiteral);
        insert += QStringLiteral(" WHERE NOT EXISTS ( ");
        insert += QStringLiteral("SELECT [RecID] FROM [vcSysProgRelease] ");
        insert += ReleaseCondition(r);
        insert += QStringLiteral(" )");
        return {update, insert};
    }
    QString BlobStatement(const QString& progName, const QString& version) const override {
        return SqlServerDialect().BlobStatement(progName, version);
    }
    QStringList DownloadLines(const QString& progName) const override {
        return {QStringLiteral("SELECT * FROM vcSysProgRelease "),
                QStringLiteral(" WHERE [Suite] = ") + SqlLiteral(kSuite),
                QStringLiteral(" AND [ProgName] = ") + SqlLiteral(progName)};
    }
    QStringList ArchiveLocateLines(const QString& progName) const override {
        QStringList lines = DownloadLines(progName);
        // The embedded store's length function takes the place of DATALENGTH; the WHERE lines are
        // those of DownloadLines.
        lines[0] =
            QStringLiteral("SELECT [RecID], length([RARFile]), [Version] FROM vcSysProgRelease ");
        return lines;
    }
};

} // namespace

// Each dialect is a function-local static, built on the first call and shared by all callers
// afterwards.
const SqlDialect& SqlServerDialect() {
    static const SqlServerSqlDialect d;
    return d;
}

const SqlDialect& EmbeddedDialect() {
    static const EmbeddedSqlDialect d;
    return d;
}

// For example, "SQLite" gives the embedded dialect and "QODBC" gives SQL Server.
const SqlDialect& DialectForConnector(const QString& connector) {
    return IsEmbeddedConnector(connector) ? EmbeddedDialect() : SqlServerDialect();
}
