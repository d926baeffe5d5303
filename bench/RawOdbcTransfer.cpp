/*
 * Moves one release archive, the CORBIG row of vcSysProgRelease, over plain ODBC without Qt.
 * Connection owns the environment and connection handles and keeps any connect failure as text.
 * Ready checks that text and opens the archive, and UpdateArchive streams the file into the row as
 * data at execution. RawOdbcUpload deletes, inserts and updates in one manual-commit transaction,
 * reads the stored length back and commits. RawOdbcSingleUpdate does only the update in
 * autocommit, and RawOdbcDownload reads the column in pieces into a file; each reports failure as
 * a non-empty string.
 */
#include "RawOdbcTransfer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// One MiB: the read buffer size in both directions and the buffer length given with the bound
// parameter.
constexpr SQLLEN kPiece = 1048576;

// Numbers records from 1 until SQLGetDiagRec stops succeeding and joins their texts, each followed
// by a space. With no record at all the result is "no reason given". A message longer than 1023
// characters is cut to fit the buffer.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string all;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length)))
            break;
        all += reinterpret_cast<const char*>(text);
        all += ' ';
    }
    return all.empty() ? "no reason given" : all;
}

// One connection, in manual-commit mode unless asked for autocommit, let go at the end.
struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Empty after a good connect; otherwise the driver's diagnostics from the failed
    // SQLDriverConnect.
    std::string error;

    // The ODBC version must be set on the environment before a connection handle is allocated from
    // it. A failed connect returns early with error set and autocommit left as the driver has it.
    explicit Connection(const std::string& connectString, bool autocommit = false) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        // SQLDriverConnect takes a non-const buffer, so the string is copied with a terminator to
        // go with SQL_NTS.
        std::vector<SQLCHAR> cs(connectString.begin(), connectString.end());
        cs.push_back(0);
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT))) {
            error = Diagnostics(SQL_HANDLE_DBC, dbc);
            return;
        }
        // With autocommit off, every statement on this connection joins one transaction that lasts
        // until SQLEndTran.
        if (!autocommit)
            SQLSetConnectAttr(
                dbc, SQL_ATTR_AUTOCOMMIT,
                reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_AUTOCOMMIT_OFF)),
                SQL_IS_UINTEGER);
    }
    ~Connection() {
        // Rolls back unconditionally. After a commit there is nothing left to undo, and after a
        // failure the upload's delete and insert are undone.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string run(const char* sql) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        std::string why;
        const SQLRETURN rc =
            SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
        // SQL_NO_DATA counts as success, since it is what a DELETE matching no row returns, as on
        // a first upload.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            why = Diagnostics(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return why;
    }
};

} // namespace

namespace {

// The connection's failure, or the archive opened with its size; empty when both are ready.
std::string Ready(const Connection& c, const std::string& archive, std::FILE** f, long long* size) {
    if (!c.error.empty())
        return c.error;
    *f = std::fopen(archive.c_str(), "rb");
    if (!*f)
        return "cannot open " + archive;
    std::fseek(*f, 0, SEEK_END);
    *size = std::ftell(*f);
    std::fseek(*f, 0, SEEK_SET);
    return {};
}

// UPDATE of CORBIG's archive from the file, data at execution in 1 MiB pieces; `rows` gets
// the rows it changed.
std::string UpdateArchive(Connection& c, std::FILE* f, long long size, SQLLEN* rows) {
    std::string why;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
    // Marks the parameter as data at execution and passes the total size, for drivers that need
    // the length before the data.
    SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
    // The value pointer is only a token that SQLParamData hands back: 1 is never read as an
    // address, and with one parameter it is not examined.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                     static_cast<SQLULEN>(size), 0, reinterpret_cast<SQLPOINTER>(1), kPiece,
                     &indicator);
    SQLRETURN rc =
        SQLExecDirect(st,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                          "UPDATE vcSysProgRelease SET [RARFile] = ? WHERE [ProgName]='CORBIG'")),
                      SQL_NTS);
    std::vector<char> buffer(kPiece);
    SQLPOINTER token = nullptr;
    // The first SQLParamData asks for the parameter's data, and the inner loop then feeds the
    // whole file. A 2.5 MiB file goes as pieces of 1, 1 and 0.5 MiB, and the next SQLParamData
    // runs the statement. The file must be at its start, as Ready leaves it.
    if (rc == SQL_NEED_DATA)
        rc = SQLParamData(st, &token);
    while (rc == SQL_NEED_DATA) {
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
            SQLPutData(st, buffer.data(), static_cast<SQLLEN>(n));
        rc = SQLParamData(st, &token);
    }
    // The row count is read only after success; otherwise rows keeps the caller's value.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        why = Diagnostics(SQL_HANDLE_STMT, st);
    else if (rows)
        SQLRowCount(st, rows);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return why;
}

} // namespace

