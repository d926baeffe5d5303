#pragma once
// Statements run on the ODBC handle under a Qt connection, for the two transfers that Qt's
// driver can only do with the whole value in memory: a parameter fed from a file in pieces
// (data at execution, SQLPutData) and a column read in pieces into a device (SQLGetData).
// They run inside whatever transaction the connection holds. Every Qt query on the connection
// must have let its results go first: the driver takes one active statement at a time.
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <functional>

class QIODevice;

// Called with every piece as it goes or arrives, in order.
using OdbcPieceHook = std::function<void(const QByteArray& piece)>;

// Runs text, whose one parameter marker "?" takes size bytes read from source in pieces of
// pieceSize. Returns the driver's message when it failed, empty when the statement ran.
QString OdbcExecStreamingParameter(const QSqlDatabase& db, const QString& text, QIODevice& source,
                                   qint64 size, qint64 pieceSize, const OdbcPieceHook& sent);

// Runs text, a SELECT of one binary column, and writes that column of its first row to out in
// pieces of pieceSize; the rows after it are let go. found says whether a row came (a NULL
// writes nothing) and written how many bytes went out. Returns why it failed, empty when the
// column is out whole.
QString OdbcReadColumnInPieces(const QSqlDatabase& db, const QString& text, QIODevice& out,
                               qint64 pieceSize, const OdbcPieceHook& received, bool* found,
                               qint64* written);

// The statement text with a named placeholder (":imgBlob") turned into ODBC's "?". Only the
// first occurrence is the parameter: the literals that may follow it stay as they are.
QString WithParameterMarker(const QString& text, const QString& placeholder);
