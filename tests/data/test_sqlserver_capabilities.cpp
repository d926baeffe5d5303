// What the tool finds out about a SQL Server when a connection opens must be what the server
// really does: each answer is held against the same operation run step by step on a table.
#include "ChildProcess.h"
#include "DataBackends.h"
#include "SqlServerCapabilities.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

// One statement at a time, so no batch's row counts stand in the way: false when it failed.
bool Exec(const QSqlDatabase& db, const QString& sql, QByteArray* firstValue = nullptr,
          const QByteArray* bound = nullptr) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok;
    if (bound) {
        ok = q.prepare(sql);
        q.bindValue(0, *bound);
        ok = ok && q.exec();
    } else {
        ok = q.exec(sql);
    }
    if (ok && firstValue) {
        *firstValue = q.next() ? q.value(0).toByteArray() : QByteArray();
        while (q.next()) {
        }
    }
    q.finish();
    return ok;
}

SqlServerCapabilities Observed(const QSqlDatabase& db) {
    const QByteArray joined("\x01\x02\x03", 3);
    SqlServerCapabilities seen;
    QByteArray value;
    auto startWith = [&](const char* hex) {
        EXPECT_TRUE(Exec(db, QStringLiteral("DELETE FROM corupd_probe")));
        EXPECT_TRUE(Exec(
            db,
            QStringLiteral("INSERT INTO corupd_probe ([b]) VALUES (%1)").arg(QLatin1String(hex))));
    };
    startWith("0x01");
    seen.write =
        Exec(db, QStringLiteral("UPDATE corupd_probe SET [b].WRITE(0x0203, NULL, NULL)")) &&
        Exec(db, QStringLiteral("SELECT [b] FROM corupd_probe"), &value) && value == joined;
    startWith("0x01");
    seen.byteConcat = Exec(db, QStringLiteral("UPDATE corupd_probe SET [b] = [b] + 0x0203")) &&
                      Exec(db, QStringLiteral("SELECT [b] FROM corupd_probe"), &value) &&
                      value == joined;
    startWith("0x000102FF80");
    seen.slices =
        Exec(db, QStringLiteral("SELECT SUBSTRING([b], 2, 3) FROM corupd_probe"), &value) &&
        value == QByteArray("\x01\x02\xff", 3);
    const QByteArray many(9000, 'a');
    EXPECT_TRUE(Exec(db, QStringLiteral("DELETE FROM corupd_probe")));
    EXPECT_TRUE(
        Exec(db, QStringLiteral("INSERT INTO corupd_probe ([b]) VALUES (?)"), nullptr, &many));
    seen.sha256 =
        Exec(db, QStringLiteral("SELECT HASHBYTES('SHA2_256', [b]) FROM corupd_probe"), &value) &&
        value == QCryptographicHash::hash(many, QCryptographicHash::Sha256);
    return seen;
}

void ExpectSame(const SqlServerCapabilities& probed, const SqlServerCapabilities& seen,
                const char* when) {
    EXPECT_EQ(probed.write, seen.write) << when << ": .WRITE";
    EXPECT_EQ(probed.byteConcat, seen.byteConcat) << when << ": varbinary + varbinary";
    EXPECT_EQ(probed.slices, seen.slices) << when << ": SUBSTRING of varbinary";
    EXPECT_EQ(probed.sha256, seen.sha256) << when << ": HASHBYTES('SHA2_256')";
    std::cout << when << ": .WRITE " << probed.write << ", byte + " << probed.byteConcat
              << ", SUBSTRING bytes " << probed.slices << ", SHA-256 " << probed.sha256 << '\n';
}

// Runs SQL as the PostgreSQL superuser of a compatible server, through the command
// CORUPD_TEST_SQLSERVER_PGSQL names (it reads the SQL on its standard input).
bool RunAsPostgres(const QString& sql) {
    ChildOptions withSql;
    withSql.input = sql.toUtf8();
    const ChildRun r = RunChild(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), qEnvironmentVariable("CORUPD_TEST_SQLSERVER_PGSQL")}, withSql);
    if (!r.finished || r.status != 0)
        ADD_FAILURE() << r.why.toStdString() << r.err.toStdString() << r.out.toStdString();
    return r.finished && r.status == 0;
}

TEST(SqlServerCapabilities, ProbeAnswersWhatTheServerDoes) {
    if (SqlServerBackend::environment().isEmpty())
        GTEST_SKIP() << "CORUPD_TEST_SQLSERVER names no SQL Server";
    SqlServerBackend server;
    server.create();
    struct Drop {
        SqlServerBackend& server;
        ~Drop() { server.drop(); }
    } drop{server};
    const QSqlDatabase db = server.side(true);
    ASSERT_TRUE(Exec(db, QStringLiteral("CREATE TABLE corupd_probe ([b] varbinary(max))")));
    ExpectSame(ProbeSqlServerCapabilities(db), Observed(db), "as installed");

    // A server whose + joins bytes (as later compatible servers do): the probe must see it.
    if (qEnvironmentVariable("CORUPD_TEST_SQLSERVER_PGSQL").isEmpty()) {
        std::cout << "the byte-joining + was not tried: CORUPD_TEST_SQLSERVER_PGSQL names no "
                     "command that runs SQL as the server's PostgreSQL superuser\n";
        return;
    }
    ASSERT_TRUE(RunAsPostgres(QStringLiteral(
        "CREATE FUNCTION sys.corupd_test_varbinary_join(sys.bbf_varbinary, sys.bbf_varbinary) "
        "RETURNS sys.bbf_varbinary AS 'byteacat' LANGUAGE internal IMMUTABLE STRICT;\n"
        "CREATE OPERATOR sys.+ (LEFTARG = sys.bbf_varbinary, RIGHTARG = sys.bbf_varbinary, "
        "FUNCTION = sys.corupd_test_varbinary_join);\n")));
    struct Undo {
        ~Undo() {
            RunAsPostgres(QStringLiteral(
                "DROP OPERATOR IF EXISTS sys.+ (sys.bbf_varbinary, sys.bbf_varbinary);\n"
                "DROP FUNCTION IF EXISTS sys.corupd_test_varbinary_join(sys.bbf_varbinary, "
                "sys.bbf_varbinary);\n"));
        }
    } undo;
    const SqlServerCapabilities probed = ProbeSqlServerCapabilities(db);
    EXPECT_TRUE(probed.byteConcat) << "the byte-joining + was not seen";
    ExpectSame(probed, Observed(db), "with the byte-joining +");
}

} // namespace
