// DevManager: the device registry behind the facade. It hands out devIDs, keeps the device
// objects in order of creation, finds the object for every devID operation and forwards the call,
// runs the trial login of the add and modify screens, and routes every chunk of received bytes to
// the recorder that owns its connection id. It relays no device event: each device posts its
// events straight to the sink its owner (the facade) handed the registry.
//
// Devices are of two kinds behind one interface (Device.h): the maker's recorders (AVDevice), whose
// bytes arrive through the network layer and are routed here, and standard cameras
// (camera::RtspCamera), which read their own RTSP streams. A record's kind picks which is made.
//
// Threads and locks:
// - Creation takes the next devID from the SDK runtime's counter (DeviceIds), so concurrent
//   creations get distinct, increasing devIDs. The counter belongs to the runtime: it starts at 0
//   and is never reset while the runtime lives; another runtime counts on its own.
// - m_lock guards the list. Every append or removal publishes a new immutable list; lookups,
//   forwarders and the routing walk read the current list taken under the lock (a reference
//   count, no copy), so a removal on another thread never pulls an object from under them.
// - Forwarders run on the caller's thread without any registry lock held: operations on
//   different devices run in parallel.
// - Routing runs on the network layer's receiving threads (the TCP reader and the P2P threads).
//   Each single-connection device has its own reassembler for its control connection, so bytes of
//   two devices are never mixed.
// - A trial object (the trial login) has devID 0, which no created device ever has, and lookups
//   by devID skip it: operations on a created device can never reach a trial.
#pragma once

#include "sdk/device/AVDevice.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/device/Device.h"
#include "sdk/device/facade/SdkRuntime.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DeviceInfo.h"
#include "sdk/protocol/DirInfo.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DevManager {
public:
    // Media packet bound of the single-connection path (one whole packet is taken at a time).
    static constexpr int kPacketBufferSize = 1048576;

    // Every device's events go to `sink` (not owned; may be null: they are dropped). Device objects
    // are made with these settings (the runtime's parts filled in: SdkRuntime::deviceSettings) and
    // numbered by `ids` (null: a counter of its own).
    explicit DevManager(DeviceEventSink* sink, DeviceSettings settings = {},
                        std::shared_ptr<DeviceIds> ids = nullptr);
    // Releases every device object (closing its connections; nothing is sent to the devices).
    ~DevManager();
    DevManager(const DevManager&) = delete;
    DevManager& operator=(const DevManager&) = delete;

    // The last devID handed out by its counter.
    int currentDevIDCounter() const;

    // ---- Lifecycle and lookups ----
    int devmanager_createDevice_deviceInfo(const DeviceInfo& info);
    // Trial login: the channel count, or the login's code.
    int devmanager_addDevice_deviceInfo(const DeviceInfo& info);
    // The same trial; after a successful one, what the device learned of itself (an ONVIF camera:
    // its channel count, first channel's stream addresses and abilities) is copied into `learned`.
    int devmanager_trialDevice_deviceInfo(const DeviceInfo& info, DeviceInfo& learned);
    // Sets the clock of a device not added yet to this computer's time: 1 or the code.
    int devmanager_setClock_deviceInfo(const DeviceInfo& info);
    void devmanager_deleteDevice_devID(int devID);
    // Logs every device of the list out for good, trials included: a login, trial or stream
    // opening under way ends at once (see each kind's logout), and no device logs in again.
    // Answers how many there were.
    int devmanager_logoutAll();
    int devmanager_get_devID_fromDeviceInfo(const DeviceInfo& info);
    // A copy of the device object's own record.
    std::optional<DeviceInfo> devmanager_get_devInfo_fromDevID(int devID);
    int devmanager_get_devID_fromConn_id(int connId);
    std::vector<std::shared_ptr<Device>> get_devices_array() const;
    // The device object of the devID (what it can do: its capabilities), or null.
    std::shared_ptr<Device> devmanager_device_devID(int devID) const;
    std::string devmanager_get_recordPath() const;
    std::string playback_get_recordPath() const { return devmanager_get_recordPath(); }
    std::string zeroVideo_get_recordPath() const { return devmanager_get_recordPath(); }

    // ---- Network notifications (receiving threads) ----
    void devmanager_onRecv(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                           uint16_t frame_type);
    // A connection the network layer lost: the owner closes it (so its id can never route another
    // device's bytes once reused) and reports that link as closed (2) until it is made again.
    void devmanager_onDisconnect(int connId);

    // ---- The device operations (FacadeOperations.h) ----
    bool devmanager_main_isConnected(int devID);
#define KRY_REGISTRY_OP(Ret, name, params, args) Ret name params;
#define KRY_DEVICE_OP(kind, Ret, name, params, args, call) Ret name params;
#include "sdk/device/facade/FacadeOperations.h"
#undef KRY_REGISTRY_OP
#undef KRY_DEVICE_OP

    const DeviceSettings& deviceSettings() const { return m_settings; }

private:
    struct Entry;
    using List = std::vector<std::shared_ptr<Entry>>;

    std::shared_ptr<const List> list() const;
    void append(std::shared_ptr<Entry> e);
    void removeIf(const std::function<bool(const Entry&)>& pred);
    std::shared_ptr<Entry> find(int devID) const;
    template <class F> int withDevice(int devID, int none, F&& f);
    void routeEntry(Entry& e, int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                    uint16_t frame_type);
    void routeSingleMain(Entry& e, int connId, const uint8_t* data, int len);
    // Clears the record of lost links before a new connect of the same link.
    void resetLostMain(Entry& e);
    void resetLostVideo(Entry& e, int videoNum);

    // A new device object of the record's kind.
    std::shared_ptr<Device> makeDevice(const DeviceInfo& info, int devID) const;
    // A search of a device that keeps no recordings: an empty record list.
    void noFiles(int devID);

    DeviceEventSink* const m_sink;
    const DeviceSettings m_settings;
    const std::shared_ptr<DeviceIds> m_ids;
    std::mutex m_createLock; // a creation: its devID and its place in the list in the same order
    mutable std::mutex m_lock;           // the list
    std::shared_ptr<const List> m_list;  // replaced whole on each append and removal
};
