/*
 * Builds and keeps the runtime's parts in a private Parts struct and hands them out by reference.
 * The constructor body makes the P2P client and its p2pdeal family when useP2PClient is set, then
 * gives the network layer that family or none. deviceSettings copies the settings' device block
 * and wires the shared parts into it. The destructor clears the warm streams before Parts is
 * freed.
 */
#include "sdk/device/facade/SdkRuntime.h"

#include "sdk/base/RecordFolder.h"
#include "sdk/camera/RtspCamera.h"
#include "sdk/media/AVDecoderLock.h"
#include "sdk/net/qxnet.h"
#include "sdk/p2p/P2PClient.h"
#include "sdk/p2p/p2pdeal.h"

struct SdkRuntime::Parts {
    explicit Parts(const qxkrySettings& s) : settings(s) {
        std::unique_ptr<P2PFamily> family;
        // Without useP2PClient, client and family stay null, so p2pClient returns null and the
        // network layer runs with no P2P family.
        if (s.useP2PClient) {
            client = std::make_shared<p2p::P2PClient>();
            family = std::make_unique<p2pdeal>(s.p2p, client);
        }
        net = std::make_shared<qxnet>(std::move(family), s.lan);
    }

    const qxkrySettings settings;
    // Held by the network layer's P2P family too, which stops it when it goes.
    std::shared_ptr<p2p::P2PClient> client;
    std::shared_ptr<qxnet> net;
    const std::shared_ptr<AVDecoderLock> decoders = std::make_shared<AVDecoderLock>();
    const std::shared_ptr<camera::WarmStreams> warm = std::make_shared<camera::WarmStreams>();
    const std::shared_ptr<DeviceIds> ids = std::make_shared<DeviceIds>();
    // Built from the copied settings member, which is declared first and so is initialised before
    // this one.
    const std::shared_ptr<kry::RecordFolder> records =
        std::make_shared<kry::RecordFolder>(settings.documentsPath, settings.recordFolder);
};

SdkRuntime::SdkRuntime(const qxkrySettings& settings) : m_parts(std::make_unique<Parts>(settings)) {}

SdkRuntime::~SdkRuntime() {
    // The warm streams end with the runtime, whichever camera still holds the cache.
    m_parts->warm->clear();
}

const qxkrySettings& SdkRuntime::settings() const { return m_parts->settings; }
const std::shared_ptr<qxnet>& SdkRuntime::net() const { return m_parts->net; }
p2p::P2PClient* SdkRuntime::p2pClient() const { return m_parts->client.get(); }
const std::shared_ptr<AVDecoderLock>& SdkRuntime::decoderLock() const { return m_parts->decoders; }
const std::shared_ptr<camera::WarmStreams>& SdkRuntime::warmStreams() const { return m_parts->warm; }
const std::shared_ptr<DeviceIds>& SdkRuntime::deviceIds() const { return m_parts->ids; }
const std::shared_ptr<kry::RecordFolder>& SdkRuntime::recordFolder() const { return m_parts->records; }

DeviceSettings SdkRuntime::deviceSettings() const {
    // Each call starts from a fresh copy, then points the connection, media, camera and recordings
    // fields at this runtime's shared objects.
    DeviceSettings d = m_parts->settings.device;
    d.main.net = m_parts->net;
    d.media.net = m_parts->net;
    d.media.decoders = m_parts->decoders;
    d.camera.warmStreams = m_parts->warm;
    d.recordFolder = m_parts->records;
    return d;
}
