/*
 * Reads the application's settings from the standard user defaults and turns them into typed
 * values. registerDefaults seeds every key with a default-constructed qxkrySettings' values and an
 * empty key pair for each sharing service. The getters read those keys back and fall back to a
 * default when a value is missing, empty or out of range. sdkSettings lays the stored host, port,
 * key and LAN address over a fresh qxkrySettings and adds the two folders. sharingServices walks
 * kServices in its fixed order, and registeredURLSchemes is built from its result.
 */
#include "base/AppSettings.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "base/stores/MediaFolders.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <algorithm>
#include <cctype>

namespace AppSettings {

namespace {

// The services in the order they are connected, with the scheme prefix each answers URLs on.
struct ServiceScheme {
    const char* service;
    const char* schemePrefix; // followed by the service's app key
};
// sharingServices and registeredURLSchemes both walk this array, so it fixes the order of their
// results; a service stored in the defaults but absent here is ignored.
constexpr ServiceScheme kServices[] = {
    {"sinaweibo", "wb"},   {"tencentweibo", "tencentweibo"}, {"qzone", "tencent"},
    {"qq", "qq"},          {"wechat", "wx"},                 {"instapaper", "instapaper"},
    {"youdaonote", "ynote"}, {"facebook", "fb"},             {"twitter", "twitter"},
};

// Each character goes through unsigned char, because std::tolower is undefined for negative char
// values other than EOF.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

void registerDefaults() {
    qxkrySettings sdk;
    nlohmann::json services = nlohmann::json::object();
    // Each service starts with an empty appKey, so sharingServices skips it until a key is stored.
    for (const auto& s : kServices) services[s.service] = {{"appKey", ""}, {"appSecret", ""}};
    rt::UserDefaults::standard().registerDefaults({
        {kRendezvousHost, sdk.p2p.server_host},
        {kRendezvousPort, sdk.p2p.server_port},
        {kP2PAccessKey, sdk.p2p.access_key},
        {kLanBroadcastAddress, sdk.lan.broadcastAddress},
        {kP2PDeviceUserName, kDefaultP2PDeviceUserName},
        {kHomeRefreshInterval, kDefaultHomeRefreshInterval},
        {kSharingAppKey, ""},
        {kSharingServices, services},
    });
}

qxkrySettings sdkSettings() {
    auto& d = rt::UserDefaults::standard();
    qxkrySettings s;
    // An empty stored host counts as unset and keeps the SDK's own host; the access key and LAN
    // address below follow the same rule.
    if (auto host = d.stringForKey(kRendezvousHost); host && !host->empty()) s.p2p.server_host = *host;
    int64_t port = d.integerForKey(kRendezvousPort);
    // Only 1 to 65535 is taken; a stored 0 or 70000 leaves the SDK's own port.
    if (port > 0 && port < 65536) s.p2p.server_port = int(port);
    if (auto key = d.stringForKey(kP2PAccessKey); key && !key->empty()) s.p2p.access_key = *key;
    if (auto lan = d.stringForKey(kLanBroadcastAddress); lan && !lan->empty()) s.lan.broadcastAddress = *lan;
    s.documentsPath = rt::Paths::documents();
    s.recordFolder = MediaFolders::recordings();
    return s;
}

std::string p2pDeviceUserName() {
    auto name = rt::UserDefaults::standard().stringForKey(kP2PDeviceUserName);
    return name && !name->empty() ? *name : std::string(kDefaultP2PDeviceUserName);
}

int homeRefreshInterval() {
    const int64_t seconds = rt::UserDefaults::standard().integerForKey(kHomeRefreshInterval);
    // For example, a stored 0 or 7200 gives 30, while 3600 is kept.
    return seconds >= 1 && seconds <= 3600 ? int(seconds) : kDefaultHomeRefreshInterval;
}

std::string sharingAppKey() {
    return rt::UserDefaults::standard().stringForKey(kSharingAppKey).value_or("");
}

std::vector<SharingCredentials> sharingServices() {
    std::vector<SharingCredentials> out;
    auto all = rt::UserDefaults::standard().objectForKey(kSharingServices);
    // A missing or non-object value yields an empty list rather than an error.
    if (!all || !all->is_object()) return out;
    for (const auto& s : kServices) {
        auto it = all->find(s.service);
        if (it == all->end() || !it->is_object()) continue;
        SharingCredentials c;
        c.service = s.service;
        // Only string values are copied; numbers, booleans and nested objects under a service are
        // dropped.
        for (auto& [k, v] : it->items())
            if (v.is_string()) c.values[k] = v.get<std::string>();
        // operator[] inserts an empty appKey when the service has none, so a service without the
        // key is skipped like one whose key is empty.
        if (c.values["appKey"].empty()) continue; // not configured
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> registeredURLSchemes() {
    std::vector<std::string> schemes;
    for (const auto& c : sharingServices()) {
        for (const auto& s : kServices)
            if (c.service == s.service) schemes.push_back(lower(std::string(s.schemePrefix) + c.values.at("appKey")));
    }
    return schemes;
}

} // namespace AppSettings
