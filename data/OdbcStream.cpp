#include "OdbcStream.h"

#include "NetworkWait.h"
#include "OdbcConnection.h"

#include <QIODevice>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

// Statement texts go as UTF-16, as Qt's driver sends them, so N'...' literals arrive whole.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC wide character must be UTF-16");

namespace {

struct Diagnostic {
    QString text;
    bool timedOut = false; // a record with SQLSTATE HYT00: the statement's bound ran out
};

// Every diagnostic record of the handle, as Qt's driver joins them.
Diagnostic Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic d;
    QStringList messages;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // HYT00 in ODBC 3; S1T00 where the driver manager speaks ODBC 2.
        const QString sqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        if (sqlState == QLatin1String("HYT00") || sqlState == QLatin1String("S1T00"))
            d.timedOut = true;
        messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                       qMin<int>(length, int(std::size(text)) - 1));
    }
    d.text = messages.join(QLatin1Char(' '));
    return d;
}

// Runs a driver call that may wait on the server. Off the calling thread the work lets its
// caller's state go meanwhile (the runner may leave it behind there), so what the call touches
// is the work's own.
template <class Call> auto OnServer(const OdbcCall& call, Call&& f) -> decltype(f()) {
    if (call.work)
        return call.work->OnServer(std::forward<Call>(f));
    return f();
}

// A statement handle that is let go whichever way the call ends; letting it go also drops
// whatever rows the driver still holds for it. While it lives, a stop cancels it.
class Statement {
  public:
    Statement(void* dbc, const OdbcCall& call) : m_call(call) {
        if (!dbc) {
            m_error = QStringLiteral("The connection is not open.");
            return;
        }
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc), &m_handle))) {
            m_error = Diagnostics(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc)).text;
            if (m_error.isEmpty())
                m_error = QStringLiteral("The ODBC driver gave no statement handle.");
            m_handle = SQL_NULL_HSTMT;
            return;
        }
        if (call.timeoutSeconds >= 0)
            SQLSetStmtAttr(
                m_handle, SQL_ATTR_QUERY_TIMEOUT,
                reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(call.timeoutSeconds)), 0);
        if (call.work) {
            const SQLHSTMT h = m_handle;
            // ODBC lets another thread cancel a statement that is executing.
            call.work->SetInterrupt([h] { SQLCancel(h); });
            if (call.work->StopRequested())
                m_error = QStringLiteral("Stopped.");
        }
    }
    ~Statement() {
        if (m_call.work)
            m_call.work->SetInterrupt(nullptr);
        if (m_handle != SQL_NULL_HSTMT) {
            // Letting the rows go may ask the server to cancel them and wait for its answer.
            const auto free = [h = m_handle] {
                SQLFreeStmt(h, SQL_CLOSE);
                SQLFreeHandle(SQL_HANDLE_STMT, h);
            };
            if (m_call.work)
                m_call.work->OnServerQuietly(free);
            else
                free();
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT handle() const { return m_handle; }
    // Why the handle could not be had, empty when it is there.
    const QString& error() const { return m_error; }
    // Why the statement failed: the driver's records, led by the silence that ended it when
    // its bound ran out.
    QString failure(const QString& fallback) const {
        const Diagnostic d = Diagnostics(SQL_HANDLE_STMT, m_handle);
        const QString why = d.text.isEmpty() ? fallback : d.text;
        if (!d.timedOut)
            return why;
        const int bound =
            m_call.timeoutSeconds >= 0 ? m_call.timeoutSeconds : NetworkSilenceSeconds();
        return ServerStoppedAnsweringText(bound) + QStringLiteral(" (") + why + QLatin1Char(')');
    }

  private:
    OdbcCall m_call;
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
    QString m_error;
};

SQLRETURN ExecDirect(SQLHSTMT stmt, const QString& text, const OdbcCall& call) {
    std::u16string wide = text.toStdU16String();
    return OnServer(call, [stmt, &wide] {
        return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(wide.data()),
                              static_cast<SQLINTEGER>(wide.size()));
    });
}

// Reads one column of the current row in pieces into value (bytes, or UTF-16 text).
SQLRETURN ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, bool binary, QVariant* value,
                     const OdbcCall& call) {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = OnServer(call, [&] {
            return SQLGetData(stmt, column, binary ? SQL_C_BINARY : SQL_C_WCHAR, buffer,
                              SQLLEN(sizeof buffer), &indicator);
        });
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            return rc;
        if (indicator == SQL_NULL_DATA) {
            *value = QVariant();
            return SQL_SUCCESS;
        }
        // A full buffer while more follows; text keeps room for its closing NUL.
        const qint64 room = binary ? qint64(sizeof buffer) : qint64(sizeof buffer) - 2;
        const qint64 n =
            (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room))
                ? room
                : qMin<qint64>(indicator, room);
        bytes.append(buffer, static_cast<qsizetype>(n));
        if (rc == SQL_SUCCESS)
            break;
    }
    if (binary)
        *value = bytes;
    else
        *value = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                    bytes.size() / 2);
    return SQL_SUCCESS;
}

} // namespace

