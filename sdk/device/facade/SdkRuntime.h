// SdkRuntime: what the device SDK keeps for as long as it runs, in one object that the application's
// composition root makes and hands to the facade it constructs (qxkry): the network layer (the TCP
// reader, the LAN search and the P2P family), the P2P client with its rendezvous link, the lock
// that serialises opening and closing video decoders, the cache of camera streams kept warm from
// a trial for the login that follows, the folder local recordings go to, and the counter that hands
// out devIDs. Nothing of it is process-wide: two runtimes in one process share no connection,
// stream, decoder lock, recordings folder or devID.
//
// It is made on the SDK's settings (qxkrySettings.h), which it reads once. Nothing is sent when it
// is made: the P2P client stays offline until the facade's p2pserver_sdk_init.
//
// Destroying it ends the streams it keeps warm (their sessions are torn down) and, once no device
// connection holds it any more, the network layer with its threads. The facade holds it for as
// long as the facade has not been released.
//
// The screens see only its name: they hold a runtime as the composition root hands it to them and
// never reach its parts. The accessors below are for the SDK's own registry and device objects.
#pragma once

#include "sdk/device/DeviceSettings.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <memory>
#include <mutex>

class AVDecoderLock;
class qxnet;
namespace camera {
class WarmStreams;
}
namespace kry {
class RecordFolder;
}
namespace p2p {
class P2PClient;
}

// The devIDs of one runtime: 1, 2, 3 ... in order of creation, never reused while it runs.
class DeviceIds {
public:
    int next() {
        std::lock_guard<std::mutex> l(m_lock);
        return ++m_last;
    }
    // The last one handed out (0 before the first).
    int last() const {
        std::lock_guard<std::mutex> l(m_lock);
        return m_last;
    }

private:
    mutable std::mutex m_lock;
    int m_last = 0;
};

class SdkRuntime {
public:
    explicit SdkRuntime(const qxkrySettings& settings);
    ~SdkRuntime();
    SdkRuntime(const SdkRuntime&) = delete;
    SdkRuntime& operator=(const SdkRuntime&) = delete;

    // The settings it was made on.
    const qxkrySettings& settings() const;

    // ---- For the SDK's registry ----
    const std::shared_ptr<qxnet>& net() const;
    // The P2P client, or null when the settings asked for none (useP2PClient false).
    p2p::P2PClient* p2pClient() const;
    const std::shared_ptr<AVDecoderLock>& decoderLock() const;
    const std::shared_ptr<camera::WarmStreams>& warmStreams() const;
    const std::shared_ptr<DeviceIds>& deviceIds() const;
    // Where its devices' local recordings go: made on the settings' documentsPath and
    // recordFolder; the facade changes the chosen folder while it runs (qxkry::setRecordFolder).
    const std::shared_ptr<kry::RecordFolder>& recordFolder() const;
    // The settings' device settings with this runtime's parts filled in (the network layer for
    // the connections, the decoder lock, the warm-stream cache, the recordings folder): what its
    // device objects are made with.
    DeviceSettings deviceSettings() const;

private:
    struct Parts;
    const std::unique_ptr<Parts> m_parts;
};
