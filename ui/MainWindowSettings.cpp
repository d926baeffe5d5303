// The cloud settings lookup: the cloud server row of the control table, shown on the settings
// page and taken from there into the shared settings of the cloud connection.
#include "DataCMN.h"
#include "DataSYS.h"
#include "MAIN000.h"

bool TfrmMAIN000::GetCloudSettings() {
    CloudServerSettings found;
    if (!LookupCloudSettings(Query1, found))
        return false;
    edLiveConnector->setText(found.connector);
    edLiveHost->setText(found.host);
    edLiveUser->setText(found.user);
    edLivePswd->setText(found.pswd);

    // What the page shows is what the cloud connection uses.
    sCloudConnector = edLiveConnector->text();
    sCloudHost = edLiveHost->text();
    sCloudUser = edLiveUser->text();
    sCloudPswd = edLivePswd->text();
    sCloudDBName = kCloudDatabaseName;
    return true;
}
