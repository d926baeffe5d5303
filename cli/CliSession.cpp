#include "CliSession.h"

#include "AppError.h"
#include "CliOutput.h"
#include "ConnectionSecurity.h"
#include "DataSYS.h"
#include "Dialogs.h"
#include "WorkstationConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

CliSession::CliSession() {
    // Said once per server on standard error; the command goes on.
    SetConnectionNoticeHandler([](const QString& notice) { PrintWarning(notice); });
}

CliSession::~CliSession() {
    cData = nullptr;
}

bool CliSession::Start(const QString& toolDir, QString& error) {
    const QString folder = toolDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : QFileInfo(toolDir).absoluteFilePath();
    if (!QFileInfo(folder).isDir()) {
        error = QStringLiteral("the tool folder %1 does not exist")
                    .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // The process's date format, as the window sets it at start-up; the user's regional
    // settings are the window's to rewrite, not the command line's.
    sDateSeparator = QStringLiteral("/");
    sShortDateFormat = QStringLiteral("yyyy/mm/dd");
    sExePath = QDir::toNativeSeparators(QDir(folder).absolutePath() + QLatin1Char('/'));
    sExeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    m_data = std::make_unique<TcData>();
    cData = m_data.get();
    return true;
}

QString CliSession::zipFolder() const {
    return sExePath + QStringLiteral("ZIPFiles") + QDir::separator();
}

bool CliSession::ReadConfig() {
    if (m_config)
        return true;
    m_config = ReadWorkstationConfig();
    // Said once per run, when the configuration is read; the command goes on with it on.
    if (m_config)
        for (const QString& notice : WorkstationConfigNotices())
            PrintWarning(notice);
    return m_config;
}

bool CliSession::OpenCommon(QString& error) {
    if (m_common)
        return true;
    if (!ReadConfig()) {
        error = QStringLiteral("This workstation is not set up to use the Corvane suite: its "
                               "configuration file was not found at ") +
                WorkstationConfigLocation();
        return false;
    }
    try {
        m_common = m_data->ConnectDB_Common();
    } catch (const AppError& e) {
        error = e.message();
        return false;
    }
    if (!m_common)
        error = QStringLiteral("the common database did not open");
    return m_common;
}

bool CliSession::OpenCloud(QString& error) {
    if (m_cloud)
        return true;
    if (!OpenCommon(error))
        return false;
    CloudServerSettings settings;
    QSqlQuery query;
    try {
        if (!LookupCloudSettings(query, settings)) {
            error.clear(); // the lookup has said why, in the window's words
            return false;
        }
    } catch (const AppError& e) {
        error = e.message();
        return false;
    }
    sCloudConnector = settings.connector;
    sCloudHost = settings.host;
    sCloudUser = settings.user;
    sCloudPswd = settings.pswd;
    sCloudDBName = kCloudDatabaseName;
    try {
        m_cloud = m_data->ConnectDB_Cloud();
    } catch (const AppError& e) {
        error = e.message();
        return false;
    }
    if (!m_cloud)
        error = QStringLiteral("the cloud database did not open");
    return m_cloud;
}
