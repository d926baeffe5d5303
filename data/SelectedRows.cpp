/*
 * Drains an executed query into its column names and every remaining row, then finishes it so the
 * connection can take the next statement.
 */
#include "SelectedRows.h"

#include <QSqlQuery>
#include <QSqlRecord>

SelectedRows ReadAllRows(QSqlQuery& query) {
    SelectedRows selected;
    if (!query.isActive())
        return selected;
    const QSqlRecord record = query.record();
    for (int c = 0; c < record.count(); ++c)
        selected.columns << record.fieldName(c);
    while (query.next()) {
        QList<QVariant> row;
        for (int c = 0; c < record.count(); ++c)
            row << query.value(c);
        selected.rows << row;
    }
    query.finish();
    return selected;
}