void OdbcEndSession(void* dbc) {
    if (!dbc)
        return;
    const SQLHDBC h = static_cast<SQLHDBC>(dbc);
    // A driver may refuse to disconnect inside a transaction.
    SQLEndTran(SQL_HANDLE_DBC, h, SQL_ROLLBACK);
    SQLDisconnect(h);
}

QString WithParameterMarker(const QString& text, const QString& placeholder) {
    QString result = text;
    const qsizetype at = result.indexOf(placeholder);
    if (at >= 0)
        result.replace(at, placeholder.size(), QLatin1Char('?'));
    return result;
}

QString OdbcExecStreamingParameter(void* dbc, const QString& text, QIODevice& source, qint64 size,
                                   qint64 pieceSize, const OdbcPieceHook& sent,
                                   const OdbcCall& call) {
    Statement s(dbc, call);
    if (!s.error().isEmpty())
        return s.error();
    const SQLHSTMT stmt = s.handle();

    // The driver asks for the value after the statement starts and takes it piece by piece.
    // The token names the parameter; there is only one. A buffer length of 0 is refused.
    SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
    SQLPOINTER token = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(1));
    SQLRETURN rc = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                    static_cast<SQLULEN>(qMax<qint64>(size, 1)), 0, token,
                                    static_cast<SQLLEN>(pieceSize), &indicator);
    if (!SQL_SUCCEEDED(rc))
        return s.failure(QStringLiteral("The ODBC driver refused the archive's parameter."));

    rc = ExecDirect(stmt, text, call);
    if (rc == SQL_NEED_DATA) {
        SQLPOINTER asked = nullptr;
        rc = OnServer(call, [stmt, &asked] { return SQLParamData(stmt, &asked); });
        std::vector<char> buffer(static_cast<size_t>(qMin(pieceSize, qMax<qint64>(size, 1))));
        while (rc == SQL_NEED_DATA) {
            qint64 done = 0;
            if (size == 0 &&
                !SQL_SUCCEEDED(OnServer(call, [&] { return SQLPutData(stmt, buffer.data(), 0); })))
                return s.failure(QStringLiteral("The archive could not be sent."));
            while (done < size) {
                const qint64 n = qMin(pieceSize, size - done);
                const qint64 got = source.read(buffer.data(), n);
                if (got != n) {
                    // The statement is left unfinished: SQLCancel ends the data-at-execution
                    // sequence, so the connection takes the rollback that follows.
                    OnServer(call, [stmt] { return SQLCancel(stmt); });
                    return got < 0
                               ? QStringLiteral("Cannot read the archive: ") + source.errorString()
                               : QStringLiteral("Cannot read the archive whole: it ended "
                                                "after %1 of its %2 bytes (it changed while "
                                                "it was being sent).")
                                     .arg(done + qMax<qint64>(got, 0))
                                     .arg(size);
                }
                if (call.work && call.work->StopRequested()) {
                    OnServer(call, [stmt] { return SQLCancel(stmt); });
                    return QStringLiteral("Stopped.");
                }
                if (sent)
                    sent(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(n)));
                if (!SQL_SUCCEEDED(OnServer(call, [&] {
                        return SQLPutData(stmt, buffer.data(), static_cast<SQLLEN>(n));
                    })))
                    return s.failure(QStringLiteral("The archive could not be sent."));
                done += n;
            }
            rc = OnServer(call, [stmt, &asked] { return SQLParamData(stmt, &asked); });
        }
    }
    // An UPDATE that finds no row ends with SQL_NO_DATA; the caller checks what is stored.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    while (SQL_SUCCEEDED(OnServer(call, [stmt] { return SQLMoreResults(stmt); }))) {
    }
    return {};
}

QString OdbcReadColumnInPieces(void* dbc, const QString& text, QIODevice& out, qint64 pieceSize,
                               const OdbcPieceHook& received, bool* found, qint64* written,
                               const OdbcCall& call, bool* outFailed) {
    *found = false;
    *written = 0;
    if (outFailed)
        *outFailed = false;
    Statement s(dbc, call);
    if (!s.error().isEmpty())
        return s.error();
    const SQLHSTMT stmt = s.handle();
    SQLRETURN rc = ExecDirect(stmt, text, call);
    if (!SQL_SUCCEEDED(rc))
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    rc = OnServer(call, [stmt] { return SQLFetch(stmt); });
    if (rc == SQL_NO_DATA)
        return {};
    if (!SQL_SUCCEEDED(rc))
        return s.failure(QStringLiteral("The row could not be read."));
    *found = true;

    std::vector<char> buffer(static_cast<size_t>(pieceSize));
    for (;;) {
        if (call.work && call.work->StopRequested())
            return QStringLiteral("Stopped.");
        SQLLEN indicator = 0;
        rc = OnServer(call, [&] {
            return SQLGetData(stmt, 1, SQL_C_BINARY, buffer.data(), static_cast<SQLLEN>(pieceSize),
                              &indicator);
        });
        if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            return s.failure(QStringLiteral("The archive could not be read."));
        // While more follows, the buffer is full (the indicator holds what is left, or no
        // total); the last piece says its own length.
        const qint64 n =
            (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > pieceSize))
                ? pieceSize
                : qMin<qint64>(indicator, pieceSize);
        if (n > 0) {
            if (out.write(buffer.data(), n) != n) {
                if (outFailed)
                    *outFailed = true;
                return out.errorString();
            }
            if (received)
                received(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(n)));
            *written += n;
        }
        if (rc == SQL_SUCCESS)
            break;
    }
    return {};
}

