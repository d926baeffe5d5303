#pragma once
// The shared state and connections a command needs, set up as the window's start-up sets them
// up: the tool folder, the workstation configuration, the common database, the cloud settings
// from its control table, the cloud database.
#include "DataCMN.h"

#include <QString>
#include <memory>

class CliSession final {
  public:
    CliSession();
    ~CliSession();
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // The tool folder: DIR, or the folder of the running program when empty. False with why
    // when it is no folder.
    bool Start(const QString& toolDir, QString& error);
    // The workstation configuration alone, read once: what packing needs of it (the signature
    // settings). False when there is none; packing then goes on with the defaults.
    bool ReadConfig();
    // The configuration and the common database (program descriptions come from there).
    bool OpenCommon(QString& error);
    // The common database, its cloud settings and the cloud database. An empty error means it
    // was already said.
    bool OpenCloud(QString& error);

    TcData& data() { return *m_data; }
    QString zipFolder() const;

  private:
    std::unique_ptr<TcData> m_data;
    bool m_config = false;
    bool m_common = false;
    bool m_cloud = false;
};
