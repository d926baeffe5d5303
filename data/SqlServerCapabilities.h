#pragma once
// What a SQL Server (or a server that speaks its language) does with a varbinary(max), found
// out by running it: compatible servers differ from Microsoft's in ways that would corrupt an
// archive if taken on trust.
#include <QSqlDatabase>

struct SqlServerCapabilities {
    bool sha256 = false; // HASHBYTES('SHA2_256', ...) over more than 8000 bytes
};

// Asks the server on an open connection, outside any transaction, off the calling thread and
// within the silence bound. When the question failed (the server stopped answering, the
// connection was lost, the person stopped the command), `silence` (if given) gets the reason
// and the answers are all "no".
SqlServerCapabilities ProbeSqlServerCapabilities(const QSqlDatabase& db,
                                                 QString* silence = nullptr);
