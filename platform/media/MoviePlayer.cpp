/*
 * Plays the video stream of one movie file on a background thread and hands its pictures to the
 * main queue. open stops any earlier thread, opens a Decoder without holding the lock, resets the
 * shared state under m_mutex, raises m_generation and starts run with a shared reference to the
 * decoder. play, pause, stop and seek change fields under m_mutex and wake m_wake; run waits on
 * them, seeks, decodes and paces each picture against a wall-clock anchor. Pictures pass through
 * hand, which keeps only the newest under m_frameMutex and has at most one block queued at a time.
 * onFrame, onEnd and onError run on the main queue.
 */
#include "platform/media/MoviePlayer.h"

#include "platform/media/MovieLibraries.h"
#include "platform/runtime/Dispatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace media {

using Clock = std::chrono::steady_clock;

// The longest pause before one picture. A longer gap in a file's timestamps (a damaged or
// hostile file) is not waited out: the picture shows at once and pacing starts again from it.
constexpr double kMaxPictureWait = 10.0;

// Owns the library objects of one open file. open and the thread share it through a shared_ptr,
// and the last owner frees it.
struct MoviePlayer::Decoder {
    // Null when the libraries cannot be loaded; open then fails and the destructor frees only what
    // the linked libraries made.
    const MovieLibraries* av = MovieLibraries::get();
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* last = nullptr;
    AVPacket* pkt = nullptr;
    int index = -1;
    AVRational tb{1, 1};
    int64_t start = 0; // stream start in tb
    // Set once a null packet has been sent to drain the decoder; seek clears it so that reading
    // can start again.
    bool eofSent = false;

    ~Decoder() {
        av_frame_free(&frame);
        av_frame_free(&last);
        sws_freeContext(sws);
        if (!av)
            return; // nothing of the libraries was made
        av->av_packet_free(&pkt);
        av->avcodec_free_context(&ctx);
        av->avformat_close_input(&fmt);
    }

    // Each step stores its object in a member before the next step runs, so on failure the
    // destructor frees whatever was already made.
    bool open(const std::string& path, std::string* error) {
        auto fail = [&](const std::string& why) {
            if (error)
                *error = why;
            return false;
        };
        if (!av)
            return fail("the movie libraries cannot be loaded");
        if (av->avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
            return fail("cannot open " + path);
        if (av->avformat_find_stream_info(fmt, nullptr) < 0)
            return fail("cannot read the streams of " + path);
        const AVCodec* codec = nullptr;
        index = av->av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0 || !codec)
            return fail("no video to play in " + path);
        AVStream* st = fmt->streams[index];
        // Sizes outside the image limits are refused here, before any frame is decoded.
        if (st->codecpar->width <= 0 || st->codecpar->height <= 0 || st->codecpar->width > rt::Image::kMaxDimension ||
            st->codecpar->height > rt::Image::kMaxDimension)
            return fail("unsupported picture size in " + path);
        ctx = av->avcodec_alloc_context3(codec);
        if (!ctx || av->avcodec_parameters_to_context(ctx, st->codecpar) < 0 || av->avcodec_open2(ctx, codec, nullptr) < 0)
            return fail("cannot decode the video of " + path);
        frame = av_frame_alloc();
        last = av_frame_alloc();
        pkt = av->av_packet_alloc();
        if (!frame || !last || !pkt)
            return fail("out of memory");
        tb = st->time_base;
        // Timestamps are measured from this start, so the first picture of a stream that starts at
        // 9000 ticks comes out near 0 seconds.
        start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        return true;
    }

