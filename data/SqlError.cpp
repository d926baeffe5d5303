/*
 * Prefers the database's own message, falling back to the driver's.
 */
#include "SqlError.h"

#include <QSqlError>

QString SqlErrorMessage(const QSqlError& error) {
    const QString db = error.databaseText();
    return db.isEmpty() ? error.text() : db;
}
