#pragma once
// The SQL Server that the SQL Server cases (and the SQL Server benchmark) run against, as
// CORUPD_TEST_SQLSERVER names it: "host=...;port=...;user=...;password=...". Header only, so
// the benchmarks read it the same way without the test support library.
#include <QLatin1Char>
#include <QString>
#include <QtGlobal>

struct TestSqlServer {
    QString host, port, user, pswd;

    static TestSqlServer FromEnvironment() {
        TestSqlServer s;
        const QString settings = qEnvironmentVariable("CORUPD_TEST_SQLSERVER");
        for (const QString& pair : settings.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString key = pair.left(eq).trimmed().toLower(), value = pair.mid(eq + 1);
            if (key == QLatin1String("host"))
                s.host = value;
            else if (key == QLatin1String("port"))
                s.port = value;
            else if (key == QLatin1String("user"))
                s.user = value;
            else if (key == QLatin1String("password"))
                s.pswd = value;
        }
        return s;
    }
    bool named() const { return !host.trimmed().isEmpty(); }
    // The host as an IPv4 address, for a relay in front of the server ("localhost" is
    // 127.0.0.1), and the port as a number.
    QString ipv4Host() const {
        return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive)
                   ? host
                   : QStringLiteral("127.0.0.1");
    }
    int portNumber() const { return port.isEmpty() ? 1433 : port.toInt(); }
    // "host,port" as the tool's connection settings write a server.
    QString address() const { return port.isEmpty() ? host : host + QLatin1Char(',') + port; }
};
