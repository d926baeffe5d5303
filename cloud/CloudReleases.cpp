#include "CloudReleases.h"

#include "DataCMN.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

bool ReadCloudReleases(TcData& data, QList<CloudRelease>& releases, QString* error) {
    releases.clear();
    QSqlQuery query;
    const QString text = data.CloudDialect().CloudListLines().join(QLatin1Char('\n'));
    if (!data.cloud_Select(query, text, error))
        return false;
    const QSqlRecord rec = query.record();
    auto at = [&rec](const char* name) { return rec.indexOf(QString::fromLatin1(name)); };
    const int prog = at("ProgName"), description = at("Description"), version = at("Version"),
              critical = at("Critical"), date = at("UploadDate"), time = at("UploadTime");
    auto text_ = [&query](int i) { return i < 0 ? QString() : query.value(i).toString(); };
    // Every row is read, so the connection is free for the next statement.
    while (query.next())
        releases.append({text_(prog), text_(description), text_(version), text_(critical),
                         text_(date), text_(time)});
    if (query.lastError().isValid()) {
        if (error)
            *error = SqlErrorMessage(query.lastError());
        return false;
    }
    return true;
}
