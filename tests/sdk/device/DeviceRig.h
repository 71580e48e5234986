// Test rig for the device object: a simulated recorder, a device object pointing at it, a router
// that hands every received chunk to the device that owns its connection id (as the registry
// will), and a listener that records what the device reports.
#pragma once

#include "sdk/base/RecordFolder.h"
#include "sdk/device/AVDevice.h"
#include "sdk/net/qxnet.h"
#include "tools/devsim/Device.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Routes each chunk to the device whose control, auxiliary or live connection has its id.
class DeviceRouter : public qxnetDelegate {
public:
    static DeviceRouter& shared();
    void add(AVDevice* dev);
    void remove(AVDevice* dev);
    void qxnet_onConnect(int) override {}
    void qxnet_onDisconnect(int, int) override {}
    void qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                      uint16_t frame_type) override;
    void qxnet_onRecvTCPDeviceIP(const std::string&, int) override {}

private:
    std::mutex m_mu;
    std::vector<AVDevice*> m_devices;
};

// Everything the device reported.
struct Listener : DeviceEventSink {
    std::mutex mu;
    std::condition_variable cv;
    int livePictures = 0, liveW = 0, liveH = 0, liveChannel = 0, liveAudio = 0, liveKind = -1;
    int filePictures = 0, fileW = 0, fileAudio = 0;
    std::vector<double> filePercents;
    std::vector<double> downPercents;
    std::vector<std::vector<DirInfo>> fileResults;
    std::vector<std::pair<int, std::vector<uint8_t>>> alarms;
    int talkAudio = 0;
    std::string version;

    void post(const dev::DeviceEvent& event) override;

    // Waits (up to `limit`) until pred, evaluated under the lock, holds.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5));
};

// Short time limits for tests.
DeviceSettings fastSettings();

struct DeviceRig {
    std::unique_ptr<devsim::Device> sim;
    DeviceInfo info;
    Listener listener;
    std::shared_ptr<qxnet> net; // shared by the rigs alive, its bytes routed to their devices
    std::unique_ptr<AVDevice> dev;

    // The first rig alive makes the network layer, over `p2p` when given (else one that stays offline).
    explicit DeviceRig(std::unique_ptr<P2PFamily> p2p = nullptr);
    ~DeviceRig();

    // Starts the recorder and makes the device object (record of `recordChannels` channels).
    bool start(devsim::Settings s, DeviceSettings ds = fastSettings(), int recordChannels = 0);
    // Login, auxiliary connection; the login result.
    int loginAndSub();
    // Replaces the device object (routing follows).
    void remake(DeviceSettings ds);

    // The device's recordings folder (none until a test names its Documents folder), unless the
    // settings it is made with name another, and the recordings (full paths) in it.
    std::shared_ptr<kry::RecordFolder> records = std::make_shared<kry::RecordFolder>();
    std::vector<std::string> recordings() const;
};

// Threads of this process.
int threadCount();

// A fresh temporary folder (mkdtemp), removed with its files by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};


// Reading an MP4 file with libavformat and decoding it with libavcodec.
struct Mp4Probe {
    bool opened = false;
    bool h264 = false;
    int width = 0, height = 0;
    int packets = 0;
    int pictures = 0;
};
Mp4Probe probeMp4(const std::string& path);

// Small pictures keep decoding cheap under the sanitizers.
devsim::Settings smallSim();
