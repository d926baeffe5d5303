// What the tool finds out about a SQL Server before its first upload must be what the server
// really does: the answer is held against the same digest of a stored value.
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
    SqlServerCapabilities seen;
    QByteArray value;
    const QByteArray many(9000, 'a');
    EXPECT_TRUE(Exec(db, QStringLiteral("DELETE FROM corupd_probe")));
    EXPECT_TRUE(
        Exec(db, QStringLiteral("INSERT INTO corupd_probe ([b]) VALUES (?)"), nullptr, &many));
    seen.sha256 =
        Exec(db, QStringLiteral("SELECT HASHBYTES('SHA2_256', [b]) FROM corupd_probe"), &value) &&
        value == QCryptographicHash::hash(many, QCryptographicHash::Sha256);
    return seen;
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
    const SqlServerCapabilities probed = ProbeSqlServerCapabilities(db);
    EXPECT_EQ(probed.sha256, Observed(db).sha256) << "HASHBYTES('SHA2_256')";
    std::cout << "SHA-256 of the stored archive: " << probed.sha256 << '\n';
}

} // namespace
