/*
 * Builds the test harness around a device object. A simulated recorder is started, and a device
 * object is pointed at it over loopback. Every chunk the shared network layer receives goes
 * through the process-wide router to the registered device that owns its connection id. Events the
 * device reports land in the listener, which stores them under its mutex and wakes waiters so
 * tests can block until a predicate holds. The first rig created makes the network layer and the
 * last one destroyed releases it.
 */
#include "DeviceRig.h"

#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <dirent.h>
#include <filesystem>
#include <unistd.h>

DeviceRouter& DeviceRouter::shared() {
    // A function-local static is built once, on first call, and lives until exit, so the delegate
    // pointer handed to the network layer stays valid.
    static DeviceRouter router;
    return router;
}

void DeviceRouter::add(AVDevice* dev) {
    std::lock_guard<std::mutex> l(m_mu);
    m_devices.push_back(dev);
}

void DeviceRouter::remove(AVDevice* dev) {
    std::lock_guard<std::mutex> l(m_mu);
    std::erase(m_devices, dev);
}

void DeviceRouter::qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                                uint16_t frame_type) {
    // The mutex is held for the whole dispatch, so remove() in a rig's destructor waits until no
    // chunk is being handed to that device.
    std::lock_guard<std::mutex> l(m_mu);
    for (AVDevice* d : m_devices) {
        // Ids are tried in order: control, auxiliary, then the live channels; a chunk whose id
        // matches no device is dropped.
        if (id == d->get_main_id()) d->processMainData(id, data, len);
        else if (id == d->get_sub_id()) d->processSubData(id, data, len, isP2P_frame, media_type, frame_type);
        else if (d->check_video_id(id)) d->processVideoData(id, data, len, isP2P_frame, media_type, frame_type);
    }
}

void Listener::post(const dev::DeviceEvent& event) {
    std::lock_guard<std::mutex> l(mu);
    // The branch is chosen at compile time for each event alternative; alternatives with no branch
    // here change nothing but still wake the waiters.
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, dev::LivePicture>) {
                // Invalid pictures are ignored, so counts and sizes reflect only decodable
                // pictures.
                if (!e.picture.valid()) return;
                ++livePictures;
                liveW = e.picture.width, liveH = e.picture.height, liveChannel = e.channel;
                liveKind = e.link.connectionKind;
            } else if constexpr (std::is_same_v<E, dev::PlaybackPicture>) {
                if (!e.picture.valid()) return;
                ++filePictures;
                fileW = e.picture.width;
                filePercents.push_back(e.percent);
            } else if constexpr (std::is_same_v<E, dev::Sound>) {
                // Sound from neither live nor playback is counted as talk only when it carries PCM
                // at 8000 Hz.
                if (e.source == dev::SoundSource::Live) ++liveAudio;
                else if (e.source == dev::SoundSource::Playback) ++fileAudio;
                else if (!e.pcm.empty() && e.sampleRate == 8000) ++talkAudio;
            } else if constexpr (std::is_same_v<E, dev::Alarm>) {
                // The info bytes are copied so the stored alarm outlives the event.
                alarms.emplace_back(e.type, std::vector<uint8_t>(e.info.begin(), e.info.end()));
            } else if constexpr (std::is_same_v<E, dev::RecordList>) {
                fileResults.push_back(e.files);
            } else if constexpr (std::is_same_v<E, dev::DownloadProgress>) {
                downPercents.push_back(e.percent);
            } else if constexpr (std::is_same_v<E, dev::ConfigReport>) {
                if (e.kind == dev::ConfigReport::Kind::DeviceVersion) version = e.text;
            }
        },
        event);
    cv.notify_all();
}

bool Listener::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate overload re-checks after every wake and spurious wakeup, and returns false
    // only if the predicate still fails when the limit runs out.
    return cv.wait_for(l, limit, pred);
}

DeviceSettings fastSettings() {
    DeviceSettings s;
    s.firstFrameTimeout = std::chrono::milliseconds(3000);
    s.seekResumeDelay = std::chrono::milliseconds(300);
    s.heartbeatPeriod = std::chrono::milliseconds(10100);
    s.talkStopPause = std::chrono::milliseconds(20);
    s.main.answerTimeout = std::chrono::milliseconds(3000);
    s.media.answerTimeout = std::chrono::milliseconds(3000);
    return s;
}