    // 1: a frame in `frame`; 0: end of file; -1: decoding failed.
    int next() {
        // EAGAIN means the decoder wants more input: packets of the chosen stream are sent and the
        // rest are dropped. Once reading fails, a null packet flushes the decoder, and its
        // remaining frames come out before AVERROR_EOF.
        for (;;) {
            int r = av->avcodec_receive_frame(ctx, frame);
            if (r == 0)
                return 1;
            if (r == AVERROR_EOF)
                return 0;
            if (r != AVERROR(EAGAIN))
                return -1;
            if (eofSent)
                return 0;
            if (av->av_read_frame(fmt, pkt) < 0) {
                av->avcodec_send_packet(ctx, nullptr);
                eofSent = true;
                continue;
            }
            if (pkt->stream_index == index)
                av->avcodec_send_packet(ctx, pkt); // a damaged packet is skipped; the next key frame recovers
            av->av_packet_unref(pkt);
        }
    }

    double seconds() const {
        // With tb 1/90000, start 9000 and ts 99000, the result is (99000 - 9000) / 90000 = 1.0
        // second.
        int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (ts == AV_NOPTS_VALUE)
            return 0;
        return (double(ts) - double(start)) * av_q2d(tb); // the file's numbers may be anything
    }

    rt::Image picture(AVFrame* frame) {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0 || w > rt::Image::kMaxDimension || h > rt::Image::kMaxDimension)
            return {};
        // The cached context is reused while the frame's size and format stay the same. It
        // converts to RGB24 at the same size.
        sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        if (!sws)
            return {};
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {w * 3, 0, 0, 0};
        // sws_scale returns the number of rows written; anything short of h is a failure.
        if (sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride) != h)
            return {};
        return rt::Image::fromPixels(std::move(rgb), w, h, rt::PixelFormat::RGB24);
    }

    bool seek(double seconds) {
        // At tb 1/1000 and start 0, 2.5 seconds becomes ts 2500. BACKWARD lands on a key frame at
        // or before it, and the stream start is tried when that fails.
        int64_t ts = start + int64_t(std::llround(seconds / av_q2d(tb)));
        if (av->av_seek_frame(fmt, index, ts, AVSEEK_FLAG_BACKWARD) < 0 && av->av_seek_frame(fmt, index, start, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Flushing drops frames still buffered from before the jump, so next() cannot return them.
        av->avcodec_flush_buffers(ctx);
        eofSent = false;
        return true;
    }
};

// Owned by a shared_ptr from the start so that weak_from_this in post yields a usable pointer.
std::shared_ptr<MoviePlayer> MoviePlayer::create() { return std::shared_ptr<MoviePlayer>(new MoviePlayer()); }

// The thread calls back into this object, so it must end before any member is destroyed.
MoviePlayer::~MoviePlayer() { stopThread(); }

void MoviePlayer::stopThread() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that the predicate of the waiting thread cannot miss it.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool MoviePlayer::open(const std::string& path, std::string* error) {
    // The old thread must be gone before the fields it reads are reset; its decoder is freed with
    // its last reference.
    stopThread();
    auto dec = std::make_shared<Decoder>();
    std::string why;
    const bool ok = dec->open(path, &why);
    std::lock_guard lock(m_mutex);
    // Blocks still queued for the previous file carry the old generation and show nothing.
    ++m_generation;
    m_quit = false;
    m_seekTo = -1;
    m_path = path;
    m_position = 0;
    m_decoded = 0;
    m_shown = 0;
    if (!ok) {
        std::fprintf(stderr, "MoviePlayer: %s\n", why.c_str());
        if (error)
            *error = why;
        m_state = State::Failed;
        m_duration = 0;
        m_width = m_height = 0;
        m_frameCount = 0;
        return false;
    }
    AVStream* st = dec->fmt->streams[dec->index];
    // The stream's duration comes in its time base, the container's in AV_TIME_BASE units; 0 means
    // unknown, and seek then sets no upper limit.
    m_duration = st->duration != AV_NOPTS_VALUE ? double(st->duration) * av_q2d(st->time_base)
                 : dec->fmt->duration != AV_NOPTS_VALUE ? double(dec->fmt->duration) / AV_TIME_BASE
                                                        : 0;
    m_width = st->codecpar->width;
    m_height = st->codecpar->height;
    m_frameCount = st->nb_frames;
    m_playing = shouldAutoplay;
    m_state = shouldAutoplay ? State::Playing : State::Paused;
    m_thread = std::thread([this, dec] { run(dec); });
    return true;
}

void MoviePlayer::play() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() || m_state == State::Failed)
            return;
        // Playing again after the end starts over from the beginning.
        if (m_state == State::Ended)
            m_seekTo = 0;
        m_playing = true;
        m_state = State::Playing;
    }
    m_wake.notify_all();
}