std::string RawOdbcSingleUpdate(const std::string& connectString, const std::string& archive) {
    // Autocommit, so the update commits by itself and the destructor's rollback has nothing to
    // undo.
    Connection c(connectString, /*autocommit=*/true);
    std::FILE* f = nullptr;
    long long size = 0;
    if (std::string why = Ready(c, archive, &f, &size); !why.empty())
        return why;
    SQLLEN rows = 0;
    std::string why = UpdateArchive(c, f, size, &rows);
    std::fclose(f);
    // Exactly one row must change. With no CORBIG row this gives "no release row to update (0
    // rows)".
    if (why.empty() && rows != 1)
        why = "no release row to update (" + std::to_string(rows) + " rows)";
    return why;
}

std::string RawOdbcUpload(const std::string& connectString, const std::string& archive) {
    Connection c(connectString);
    std::FILE* f = nullptr;
    long long size = 0;
    if (std::string why = Ready(c, archive, &f, &size); !why.empty())
        return why;
    // Each step runs only if the one before it succeeded. The first failure's text is kept, and
    // the destructor rolls back what was done.
    std::string why = c.run("DELETE FROM vcSysProgRelease WHERE ProgName='CORBIG'");
    if (why.empty())
        why = c.run("INSERT INTO vcSysProgRelease (Suite, ProgName, Version) "
                    "VALUES ('CORVANE','CORBIG','100')");
    if (why.empty())
        why = UpdateArchive(c, f, size, nullptr);
    // The file is closed before the read back, whatever happened to the steps.
    std::fclose(f);
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (why.empty()) {
        // What a verified publish reads back before it commits.
        SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
        // The server computes the hash as part of the read back, so its cost is in the measured
        // time; only the length in column 1 is compared.
        if (!SQL_SUCCEEDED(SQLExecDirect(
                st,
                reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                    "SELECT DATALENGTH([RARFile]), HASHBYTES('SHA2_256', [RARFile]) FROM "
                    "vcSysProgRelease WHERE [ProgName]='CORBIG'")),
                SQL_NTS)) ||
            !SQL_SUCCEEDED(SQLFetch(st))) {
            why = Diagnostics(SQL_HANDLE_STMT, st);
        } else {
            long long stored = 0;
            SQLLEN ind = 0;
            SQLGetData(st, 1, SQL_C_SBIGINT, &stored, 0, &ind);
            if (stored != size)
                why = "stored " + std::to_string(stored) + " of " + std::to_string(size) + " bytes";
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    // Commits only when every step and the length check passed.
    if (why.empty() && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)))
        why = Diagnostics(SQL_HANDLE_DBC, c.dbc);
    return why;
}

std::string RawOdbcDownload(const std::string& connectString, const std::string& outFile,
                            long long expectedBytes) {
    Connection c(connectString);
    if (!c.error.empty())
        return c.error;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
    std::string why;
    if (!SQL_SUCCEEDED(SQLExecDirect(st,
                                     reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                                         "SELECT [RARFile] FROM vcSysProgRelease WHERE "
                                         "[ProgName]='CORBIG'")),
                                     SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(st))) {
        why = Diagnostics(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return why;
    }
    std::FILE* f = std::fopen(outFile.c_str(), "wb");
    std::vector<char> buffer(kPiece);
    long long total = 0;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(st, 1, SQL_C_BINARY, buffer.data(), kPiece, &ind);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            why = Diagnostics(SQL_HANDLE_STMT, st);
            break;
        }
        // A filled buffer returns SQL_SUCCESS_WITH_INFO with ind holding the bytes left or
        // SQL_NO_TOTAL, so exactly kPiece bytes are in it. The last piece returns SQL_SUCCESS with
        // its own length. For 2.5 MiB that is 1 MiB, 1 MiB, then 0.5 MiB and stop.
        const SQLLEN n =
            (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > kPiece)) ? kPiece : ind;
        std::fwrite(buffer.data(), 1, static_cast<size_t>(n), f);
        total += n;
        if (rc == SQL_SUCCESS)
            break;
    }
    std::fflush(f);
    // On disk before it counts as downloaded, as the tool keeps its download: a download that
    // a crash could leave half-written is not one to compare with.
#ifndef _WIN32
    ::fsync(::fileno(f));
#endif
    std::fclose(f);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    // Compares the byte total with what the caller expects, so a short read is reported as a
    // failure.
    if (why.empty() && total != expectedBytes)
        why = "read " + std::to_string(total) + " of " + std::to_string(expectedBytes) + " bytes";
    return why;
}