namespace {
// Count of rigs alive; the first constructor creates g_net and the last destructor releases it.
int g_rigs = 0;
std::shared_ptr<qxnet> g_net; // the network layer the rigs alive share
} // namespace

DeviceRig::DeviceRig(std::unique_ptr<P2PFamily> p2p) {
    // Post-increment means only the rig that finds the count at 0 creates the layer. Example: a
    // second rig sees 1, shares g_net, and a P2P family passed to it could not be used, so the
    // test fails.
    if (g_rigs++ == 0) {
        g_net = std::make_shared<qxnet>(std::move(p2p));
        g_net->setDelegate(&DeviceRouter::shared());
    } else if (p2p) {
        ADD_FAILURE() << "a P2P family for a rig that shares the network layer of another";
    }
    net = g_net;
}

DeviceRig::~DeviceRig() {
    // Unregistering before destruction keeps the router from dispatching to a freed device. The
    // device goes before the simulator stops, and the rig's reference is dropped before the last
    // rig clears the delegate and releases the layer.
    if (dev) DeviceRouter::shared().remove(dev.get());
    dev.reset();
    if (sim) sim->stop();
    net.reset();
    if (--g_rigs == 0) {
        g_net->setDelegate(nullptr);
        g_net.reset();
    }
}

bool DeviceRig::start(devsim::Settings s, DeviceSettings ds, int recordChannels) {
    sim = std::make_unique<devsim::Device>(std::move(s));
    // If the simulator cannot start, the test is marked failed and no device object is made.
    if (!sim->start()) {
        ADD_FAILURE() << sim->error();
        return false;
    }
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(sim->port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("rig");
    info.setNChnNum(std::to_string(recordChannels));
    remake(ds);
    return true;
}

void DeviceRig::remake(DeviceSettings ds) {
    // The old device is unregistered before the new one replaces it, so no chunk reaches the
    // object being destroyed.
    if (dev) DeviceRouter::shared().remove(dev.get());
    ds.main.net = net;
    ds.media.net = net;
    if (!ds.recordFolder) ds.recordFolder = records;
    dev = std::make_unique<AVDevice>(info, 1, ds);
    // The sink is set before registration, so the first routed data already reports to the
    // listener.
    dev->setEventSink(&listener);
    DeviceRouter::shared().add(dev.get());
}

int DeviceRig::loginAndSub() {
    const int r = dev->login_isHeart(true);
    // A non-positive login result is returned without trying the auxiliary connection. Example:
    // login 4 and auxiliary 1 give 4; login 4 and auxiliary -12 give -12.
    if (r <= 0) return r;
    const int s = dev->connectSubToDevice();
    return s == 1 ? r : s;
}

int threadCount() {
    int n = 0;
    // Each entry of /proc/self/task is one thread, skipping "." and "..". The result is 0 if the
    // directory cannot be opened.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/kry-device-XXXXXX";
    // mkdtemp fills in the X's in place; on failure path stays empty and the destructor removes
    // nothing.
    if (mkdtemp(tmpl)) path = tmpl;
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(path, ec);
    }
}

std::vector<std::string> DeviceRig::recordings() const { return RecordManager_qxkry::getArray(*records); }

Mp4Probe probeMp4(const std::string& path) {
    Mp4Probe r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
    r.opened = true;
    avformat_find_stream_info(fmt, nullptr);
    if (fmt->nb_streams == 0) {
        avformat_close_input(&fmt);
        return r;
    }
    // Only the first stream is examined; the others are read as packets but not decoded.
    AVStream* st = fmt->streams[0];
    r.h264 = st->codecpar->codec_id == AV_CODEC_ID_H264;
    r.width = st->codecpar->width;
    r.height = st->codecpar->height;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    // Single-threaded decoding returns frames as packets are sent rather than after a thread
    // pipeline fills.
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(dec, fr) == 0) ++r.pictures;
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        ++r.packets;
        avcodec_send_packet(dec, pkt);
        drain();
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder so the frames it still buffers are counted by the final
    // drain.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return r;
}

devsim::Settings smallSim() {
    devsim::Settings s;
    s.channels = 4;
    s.main_width = 160, s.main_height = 128;
    s.sub_width = 96, s.sub_height = 64;
    s.loop_frames = 25;
    s.gop = 10;
    return s;
}
