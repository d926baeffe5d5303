#include "OdbcStream.h"

#include "OdbcConnection.h"

#include <QIODevice>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <iterator>
#include <vector>

// Statement texts go as UTF-16, as Qt's driver sends them, so N'...' literals arrive whole.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC wide character must be UTF-16");

namespace {

// Every diagnostic record of the handle, as Qt's driver joins them.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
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
        messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                       qMin<int>(length, int(std::size(text)) - 1));
    }
    return messages.join(QLatin1Char(' '));
}

// A statement handle that is let go whichever way the transfer ends; letting it go also
// drops whatever rows the driver still holds for it.
class Statement {
  public:
    explicit Statement(const QSqlDatabase& db) {
        const SQLHDBC dbc = OdbcConnectionHandle(db);
        if (!dbc) {
            m_error = QStringLiteral("The connection is not open.");
            return;
        }
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle))) {
            m_error = Diagnostics(SQL_HANDLE_DBC, dbc);
            if (m_error.isEmpty())
                m_error = QStringLiteral("The ODBC driver gave no statement handle.");
            m_handle = SQL_NULL_HSTMT;
        }
    }
    ~Statement() {
        if (m_handle != SQL_NULL_HSTMT) {
            SQLFreeStmt(m_handle, SQL_CLOSE);
            SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT handle() const { return m_handle; }
    // Why the handle could not be had, empty when it is there.
    const QString& error() const { return m_error; }
    QString failure(const QString& fallback) const {
        const QString why = Diagnostics(SQL_HANDLE_STMT, m_handle);
        return why.isEmpty() ? fallback : why;
    }

  private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
    QString m_error;
};

SQLRETURN ExecDirect(SQLHSTMT stmt, const QString& text) {
    std::u16string wide = text.toStdU16String();
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(wide.data()),
                          static_cast<SQLINTEGER>(wide.size()));
}

} // namespace

QString WithParameterMarker(const QString& text, const QString& placeholder) {
    QString result = text;
    const qsizetype at = result.indexOf(placeholder);
    if (at >= 0)
        result.replace(at, placeholder.size(), QLatin1Char('?'));
    return result;
}

QString OdbcExecStreamingParameter(const QSqlDatabase& db, const QString& text, QIODevice& source,
                                   qint64 size, qint64 pieceSize, const OdbcPieceHook& sent) {
    Statement s(db);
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

    rc = ExecDirect(stmt, text);
    if (rc == SQL_NEED_DATA) {
        SQLPOINTER asked = nullptr;
        rc = SQLParamData(stmt, &asked);
        std::vector<char> buffer(static_cast<size_t>(qMin(pieceSize, qMax<qint64>(size, 1))));
        while (rc == SQL_NEED_DATA) {
            qint64 done = 0;
            if (size == 0 && !SQL_SUCCEEDED(SQLPutData(stmt, buffer.data(), 0)))
                return s.failure(QStringLiteral("The archive could not be sent."));
            while (done < size) {
                const qint64 n = qMin(pieceSize, size - done);
                if (source.read(buffer.data(), n) != n) {
                    SQLCancel(stmt);
                    return QStringLiteral("Cannot read the archive: ") + source.errorString();
                }
                if (sent)
                    sent(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(n)));
                if (!SQL_SUCCEEDED(SQLPutData(stmt, buffer.data(), static_cast<SQLLEN>(n))))
                    return s.failure(QStringLiteral("The archive could not be sent."));
                done += n;
            }
            rc = SQLParamData(stmt, &asked);
        }
    }
    // An UPDATE that finds no row ends with SQL_NO_DATA; the caller checks what is stored.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    return {};
}

QString OdbcReadColumnInPieces(const QSqlDatabase& db, const QString& text, QIODevice& out,
                               qint64 pieceSize, const OdbcPieceHook& received, bool* found,
                               qint64* written) {
    *found = false;
    *written = 0;
    Statement s(db);
    if (!s.error().isEmpty())
        return s.error();
    const SQLHSTMT stmt = s.handle();
    SQLRETURN rc = ExecDirect(stmt, text);
    if (!SQL_SUCCEEDED(rc))
        return s.failure(QStringLiteral("The statement failed and the driver gave no reason."));
    rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA)
        return {};
    if (!SQL_SUCCEEDED(rc))
        return s.failure(QStringLiteral("The row could not be read."));
    *found = true;

    std::vector<char> buffer(static_cast<size_t>(pieceSize));
    for (;;) {
        SQLLEN indicator = 0;
        rc = SQLGetData(stmt, 1, SQL_C_BINARY, buffer.data(), static_cast<SQLLEN>(pieceSize),
                        &indicator);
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
            if (out.write(buffer.data(), n) != n)
                return out.errorString();
            if (received)
                received(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(n)));
            *written += n;
        }
        if (rc == SQL_SUCCESS)
            break;
    }
    return {};
}
