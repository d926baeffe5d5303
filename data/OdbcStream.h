#pragma once
// Statements run on the ODBC handle under a Qt connection: the two transfers that Qt's driver
// can only do with the whole value in memory (a parameter fed from a file in pieces, data at
// execution with SQLPutData; a column read in pieces into a device, SQLGetData), and the
// statements of an upload's unit that may wait long on the server. They run inside whatever
// transaction the connection holds, and may run on another thread than the connection's while
// that thread leaves the connection alone: they take the raw handle, read on the connection's
// own thread (OdbcConnectionHandle), never the Qt connection. Every Qt query on the connection
// must have let its results go first: the driver takes one active statement at a time.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QIODevice;
class OffThreadWork;

// Called with every piece as it goes or arrives, in order.
using OdbcPieceHook = std::function<void(const QByteArray& piece)>;

// How one call is watched: work (when it runs off the calling thread) learns how to interrupt
// the statement, so a stop cancels it; timeoutSeconds, when not negative, is the statement's
// own bound on the server's silence instead of the connection's (SQL_ATTR_QUERY_TIMEOUT).
struct OdbcCall {
    OffThreadWork* work = nullptr;
    int timeoutSeconds = -1;
};

// Runs text, whose one parameter marker "?" takes size bytes read from source in pieces of
// pieceSize. Returns the driver's message when it failed, empty when the statement ran.
QString OdbcExecStreamingParameter(void* dbc, const QString& text, QIODevice& source, qint64 size,
                                   qint64 pieceSize, const OdbcPieceHook& sent,
                                   const OdbcCall& call = {});

// Runs text, a SELECT of one binary column, and writes that column of its first row to out in
// pieces of pieceSize; the rows after it are let go. found says whether a row came (a NULL
// writes nothing) and written how many bytes went out. Returns why it failed, empty when the
// column is out whole; outFailed tells a failure of out (the file) from one of the server.
QString OdbcReadColumnInPieces(void* dbc, const QString& text, QIODevice& out, qint64 pieceSize,
                               const OdbcPieceHook& received, bool* found, qint64* written,
                               const OdbcCall& call = {}, bool* outFailed = nullptr);

// Runs a statement text and lets whatever it returns go. Returns why it failed, empty when it
// ran.
QString OdbcExecDirect(void* dbc, const QString& text, const OdbcCall& call = {});

// Runs a SELECT (a batch may give row counts first) and reads the rows of the first result
// set with columns: each column as bytes where binary says so, else as text; NULL is an
// invalid QVariant. names, when given, gets the columns' names. Returns why it failed, empty
// otherwise.
QString OdbcSelectRows(void* dbc, const QString& text, const QList<bool>& binary,
                       QList<QList<QVariant>>* rows, const OdbcCall& call = {},
                       QStringList* names = nullptr);

// Starts a transaction: turns autocommit off, as Qt's driver does (a request to the server on
// some drivers). Returns why it failed, empty otherwise.
QString OdbcBeginTransaction(void* dbc, const OdbcCall& call = {});

// Ends the connection's transaction (commit or rollback) and turns autocommit back on, as Qt's
// driver does. Returns why it failed, empty otherwise.
QString OdbcEndTransaction(void* dbc, bool commit, const OdbcCall& call = {});

// Ends the connection's session on the server: rolls back what it holds and disconnects. For a
// connection that nothing else uses any more; its handles stay allocated.
void OdbcEndSession(void* dbc);

// The statement text with a named placeholder (":imgBlob") turned into ODBC's "?". Only the
// first occurrence is the parameter: the literals that may follow it stay as they are.
QString WithParameterMarker(const QString& text, const QString& placeholder);
