/*
 * Writes arriving JPEG pictures into one MP4 track through libavformat functions looked up at run
 * time, holding each picture back until the next arrives so that the gap between them becomes its
 * duration. start() only arms the recorder; push() opens the file at the first picture with that
 * picture's size, then writes the held picture on each later one; stop() writes the last one with
 * the last gap and finishes the file. Each public call takes m_lock, and openFile, writePending
 * and closeFile run only under it. A failed write ends the recording and closes the file with its
 * trailer.
 */
#include "sdk/kinds/mjpeg/MjpegRecorder.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/media/AVCodecLibrary.h"
#include "sdk/media/SonameLibrary.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <ctime>
#include <filesystem>
#include <memory>

namespace mjpeg {

namespace {

// libavformat's muxing functions, opened when the first recording starts.
struct MuxerLibrary {
// The list of needed functions, expanded twice: into one member per function, typed from
// libavformat's own declaration, and into a lookup of each by its name.
#define KRY_MUXER_FUNCTIONS(X)                                                                                        \
    X(avformat_alloc_output_context2)                                                                                 \
    X(avformat_new_stream)                                                                                            \
    X(avio_open)                                                                                                      \
    X(avio_closep)                                                                                                    \
    X(avformat_write_header)                                                                                          \
    X(av_write_frame)                                                                                                 \
    X(av_write_trailer)                                                                                               \
    X(avformat_free_context)
#define KRY_MUXER_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_MUXER_FUNCTIONS(KRY_MUXER_MEMBER)
#undef KRY_MUXER_MEMBER

    static const MuxerLibrary* get() {
        // Opened once, on the first call; a failed open stays null, so each later start() answers
        // kResultNotSupported without trying again.
        static const MuxerLibrary* const lib = open().release(); // never freed, as a linked library
        return lib;
    }

private:
    static void report(const std::string& message) { kryLogError(LogTag::Camera, "%s", message.c_str()); }
    static std::unique_ptr<MuxerLibrary> open() {
        // The library name is built from the major version the headers declare, so the loaded
        // library matches the structures this code was compiled against.
        auto so = media::SonameLibrary::open(KRY_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR), report);
        if (!so) return nullptr;
        auto lib = std::make_unique<MuxerLibrary>();
#define KRY_MUXER_LOOKUP(name) so->find(lib->name, #name);
        KRY_MUXER_FUNCTIONS(KRY_MUXER_LOOKUP)
#undef KRY_MUXER_LOOKUP
        return so->complete() ? std::move(lib) : nullptr;
    }
};

// Times are kept in microseconds and rescaled into the stream's time base when written, since
// avformat_write_header may change that base.
constexpr AVRational kMicroseconds{1, 1000000};

// Tries "stamp.mp4", then "stamp_1.mp4" up to "stamp_999.mp4"; "" when all are taken, which makes
// openFile fail. An error from exists() counts as the name being free.
std::string freeName(const std::string& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    namespace fs = std::filesystem;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = i == 0 ? std::string(stamp) + ".mp4" : std::string(stamp) + "_" + std::to_string(i) + ".mp4";
        const fs::path p = fs::path(folder) / name;
        std::error_code ec;
        if (!fs::exists(p, ec)) return p.string();
    }
    return {};
}

} // namespace

MjpegRecorder::~MjpegRecorder() { stop(); }

int MjpegRecorder::start(const std::string& folder) {
    // Both libraries are checked before the lock is taken.
    if (!MuxerLibrary::get() || !AVCodecLibrary::get()) return kry::kResultNotSupported;
    std::lock_guard<std::mutex> l(m_lock);
    // Starting while recording is a success that keeps the running file.
    if (m_recording) return 1;
    std::error_code ec;
    // Errors are ignored here; a folder that can't be written fails at openFile on the first
    // picture.
    std::filesystem::create_directories(folder, ec);
    m_folder = folder;
    m_recording = true;
    m_firstUs = -1;
    m_pending.clear();
    m_pendingUs = -1;
    // The gap a picture is given when no later one follows. Example: one picture, then stop(), so
    // it lasts 100000 µs.
    m_lastGapUs = 100000;
    return 1;
}

bool MjpegRecorder::recording() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_recording;
}

std::string MjpegRecorder::path() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_path;
}