QString OdbcExecDirect(void* dbc, const QString& text, const OdbcCall& call) {
    Statement s(dbc, call);
    if (!s.error().isEmpty())
        return s.error();
    const SQLRETURN rc = ExecDirect(s.handle(), text, call);
    // A statement that touches no row ends with SQL_NO_DATA.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    for (;;) {
        const SQLRETURN more = OnServer(call, [h = s.handle()] { return SQLMoreResults(h); });
        if (more == SQL_NO_DATA)
            break;
        // An error raised later in a batch comes with its result.
        if (!SQL_SUCCEEDED(more))
            return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    }
    return {};
}

QString OdbcSelectRows(void* dbc, const QString& text, const QList<bool>& binary,
                       QList<QList<QVariant>>* rows, const OdbcCall& call, QStringList* names) {
    rows->clear();
    if (names)
        names->clear();
    Statement s(dbc, call);
    if (!s.error().isEmpty())
        return s.error();
    const SQLHSTMT stmt = s.handle();
    SQLRETURN rc = ExecDirect(stmt, text, call);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    for (;;) {
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0) {
            for (SQLSMALLINT c = 1; names && c <= columns; ++c) {
                SQLWCHAR name[256] = {};
                SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, SQLUSMALLINT(c), name,
                                                   SQLSMALLINT(std::size(name)), &length, &type,
                                                   &size, &digits, &nullable)))
                    return s.failure(QStringLiteral("The result's columns could not be read."));
                names->append(QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                                 qMin<qsizetype>(length, std::size(name) - 1)));
            }
            for (;;) {
                rc = OnServer(call, [stmt] { return SQLFetch(stmt); });
                if (rc == SQL_NO_DATA)
                    return {};
                if (!SQL_SUCCEEDED(rc))
                    return s.failure(QStringLiteral("The row could not be read."));
                QList<QVariant> row;
                for (SQLSMALLINT c = 1; c <= columns; ++c) {
                    QVariant value;
                    const bool asBytes = c <= binary.size() && binary.at(c - 1);
                    if (!SQL_SUCCEEDED(ReadColumn(stmt, SQLUSMALLINT(c), asBytes, &value, call)))
                        return s.failure(QStringLiteral("The row could not be read."));
                    row.append(value);
                }
                rows->append(row);
            }
        }
        rc = OnServer(call, [stmt] { return SQLMoreResults(stmt); });
        if (rc == SQL_NO_DATA)
            return {};
        if (!SQL_SUCCEEDED(rc))
            return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    }
}

namespace {

// Why a call on the connection failed: the driver's records, led by the silence that ended it
// when its bound ran out.
QString ConnectionFailure(SQLHDBC h) {
    const Diagnostic d = Diagnostics(SQL_HANDLE_DBC, h);
    const QString why = d.text.isEmpty() ? QStringLiteral("The driver gave no reason.") : d.text;
    return d.timedOut ? ServerStoppedAnsweringText(NetworkSilenceSeconds()) + QStringLiteral(" (") +
                            why + QLatin1Char(')')
                      : why;
}

SQLRETURN SetAutocommit(SQLHDBC h, bool on) {
    return SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(
                                 on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                             0);
}

} // namespace

QString OdbcBeginTransaction(void* dbc, const OdbcCall& call) {
    if (!dbc)
        return QStringLiteral("The connection is not open.");
    const SQLHDBC h = static_cast<SQLHDBC>(dbc);
    if (SQL_SUCCEEDED(OnServer(call, [h] { return SetAutocommit(h, false); })))
        return {};
    return ConnectionFailure(h);
}

QString OdbcEndTransaction(void* dbc, bool commit, const OdbcCall& call) {
    if (!dbc)
        return QStringLiteral("The connection is not open.");
    const SQLHDBC h = static_cast<SQLHDBC>(dbc);
    if (!SQL_SUCCEEDED(OnServer(call, [h, commit] {
            return SQLEndTran(SQL_HANDLE_DBC, h, commit ? SQL_COMMIT : SQL_ROLLBACK);
        })))
        return ConnectionFailure(h);
    // Qt's driver turned autocommit off for the transaction; it goes back on as Qt would.
    // When that fails, the transaction still ended as asked: the connection's mode is checked
    // before the next unit, which opens it anew when it stays in manual-commit mode.
    OnServer(call, [h] { return SetAutocommit(h, true); });
    return {};
}
