// Plays a local MP4 recording's video (a sound track is left unplayed) into a picture view: play,
// pause, seek, position, end. libavformat reads the file and libavcodec decodes it on the player's
// own thread, paced by the frames' times; each picture goes to the main queue as an RGB image
// without the decoder waiting for the main thread (when the main thread falls behind, only the
// newest picture waits and older ones are dropped). Callbacks run on the main queue; the other
// operations may be called from any thread.
//
// A file that cannot be played reports an error (open answers false, onError later for a decode
// failure) instead of hanging; destroying the player stops its thread.
#pragma once

#include "platform/media/Image.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace media {

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
public:
    enum class State { Stopped, Playing, Paused, Ended, Failed };

    static std::shared_ptr<MoviePlayer> create();
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    // Opens a file (closing the one before) and shows its first picture; with autoplay on, playing
    // starts at once. False with a reason when the file has no H.264 video we can decode.
    bool open(const std::string& path, std::string* error = nullptr);
    void play();
    void pause();
    // Back to the start, paused (what "stop, then prepare to play" means for a reused player).
    void stop();
    // Shows the picture at `seconds` (clamped to the file): the key frame before it is found and
    // decoding runs forward to it. Playing goes on from there when it was playing.
    void seek(double seconds);

    State state() const { return m_state.load(); }
    bool shouldAutoplay = true;
    // Time of the picture shown last, in seconds from the file's start.
    double currentPlaybackTime() const { return m_position.load(); }
    double duration() const { return m_duration; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Frames in the file, from its index (0 when the file does not say).
    int64_t frameCount() const { return m_frameCount; }
    // Pictures decoded and handed out since the last open or seek, and pictures that reached the
    // main queue's handler.
    int64_t framesDecoded() const { return m_decoded.load(); }
    int64_t framesShown() const { return m_shown.load(); }

    // Main queue. The picture and its time.
    std::function<void(const rt::Image& picture, double seconds)> onFrame;
    std::function<void()> onEnd;
    std::function<void(const std::string& error)> onError;

private:
    MoviePlayer() = default;
    struct Decoder;
    void run(std::shared_ptr<Decoder> dec);
    void stopThread();
    void hand(const rt::Image& picture, double seconds);
    void post(std::function<void(MoviePlayer&)> fn);

    std::string m_path;
    double m_duration = 0;
    int m_width = 0, m_height = 0;
    int64_t m_frameCount = 0;
    std::atomic<State> m_state{State::Stopped};
    std::atomic<double> m_position{0};
    std::atomic<int64_t> m_decoded{0};
    std::atomic<int64_t> m_shown{0};

    std::mutex m_mutex; // commands to the decoder thread
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_playing = false;
    double m_seekTo = -1;
    uint64_t m_generation = 0; // bumps at every open, so late pictures of an old file are dropped
    std::thread m_thread;

    std::mutex m_frameMutex; // the one picture waiting for the main queue
    rt::Image m_pending;
    double m_pendingTime = 0;
    uint64_t m_pendingGeneration = 0;
    bool m_posted = false;
};

} // namespace media
