// The application's own settings in the user defaults, with their defaults: where the P2P
// rendezvous server is, the P2P access key, the LAN search address, and the sharing service's
// keys. Registered once at start-up; the SDK's settings are built from them.
#pragma once

#include "base/AppServices.h"

#include <string>
#include <vector>

struct qxkrySettings;

namespace AppSettings {

constexpr const char* kRendezvousHost = "rendezvousHost";
constexpr const char* kRendezvousPort = "rendezvousPort";
constexpr const char* kP2PAccessKey = "p2pAccessKey";
constexpr const char* kLanBroadcastAddress = "lanBroadcastAddress";
constexpr const char* kSharingAppKey = "sharingAppKey";
// The login user name given to every P2P device the user adds (never shown); default "vozudi".
constexpr const char* kP2PDeviceUserName = "p2pDeviceUserName";
constexpr const char* kDefaultP2PDeviceUserName = "vozudi";
// Seconds between the home tab's quiet rounds, which bring the listed devices up again while it
// shows (a recorder that came back shows online within one); default 30, from 1 to 3600.
constexpr const char* kHomeRefreshInterval = "homeRefreshInterval";
constexpr int kDefaultHomeRefreshInterval = 30;
// One object per sharing service: {"service": {"appKey": ..., "appSecret": ..., ...}}.
constexpr const char* kSharingServices = "sharingServices";
// The folders of recordings and snapshots are settings too: base/stores/MediaFolders.h.

// Registers the defaults above (the SDK's own values; empty sharing keys, so nothing is shared
// until they are set).
void registerDefaults();
// The SDK settings for this run: the values above, the Documents folder and the recordings folder.
qxkrySettings sdkSettings();
// The P2P device user name setting (its default when unset or empty).
std::string p2pDeviceUserName();
// The home refresh interval setting in seconds (its default when unset or out of range).
int homeRefreshInterval();
// The sharing application key and the services that have keys, in the order they connect.
std::string sharingAppKey();
std::vector<SharingCredentials> sharingServices();
// URL schemes the sharing services answer on ("wx<app id>", "tencent<key>", "fb<key>", ...);
// lower case.
std::vector<std::string> registeredURLSchemes();

} // namespace AppSettings
