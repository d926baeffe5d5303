#pragma once
// What a SQL Server (or a server that speaks its language) does with a varbinary(max), found
// out by running it: compatible servers differ from Microsoft's in ways that would corrupt an
// archive if taken on trust.
#include <QSqlDatabase>

struct SqlServerCapabilities {
    bool write = false;      // UPDATE ... SET col.WRITE(piece, NULL, NULL) appends in place
    bool byteConcat = false; // varbinary + varbinary joins the bytes (some servers add numbers);
                             // never used to append, since every append rewrites the value
    bool slices = false;     // SUBSTRING of a varbinary(max) gives bytes (some give hex text)
    bool sha256 = false;     // HASHBYTES('SHA2_256', ...) over more than 8000 bytes
};

// Asks the server on an open connection, outside any transaction. When the server stopped
// answering, `silence` (if given) gets the reason and the answers are all "no".
SqlServerCapabilities ProbeSqlServerCapabilities(const QSqlDatabase& db,
                                                 QString* silence = nullptr);
