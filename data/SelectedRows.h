#pragma once
// The rows of a SELECT, read whole before the caller looks at them, so the connection is free
// for the next statement and the reading can run off the window's thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct SelectedRows {
    QStringList columns;
    QList<QList<QVariant>> rows; // NULL is a null value

    // The column's place by its name, without regard to case (servers differ in how they
    // spell the names back); -1 when the result has no such column.
    qsizetype IndexOf(const QString& name) const {
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    QVariant Value(qsizetype row, const QString& name) const {
        const qsizetype at = IndexOf(name);
        return at < 0 ? QVariant() : rows.at(row).value(at);
    }
};

class QSqlQuery;
// Every row an executed query still has to give, then the query finished so the connection is
// free for the next statement; none when the query is not active.
SelectedRows ReadAllRows(QSqlQuery& query);
