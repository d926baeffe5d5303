#pragma once
// The text a failed statement or connection shows the user; shared by the database module and
// every backend below it.
#include <QString>

class QSqlError;

// The database's own message of an error (the driver's text when the database gave none).
QString SqlErrorMessage(const QSqlError& error);