void MoviePlayer::pause() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Playing)
            return;
        m_playing = false;
        m_state = State::Paused;
    }
    m_wake.notify_all();
}

void MoviePlayer::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() || m_state == State::Failed)
            return;
        m_playing = false;
        m_seekTo = 0;
        m_state = State::Stopped;
    }
    m_wake.notify_all();
}

void MoviePlayer::seek(double seconds) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() || m_state == State::Failed)
            return;
        // The negated test also turns NaN into 0.
        if (!(seconds >= 0))
            seconds = 0;
        if (m_duration > 0 && seconds > m_duration)
            seconds = m_duration;
        m_seekTo = seconds;
        // Paused, so that a later play continues from the new position instead of restarting at 0.
        if (m_state == State::Ended)
            m_state = State::Paused;
    }
    m_wake.notify_all();
}

void MoviePlayer::post(std::function<void(MoviePlayer&)> fn) {
    // Through the weak pointer, a block that runs after the player is destroyed does nothing.
    std::weak_ptr<MoviePlayer> weak = weak_from_this();
    rt::dispatch_async(rt::mainQueue(), [weak, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(*self);
    });
}

// Runs on the decoding thread. m_posted stays true while a block is queued, so the main queue
// holds at most one block per player, and each newer picture replaces the pending one.
void MoviePlayer::hand(const rt::Image& picture, double seconds) {
    m_position = seconds;
    ++m_decoded;
    std::lock_guard lock(m_frameMutex);
    m_pending = picture;
    m_pendingTime = seconds;
    m_pendingGeneration = m_generation;
    if (m_posted)
        return; // the block already on its way shows this newer picture instead
    m_posted = true;
    post([](MoviePlayer& self) {
        rt::Image img;
        double t;
        uint64_t gen;
        {
            std::lock_guard l(self.m_frameMutex);
            img = std::move(self.m_pending);
            t = self.m_pendingTime;
            gen = self.m_pendingGeneration;
            // Cleared under the lock before the picture is shown, so the next hand posts a new
            // block.
            self.m_posted = false;
        }
        {
            std::lock_guard l(self.m_mutex);
            // A picture from before the latest open is dropped.
            if (gen != self.m_generation || img.empty())
                return;
        }
        ++self.m_shown;
        if (self.onFrame)
            self.onFrame(img, t);
    });
}

