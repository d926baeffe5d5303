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

    QSqlQuery& q = cData->vcLoadQuery1;
    const QString text =
        cData->CommonDialect().ProgramDescriptionLines(key).join(QLatin1Char('\n'));
    QString description;
    bool first = true;
    QString message;
    bool ok = cData->cmn_Select(q, text, &message);
    // Every row is read: FreeTDS cannot run the next statement on the connection while this
    // one still holds rows.
    while (ok && q.next()) {
        if (first)
            description = q.value(QStringLiteral("Description")).toString();
        first = false;
    }
    if (ok && q.lastError().isValid()) {
        ok = false;
        message = SqlErrorMessage(q.lastError());
    }
    if (!ok) {
        q.finish();
        ShowErrorBox(LookupErrorText(QStringLiteral("vcVersions"), message));
        return;
    }
    q.finish();
    sPgmDescription = description;
}

bool LookupCloudSettings(QSqlQuery& query, CloudServerSettings& settings) {
    const QString table = QStringLiteral("vcUpgrade_Settings");
    const QString text = cData->CommonDialect().CloudSettingsLines().join(QLatin1Char('\n'));
    QString message;
    if (!cData->cmn_Select(query, text, &message)) {
        ShowErrorBox(LookupErrorText(table, message));
        query.finish();
        return false;
    }
    if (!query.next()) {
        const QSqlError fetchError = query.lastError();
        query.finish();
        ShowErrorBox(fetchError.isValid()
                         ? LookupErrorText(table, SqlErrorMessage(fetchError))
                         : QStringLiteral("Close Settings to the Server NOT Defined"));
        return false;
    }
    // When several rows match, the first one the server returns counts.
    auto field = [&query](const QString& name) {
        const int index = query.record().indexOf(name);
        if (index < 0) {
            query.finish();
            throw AppError(QStringLiteral("Query1: Field '%1' not found").arg(name));
        }
        return query.value(index).toString();
    };
    settings.connector = field(QStringLiteral("DBConnector"));
    settings.host = field(QStringLiteral("Details"));
    settings.user = field(QStringLiteral("DBUser"));
    settings.pswd = field(QStringLiteral("DBPswd"));
    // Read to the end: a query let go with rows or its end unread makes FreeTDS cancel it,
    // one more round trip.
    while (query.next()) {
    }
    query.finish();
    return true;
}
