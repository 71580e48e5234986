/*
 * Implements the camera test rig. Reports stores what DevManager passes to its listener callbacks
 * under one mutex, and after each callback it wakes anyone in waitFor through the condition
 * variable. CameraRig makes a temporary Documents folder with a RecordFolder in it, starts the
 * RTSP server peer, and builds DevManager with short time limits. It also offers device records
 * and the sequence from login to stream. libavPicture and ffprobe give separate views of a stream
 * and of a recorded file, to set beside what the SDK produced.
 */
#include "CameraRig.h"
#include "support/Loopback.h"

#include "sdk/base/Log.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <cstdlib>
#include <filesystem>

namespace camtest {

void Reports::didReceivedVideoData(DevManager*, int, int videoNum, const uint8_t* rgb, int w, int h, int, int, int,
                                   uint64_t) {
    std::lock_guard<std::mutex> l(mu);
    ++frames;
    ++framesOf[videoNum];
    width = w;
    height = h;
    // Copies w*h*3 bytes, so rgb must hold a full packed RGB24 picture. The copy outlives the
    // callback's buffer, so pixel() can read it later.
    lastPicture.assign(rgb, rgb + size_t(w) * size_t(h) * 3);
    cv.notify_all();
}

void Reports::didReceivedAudioData(DevManager*, int, int, const uint8_t* pcm, int len, int rate) {
    std::lock_guard<std::mutex> l(mu);
    ++soundBlocks;
    soundRate = rate;
    soundBytes += len;
    // Samples are 16-bit little-endian, and the loop skips an odd trailing byte. For example, the
    // bytes 0x00 0x80 make -32768, which counts as 32768.
    for (int i = 0; i + 1 < len; i += 2) loudest = std::max(loudest, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
    cv.notify_all();
}

void Reports::didReceivedAlarmType(DevManager*, int, int type, const uint8_t* info, int length) {
    std::lock_guard<std::mutex> l(mu);
    uint32_t mask = 0;
    // The first four info bytes are read little-endian as the channel mask; info that is null or
    // shorter than 4 bytes leaves the mask at 0.
    if (info && length >= 4) mask = uint32_t(info[0]) | uint32_t(info[1]) << 8 | uint32_t(info[2]) << 16 | uint32_t(info[3]) << 24;
    alarms.emplace_back(type, mask);
    cv.notify_all();
}

void Reports::didReceivedVideoFileResult(DevManager*, int, const std::vector<DirInfo>& files) {
    std::lock_guard<std::mutex> l(mu);
    ++fileResults;
    lastFileCount = files.size();
    lastFiles = files;
    cv.notify_all();
}

bool Reports::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    // wait_for with a predicate checks pred again under the lock after every wake-up and returns
    // its last value. It returns false only when the limit passed with pred still false.
    return cv.wait_for(l, limit, pred);
}

void Reports::reset() {
    std::lock_guard<std::mutex> l(mu);
    frames = soundBlocks = soundBytes = loudest = fileResults = 0;
    framesOf.clear();
    alarms.clear();
    width = height = soundRate = 0;
    lastPicture.clear();
}

std::array<int, 3> Reports::pixel(int x, int y) {
    std::lock_guard<std::mutex> l(mu);
    // The offset of pixel (x, y) in packed rows. For example, (2, 1) in a picture 4 wide is
    // (1*4+2)*3 = 18. A point outside the picture or past the stored bytes gives black.
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    if (x >= width || y >= height || at + 2 >= lastPicture.size()) return {0, 0, 0};
    return {lastPicture[at], lastPicture[at + 1], lastPicture[at + 2]};
}

CapturedLog::CapturedLog() {
    // Lines may arrive from any thread, so they are stored under m_mu. They are also echoed to
    // stderr, because while a sink is set the log prints nothing there itself.
    kryLogSetSink([this](LogTag, LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> l(m_mu);
        m_lines.push_back(line);
        std::fprintf(stderr, "%s\n", line.c_str()); // still shown with the test's output
    });
}

CapturedLog::~CapturedLog() { kryLogSetSink(nullptr); }

std::vector<std::string> CapturedLog::lines() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_lines;
}

CameraRig::CameraRig() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kry-camera-XXXXXX").string();
    // mkdtemp replaces the X's in place. If it fails, documents stays empty and the destructor
    // removes nothing.
    if (mkdtemp(tmpl.data())) documents = tmpl;
    records = std::make_shared<kry::RecordFolder>(documents, "");
}

CameraRig::~CameraRig() {
    // mgr is destroyed before the folder is removed, so the registry is gone before its recordings
    // folder is.
    mgr.reset();
    std::error_code ec;
    if (!documents.empty()) std::filesystem::remove_all(documents, ec);
}

std::vector<std::string> CameraRig::recordings() const { return RecordManager_qxkry::getArray(*records); }

