// Settings of the device SDK as a whole, read when the facade instance is created: the time limits
// of the device objects and their connections, the P2P client (rendezvous server, access key, its
// own time limits), the LAN search addresses and the folders of the local recordings (the
// runtime's kry::RecordFolder starts from them).
// The application sets them at start-up from its user defaults; tests shorten the time limits.
#pragma once

#include "sdk/device/DeviceSettings.h"
#include "sdk/net/LanSearchSettings.h"
#include "sdk/p2p/P2PSettings.h"

#include <string>

struct qxkrySettings {
    DeviceSettings device;
    // Install the P2P client for the network layer the facade creates (else P2P stays offline).
    bool useP2PClient = true;
    p2p::P2PSettings p2p;
    LanSearchSettings lan;
    // The application's Documents folder (recordings go to "Record" under it unless recordFolder
    // names another); empty: none.
    std::string documentsPath;
    // The folder recordings go to; empty: "Record" under the Documents folder.
    std::string recordFolder;
};
