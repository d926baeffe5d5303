#pragma once
// What the cloud release table holds, read as the cloud release list reads it (every row,
// sorted by program name), for the command line's listings and checks.
#include <QList>
#include <QString>

class TcData;

struct CloudRelease {
    QString progName;
    QString description;
    QString version; // as stored
    QString critical;
    QString uploadDate;
    QString uploadTime;
};

// False with the database's message when the list cannot be read.
bool ReadCloudReleases(TcData& data, QList<CloudRelease>& releases, QString* error);