void MoviePlayer::run(std::shared_ptr<Decoder> dec) {
    bool needPicture = true;  // show a picture even while paused (after open or seek)
    bool resetAnchor = true;  // the next picture starts a new pacing anchor
    bool finished = false;    // end reached or failed: wait for a command
    Clock::time_point anchorWall;
    double anchorTime = 0;
    double lastTime = 0; // of the picture before, while pacing
    // Copied before the loop; open sets it before it starts this thread.
    const double duration = m_duration; // set before this thread started
    for (;;) {
        double seekTo = -1;
        {
            std::unique_lock lock(m_mutex);
            // Wakes for quit or a seek, or when a picture is due (playing or needed) and neither
            // the end nor a failure has been reached.
            m_wake.wait(lock, [&] { return m_quit || m_seekTo >= 0 || ((m_playing || needPicture) && !finished); });
            if (m_quit)
                return;
            if (m_seekTo >= 0) {
                seekTo = m_seekTo;
                m_seekTo = -1;
            }
        }
        if (seekTo >= 0) {
            finished = false;
            resetAnchor = true;
            if (!dec->seek(seekTo)) {
                m_state = State::Failed;
                finished = true;
                post([](MoviePlayer& s) { if (s.onError) s.onError("cannot seek"); });
                continue;
            }
            // Decode forward from the key frame to the wanted picture (half a frame early counts).
            rt::Image shown;
            double shownTime = 0, lastTime = 0;
            bool haveLast = false;
            int r;
            while ((r = dec->next()) == 1) {
                shownTime = dec->seconds();
                // The 0.02-second tolerance means that a seek to 5.0 accepts a frame stamped 4.98.
                if (shownTime + 0.02 >= seekTo) {
                    shown = dec->picture(dec->frame);
                    break;
                }
                // Kept (by reference, not converted) in case the time is past the file's last picture.
                av_frame_unref(dec->last);
                haveLast = av_frame_ref(dec->last, dec->frame) == 0;
                lastTime = shownTime;
            }
            // A time past the last picture shows the last decoded picture.
            if (shown.empty() && haveLast) {
                shown = dec->picture(dec->last);
                shownTime = lastTime;
            }
            // Releases the frame reference held in last so it keeps no buffers.
            av_frame_unref(dec->last);
            if (!shown.empty()) {
                m_decoded = 0;
                hand(shown, shownTime);
                needPicture = false;
            } else {
                needPicture = false; // past the last picture: the end
                // Only a playing movie ends here; a paused one stays paused without a new picture.
                if (r == 0 && m_state == State::Playing) {
                    m_state = State::Ended;
                    finished = true;
                    { std::lock_guard l(m_mutex); m_playing = false; }
                    post([](MoviePlayer& s) { if (s.onEnd) s.onEnd(); });
                }
            }
            continue;
        }
        // Ordinary playback: one frame for each pass through the loop.
        const int r = dec->next();
        if (r < 0) {
            m_state = State::Failed;
            finished = true;
            post([](MoviePlayer& s) { if (s.onError) s.onError("the video cannot be decoded"); });
            continue;
        }
        if (r == 0) {
            finished = true;
            needPicture = false;
            {
                std::lock_guard l(m_mutex);
                m_playing = false;
            }
            m_state = State::Ended;
            post([](MoviePlayer& s) { if (s.onEnd) s.onEnd(); });
            continue;
        }
        const double t = dec->seconds();
        rt::Image picture = dec->picture(dec->frame);
        // Seconds to wait for the picture's time. A gap that runs backwards, is longer than the
        // whole file or would keep the picture back too long is skipped instead.
        const double wait = (t - anchorTime) - std::chrono::duration<double>(Clock::now() - anchorWall).count();
        const double step = t - lastTime;
        // The negations also catch NaN, so a broken timestamp counts as a gap.
        const bool skipGap = !(step >= 0) || (duration > 0 && step > duration) || !(wait <= kMaxPictureWait);
        lastTime = t;
        // A new anchor means this picture is shown at once, and later pictures are paced from it.
        if (resetAnchor || needPicture || skipGap) {
            anchorWall = Clock::now();
            anchorTime = t;
            resetAnchor = false;
        } else if (wait > 0) {
            // A command cuts the wait short.
            auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
            std::unique_lock lock(m_mutex);
            // The predicate makes this true when a quit, a seek or a pause ended the wait early,
            // rather than the timeout.
            bool interrupted = m_wake.wait_until(lock, due, [&] { return m_quit || m_seekTo >= 0 || !m_playing; });
            if (interrupted && (m_quit || m_seekTo >= 0))
                continue; // this picture is not wanted any more
            // After a pause the picture is still shown, and pacing starts again from the next
            // play.
            if (interrupted)
                resetAnchor = true; // paused: show it, pace again from the next play
        }
        needPicture = false;
        if (!picture.empty())
            hand(picture, t);
    }
}

} // namespace media
