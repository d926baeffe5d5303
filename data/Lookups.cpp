#include "AppError.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "Dialogs.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

QString LookupErrorText(const QString& table, const QString& message) {
    return QStringLiteral("SQL Error on Table: ") + table + QStringLiteral(" :-") + QChar(u'\r') +
           message;
}

void GetProgramDescription(const QString& name) {
    sPgmDescription.clear();
    if (!cData)
        return;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString key = dot < 0 ? name : name.left(dot);

    const QString text =
        cData->CommonDialect().ProgramDescriptionLines(key).join(QLatin1Char('\n'));
    // Every row is read before the next statement: the connection takes one at a time.
    SelectedRows rows;
    QString message;
    if (!cData->cmn_SelectRows(text, rows, &message)) {
        ShowErrorBox(LookupErrorText(QStringLiteral("vcVersions"), message));
        return;
    }
    if (!rows.rows.isEmpty())
        sPgmDescription = rows.Value(0, QStringLiteral("Description")).toString();
}

bool LookupCloudSettings(QSqlQuery& query, CloudServerSettings& settings) {
    const QString table = QStringLiteral("vcUpgrade_Settings");
    const QString text = cData->CommonDialect().CloudSettingsLines().join(QLatin1Char('\n'));
    // Every row is read at once, off the window's thread on SQL Server; the query keeps
    // nothing of it.
    query.finish();
    SelectedRows rows;
    QString message;
    if (!cData->cmn_SelectRows(text, rows, &message)) {
        ShowErrorBox(LookupErrorText(table, message));
        return false;
    }
    if (rows.rows.isEmpty()) {
        ShowErrorBox(QStringLiteral("Close Settings to the Server NOT Defined"));
        return false;
    }
    // When several rows match, the first one the server returns counts.
    auto field = [&rows](const QString& name) {
        const qsizetype index = rows.IndexOf(name);
        if (index < 0)
            throw AppError(QStringLiteral("Query1: Field '%1' not found").arg(name));
        return rows.rows.first().value(index).toString();
    };
    settings.connector = field(QStringLiteral("DBConnector"));
    settings.host = field(QStringLiteral("Details"));
    settings.user = field(QStringLiteral("DBUser"));
    settings.pswd = field(QStringLiteral("DBPswd"));
    return true;
}