DeviceSettings CameraRig::settings() {
    DeviceSettings s;
    s.firstFrameTimeout = 10s;
    s.camera.openTimeout = 6s;
    s.camera.stallTimeout = 1500ms;
    return s;
}

bool CameraRig::start(const std::vector<std::string>& serverArgs, std::string* why) {
    server = testsupport::RtspServerPeer::start(peers, serverArgs);
    if (!server) {
        if (why) *why = peers.error();
        return false;
    }
    // Takes the value after --user or --password, so records carry the credentials the server was
    // started with. The i + 1 bound keeps a trailing flag from reading past the end.
    for (size_t i = 0; i + 1 < serverArgs.size(); ++i) {
        if (serverArgs[i] == "--user") user = serverArgs[i + 1];
        if (serverArgs[i] == "--password") password = serverArgs[i + 1];
    }
    DeviceSettings s = settings();
    s.recordFolder = records;
    // Built only once the server is up. reports is declared before mgr, so it outlives the
    // registry that calls into it.
    mgr = std::make_unique<DevManager>(&reports, s);
    return true;
}

DeviceInfo CameraRig::record(const std::string& mainPath, const std::string& subPath, bool udp) const {
    DeviceInfo d;
    d.setDjLsh("7");
    d.setDevname("camera " + mainPath);
    d.setKind("1");
    d.setMainAddress(server->url(mainPath));
    if (!subPath.empty()) d.setSubAddress(server->url(subPath));
    d.setTransport(udp ? "1" : "0");
    d.setUserName(user);
    d.setPasswd(password);
    return d;
}

int CameraRig::play(int devID, int isSub) {
    // Each step returns a value below 1 on failure, and that code is returned at once. Channel 1
    // is the one linked and requested.
    int r = mgr->devmanager_loginToDevice_devID(devID);
    if (r < 1) return r;
    r = mgr->devmanager_connectSubToDevice_devID(devID);
    if (r < 1) return r;
    r = mgr->devmanager_connectVideoToDevice_devID(devID, 1);
    if (r < 1) return r;
    return mgr->devmanager_requestVideoFromDevice_devID(devID, 1, isSub);
}

LibavPicture libavPicture(const std::string& url, const std::string& user, const std::string& password) {
    LibavPicture out;
    const std::string withAuth = "rtsp://" + user + ":" + password + "@" + url.substr(7);
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "timeout", "10000000", 0);
    const int opened = avformat_open_input(&fmt, withAuth.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (opened < 0) return out;
    int v = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) v = int(i);
    if (v >= 0) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* fr = av_frame_alloc();
        int decoded = 0;
        // A viewer joins the live stream where it is: pictures before its first key frame lack
        // their references, so decoding starts there, as the program's does.
        bool keySeen = false;
        // Reads at most 500 packets and stops as soon as one picture has been kept.
        for (int reads = 0; reads < 500 && out.width == 0 && av_read_frame(fmt, pkt) >= 0; ++reads) {
            if (pkt->stream_index == v) keySeen = keySeen || (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (pkt->stream_index == v && keySeen && avcodec_send_packet(dec, pkt) >= 0) {
                while (out.width == 0 && avcodec_receive_frame(dec, fr) == 0) {
                    // The first nine decoded pictures are skipped, and only the tenth is
                    // converted.
                    if (++decoded < 10) continue;
                    out.width = fr->width;
                    out.height = fr->height;
                    out.rgb.resize(size_t(fr->width) * size_t(fr->height) * 3);
                    // Converts from the decoder's pixel format to packed RGB24 with a row stride
                    // of exactly width*3, the same layout as Reports::lastPicture.
                    SwsContext* sws = sws_getContext(fr->width, fr->height, AVPixelFormat(fr->format), fr->width,
                                                     fr->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
                    int stride[4] = {fr->width * 3, 0, 0, 0};
                    sws_scale(sws, fr->data, fr->linesize, 0, fr->height, dst, stride);
                    sws_freeContext(sws);
                }
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&fr);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }
    avformat_close_input(&fmt);
    return out;
}

uint16_t closedPort() { return testsupport::closedPort(); }

Probe ffprobe(const std::string& path) {
    Probe p;
    // Asks ffprobe for the first video stream's codec name, tag, width and counted frames as
    // key=value lines. The path is wrapped in single quotes, and error output is discarded.
    const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,codec_tag_string,width,nb_read_frames -of default=nw=1 '" +
                            path + "' 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return p;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const auto eq = s.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = s.substr(0, eq), v = s.substr(eq + 1);
        if (k == "codec_name") p.codec = v;
        else if (k == "codec_tag_string") p.tag = v;
        else if (k == "width") p.width = std::atoi(v.c_str());
        else if (k == "nb_read_frames") p.frames = std::atoi(v.c_str());
    }
    pclose(f);
    return p;
}

} // namespace camtest
