/*
 * Wires a control connection to a simulated recorder for tests. A single process-wide router maps
 * connection ids to channels and passes received bytes to them, while Reports stores each delegate
 * callback under its mutex. Every live rig shares one network layer: the first rig creates it and
 * installs the router, and the last one detaches and frees it. A rig has to be started before open
 * or openAndLogin, because those use the channel that start makes.
 */
#include "ChannelRig.h"

#include <gtest/gtest.h>

// A second add under the same id overwrites the earlier route.
void ChannelRouter::add(int id, AVMainChannel* ch) {
    std::lock_guard<std::mutex> l(m_mu);
    m_routes[id] = ch;
}

// The function-local static is built on first call and lives until the process ends, so its
// address can stay installed as the network layer's delegate.
ChannelRouter& ChannelRouter::shared() {
    static ChannelRouter router;
    return router;
}

// Erases every id mapped to ch, because one channel can be registered under several ids when open
// is called more than once.
void ChannelRouter::remove(AVMainChannel* ch) {
    std::lock_guard<std::mutex> l(m_mu);
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        if (it->second == ch)
            it = m_routes.erase(it);
        else
            ++it;
    }
}

// The lock is held while processMainData runs, so remove on another thread waits until delivery
// ends. Ids with no route are dropped and their bytes are not counted.
void ChannelRouter::qxnet_onRecv(int id, const uint8_t* data, int len, bool, uint16_t, uint16_t) {
    std::lock_guard<std::mutex> l(m_mu);
    auto it = m_routes.find(id);
    if (it == m_routes.end()) return;
    routedBytes += uint64_t(len);
    it->second->processMainData(id, data, len);
}

// Body shared by the one-value reports: it stores the parameter, which must be named v, into the
// field and appends the report name to calls under the lock, so tests can check the order.
#define REPORT(name, field)                                                                                  \
    {                                                                                                        \
        std::lock_guard<std::mutex> l(mu);                                                                   \
        field = v;                                                                                           \
        calls.push_back(name);                                                                               \
    }

// Each call replaces the stored UID with the n bytes received.
void Reports::didReceived_devUID(AVMainChannel*, const uint8_t* d, int n) {
    std::lock_guard<std::mutex> l(mu);
    devUID.assign(d, d + n);
}
void Reports::didReceived_userLimitData(AVMainChannel*, const uint8_t* d, int n) {
    std::lock_guard<std::mutex> l(mu);
    userLimit.assign(d, d + n);
}
// Alarms are appended, so repeated alarms are all kept in arrival order.
void Reports::didReceived_alarmType(AVMainChannel*, int type, const uint8_t* d, int n) {
    std::lock_guard<std::mutex> l(mu);
    alarms.emplace_back(type, std::vector<uint8_t>(d, d + n));
}
// Each search result list is kept as its own entry.
void Reports::didReceived_videoFileResult(AVMainChannel*, const std::vector<DirInfo>& files) {
    std::lock_guard<std::mutex> l(mu);
    fileResults.push_back(files);
}
// Each of these definitions takes its body from REPORT, storing its value and logging its name.
void Reports::didReceived_deviceVersion(AVMainChannel*, const std::string& v) REPORT(
    "version", version) void Reports::didReceived_buildDate(AVMainChannel*, const std::string& v)
    REPORT("buildDate", buildDate) void Reports::didReceived_iAudioInCaps(AVMainChannel*, int v) REPORT(
        "audioInCaps", audioInCaps) void Reports::didReceived_externAlarmAbility(AVMainChannel*, bool v)
        REPORT("externAlarm", externAlarm) void Reports::didReceived_mobilePushAbility(AVMainChannel*, bool v)
            REPORT("pushAbility", pushAbility) void Reports::didReceived_zeroAbility(
                AVMainChannel*,
                bool v) REPORT("zeroAbility",
                               zeroAbility) void Reports::didReceived_deviceBaseConfig(AVMainChannel*,
                                                                                       DeviceBaseConfig v)
                REPORT("base", base) void Reports::didReceived_mobilePushEnable(AVMainChannel*, bool v)
                    REPORT("pushEnable",
                           pushEnable) void Reports::didReceived_motionEventPushEnable(AVMainChannel*,
                                                                                       EventPushEnable v)
                        REPORT("motion",
                               motion) void Reports::didReceived_lostEventPushEnable(AVMainChannel*,
                                                                                     EventPushEnable v)
                            REPORT("lost",
                                   lost) void Reports::didReceived_occlusionEventPushEnable(AVMainChannel*,
                                                                                            EventPushEnable v)
                                REPORT("occlusion", occlusion) void Reports::didReceived_localEventPushEnable(
                                    AVMainChannel*, EventPushEnable v)
                                    REPORT("local", local) void Reports::didReceived_cloudStorageConfig(
                                        AVMainChannel*, CloudStorageConfig v) REPORT("cloud", cloud)

                                        namespace {
    int g_rigs = 0; // rigs alive; the test thread makes and ends them
    std::shared_ptr<qxnet> g_net; // the network layer the rigs alive share
} // namespace

// Only the first live rig creates the network layer, over p2p when given or null otherwise. Later
// rigs reuse it, so a p2p passed to them would be ignored and is reported as a test failure.
ChannelRig::ChannelRig(std::unique_ptr<P2PFamily> p2p) {
    if (g_rigs++ == 0) {
        g_net = std::make_shared<qxnet>(std::move(p2p));
        g_net->setDelegate(&router);
    } else if (p2p) {
        ADD_FAILURE() << "a P2P family for a rig that shares the network layer of another";
    }
    net = g_net;
}

// The routes are removed before the channel is destroyed, so onRecv can no longer find a freed
// channel. The last rig detaches the router before dropping the shared layer.
ChannelRig::~ChannelRig() {
    if (ch) router.remove(ch.get());
    ch.reset();
    if (dev) dev->stop();
    net.reset();
    if (--g_rigs == 0) {
        g_net->setDelegate(nullptr);
        g_net.reset();
    }
}

// On a start failure the device's error is reported and dev stays set. Otherwise the record
// describes a plain IP device on loopback at the simulator's port, with fixed credentials.
bool ChannelRig::start(devsim::Settings s, std::chrono::milliseconds answerTimeout) {
    dev = std::make_unique<devsim::Device>(std::move(s));
    if (!dev->start()) {
        ADD_FAILURE() << dev->error();
        return false;
    }
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(dev->port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("rig");
    makeChannel(answerTimeout);
    return true;
}

// The old channel's routes are dropped first, because the assignment below destroys it.
// maxSearchPages overrides the setting only when above 0.
void ChannelRig::makeChannel(std::chrono::milliseconds answerTimeout) {
    if (ch) router.remove(ch.get());
    MainChannelSettings cs;
    cs.net = net;
    cs.answerTimeout = answerTimeout;
    if (maxSearchPages > 0) cs.maxSearchPages = maxSearchPages;
    ch = std::make_unique<AVMainChannel>(&info, cs);
    ch->setDelegate(&reports);
}

// Ids of 0 or below are not routed and are returned unchanged.
int ChannelRig::open() {
    const int id = ch->create_connection();
    if (id > 0) router.add(id, ch.get());
    return id;
}

// A failed open returns its id; otherwise the login result is returned.
int ChannelRig::openAndLogin() {
    const int id = open();
    if (id <= 0) return id;
    return ch->loginToDevice();
}

std::vector<uint8_t> packetBytes(const devsim::Header& h, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    devsim::append_packet(out, h, payload.data(), payload.size());
    return out;
}