// Order: context, one MJPEG video stream with the first picture's size, the comment, the file, the
// header. A failed header removes the file avio_open created; m_path is set only once all
// succeeded.
int MjpegRecorder::openFile(int width, int height) {
    const MuxerLibrary* lib = MuxerLibrary::get();
    const std::string path = freeName(m_folder);
    if (path.empty()) return kry::kResultSendFailed;
    AVFormatContext* ctx = nullptr;
    if (lib->avformat_alloc_output_context2(&ctx, nullptr, "mp4", path.c_str()) < 0 || !ctx) return kry::kResultSendFailed;
    m_ctx = ctx;
    m_stream = lib->avformat_new_stream(ctx, nullptr);
    if (!m_stream) {
        closeFile(false);
        return kry::kResultSendFailed;
    }
    m_stream->time_base = kMicroseconds;
    AVCodecParameters* par = m_stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_MJPEG;
    par->width = width;
    par->height = height;
    av_dict_set(&ctx->metadata, "comment", "channel 1", 0);
    if (lib->avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        closeFile(false);
        return kry::kResultSendFailed;
    }
    if (lib->avformat_write_header(ctx, nullptr) < 0) {
        closeFile(false);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return kry::kResultSendFailed;
    }
    m_path = path;
    kryLog(LogTag::Camera, "MJPEG recording into %s", path.c_str());
    return 1;
}

int MjpegRecorder::writePending(int64_t durationUs) {
    // Nothing held (first push, or a stop before any picture) writes nothing and succeeds.
    if (m_pending.empty() || !m_ctx) return 1;
    const AVCodecLibrary* av = AVCodecLibrary::get();
    AVPacket* pkt = av->av_packet_alloc();
    if (!pkt) return kry::kResultSendFailed;
    // The packet points into m_pending, which is cleared only after the packet is freed.
    pkt->data = m_pending.data();
    pkt->size = int(m_pending.size());
    pkt->stream_index = m_stream->index;
    pkt->flags |= AV_PKT_FLAG_KEY;
    // Every picture is a key frame, timed from the file's first picture. Example: first at 5000000
    // µs, held at 5040000 µs, so pts 40000; the duration is at least 1.
    pkt->pts = pkt->dts = av_rescale_q(m_pendingUs - m_firstUs, kMicroseconds, m_stream->time_base);
    pkt->duration = std::max<int64_t>(av_rescale_q(durationUs, kMicroseconds, m_stream->time_base), 1);
    const int r = MuxerLibrary::get()->av_write_frame(m_ctx, pkt);
    av->av_packet_free(&pkt);
    m_pending.clear();
    return r < 0 ? kry::kResultSendFailed : 1;
}

void MjpegRecorder::closeFile(bool trailer) {
    // Without a context there is nothing to close, so a second call does nothing.
    if (!m_ctx) return;
    const MuxerLibrary* lib = MuxerLibrary::get();
    // The trailer only when the file was opened; the context is always freed.
    if (trailer && m_ctx->pb) lib->av_write_trailer(m_ctx);
    if (m_ctx->pb) lib->avio_closep(&m_ctx->pb);
    lib->avformat_free_context(m_ctx);
    m_ctx = nullptr;
    m_stream = nullptr;
}

int MjpegRecorder::push(const uint8_t* jpeg, size_t size, int width, int height, int64_t timeUs) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_recording) return 0;
    int r = 1;
    // The first picture opens the file and sets the zero time; each later one writes the held
    // picture with the gap up to it.
    if (!m_ctx) {
        r = openFile(width, height);
        m_firstUs = timeUs;
    } else {
        // Times only go forward in the file.
        if (timeUs <= m_pendingUs) timeUs = m_pendingUs + 1000;
        m_lastGapUs = timeUs - m_pendingUs;
        r = writePending(m_lastGapUs);
    }
    if (r != 1) {
        kryLogError(LogTag::Camera, "MJPEG recording %s can't be written", m_path.c_str());
        closeFile(true);
        m_recording = false;
        return r;
    }
    // Copied, since the caller's buffer doesn't outlive the call.
    m_pending.assign(jpeg, jpeg + size);
    m_pendingUs = timeUs;
    return 1;
}

int MjpegRecorder::stop() {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_recording) return -1;
    m_recording = false;
    const int r = writePending(m_lastGapUs);
    const bool had = m_ctx != nullptr;
    closeFile(true);
    // -1 also when no picture ever came: no file was opened.
    return had && r == 1 ? 1 : -1;
}

} // namespace mjpeg
