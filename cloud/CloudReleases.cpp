/*
 * Reads every cloud release row with the dialect's list query and turns each row into a
 * CloudRelease of text fields, matching columns by field name. The list is cleared first, so a
 * failed read leaves it empty.
 */
#include "CloudReleases.h"

#include "DataCMN.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

bool ReadCloudReleases(TcData& data, QList<CloudRelease>& releases, QString* error) {
    releases.clear();
    SelectedRows rows;
    const QString text = data.CloudDialect().CloudListLines().join(QLatin1Char('\n'));
    if (!data.cloud_SelectRows(text, rows, error))
        return false;
    auto at = [&rows](const char* name) { return rows.IndexOf(QString::fromLatin1(name)); };
    const qsizetype prog = at("ProgName"), description = at("Description"), version = at("Version"),
                    critical = at("Critical"), date = at("UploadDate"), time = at("UploadTime");
    for (const QList<QVariant>& row : rows.rows) {
        // A field missing from the result gives an empty string, and a database null also reads as
        // empty.
        auto text_ = [&row](qsizetype i) { return i < 0 ? QString() : row.value(i).toString(); };
        releases.append({text_(prog), text_(description), text_(version), text_(critical),
                         text_(date), text_(time)});
    }
    return true;
}
