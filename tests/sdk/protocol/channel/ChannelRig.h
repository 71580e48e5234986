// Test rig for the control connection: a simulated recorder, a device record pointing at it, the
// control connection, a listener that routes received bytes to it (as the registry will), and a
// delegate that records every report.
#pragma once

#include "sdk/net/qxnet.h"
#include "sdk/protocol/channel/AVMainChannel.h"
#include "tools/devsim/Device.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Routes the bytes of each connection id to its control connection.
class ChannelRouter : public qxnetDelegate {
public:
    // The one router of the process, installed as the multiplexer's listener while any rig lives.
    static ChannelRouter& shared();
    void add(int id, AVMainChannel* ch);
    void remove(AVMainChannel* ch);
    void qxnet_onConnect(int) override {}
    void qxnet_onDisconnect(int, int) override {}
    void qxnet_onRecv(int id, const uint8_t* data, int len, bool, uint16_t, uint16_t) override;
    void qxnet_onRecvTCPDeviceIP(const std::string&, int) override {}

    std::atomic<uint64_t> routedBytes{0};

private:
    std::mutex m_mu;
    std::map<int, AVMainChannel*> m_routes;
};

// Everything the control connection reported.
struct Reports : AVMainChannelDelegate {
    std::mutex mu;
    std::vector<uint8_t> devUID;
    std::vector<uint8_t> userLimit;
    std::vector<std::pair<int, std::vector<uint8_t>>> alarms;
    std::vector<std::vector<DirInfo>> fileResults;
    std::vector<std::string> calls; // names of the configuration reports, in order
    std::string version, buildDate;
    int audioInCaps = -1;
    bool externAlarm = false, pushAbility = false, zeroAbility = false, pushEnable = false;
    DeviceBaseConfig base;
    EventPushEnable motion, lost, occlusion, local;
    CloudStorageConfig cloud;

    void didReceived_devUID(AVMainChannel*, const uint8_t* d, int n) override;
    void didReceived_userLimitData(AVMainChannel*, const uint8_t* d, int n) override;
    void didReceived_alarmType(AVMainChannel*, int type, const uint8_t* d, int n) override;
    void didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>& files) override;
    void didReceived_deviceVersion(AVMainChannel*, const std::string& v) override;
    void didReceived_buildDate(AVMainChannel*, const std::string& v) override;
    void didReceived_iAudioInCaps(AVMainChannel*, int v) override;
    void didReceived_externAlarmAbility(AVMainChannel*, bool v) override;
    void didReceived_mobilePushAbility(AVMainChannel*, bool v) override;
    void didReceived_zeroAbility(AVMainChannel*, bool v) override;
    void didReceived_deviceBaseConfig(AVMainChannel*, DeviceBaseConfig v) override;
    void didReceived_mobilePushEnable(AVMainChannel*, bool v) override;
    void didReceived_motionEventPushEnable(AVMainChannel*, EventPushEnable v) override;
    void didReceived_lostEventPushEnable(AVMainChannel*, EventPushEnable v) override;
    void didReceived_occlusionEventPushEnable(AVMainChannel*, EventPushEnable v) override;
    void didReceived_localEventPushEnable(AVMainChannel*, EventPushEnable v) override;
    void didReceived_cloudStorageConfig(AVMainChannel*, CloudStorageConfig v) override;
};

struct ChannelRig {
    std::unique_ptr<devsim::Device> dev;
    DeviceInfo info;
    ChannelRouter& router = ChannelRouter::shared();
    Reports reports;
    std::shared_ptr<qxnet> net; // shared by the rigs alive, its bytes routed by the first one's router
    std::unique_ptr<AVMainChannel> ch;
    int maxSearchPages = 0; // the connection's page bound when above 0 (before start)

    // The first rig alive makes the network layer, over `p2p` when given (else one that stays offline).
    explicit ChannelRig(std::unique_ptr<P2PFamily> p2p = nullptr);
    ~ChannelRig();

    // Starts the recorder and makes (but does not open) the connection for an IP device.
    bool start(devsim::Settings s, std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(3000));
    // Makes the connection object on the current record.
    void makeChannel(std::chrono::milliseconds answerTimeout);
    // Opens the connection and routes its bytes; the connection id.
    int open();
    // open() and a login; the login outcome.
    int openAndLogin();
};

// A whole packet: header with the payload length patched in, then the payload.
std::vector<uint8_t> packetBytes(const devsim::Header& h, const std::vector<uint8_t>& payload = {});
