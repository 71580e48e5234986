// The loader of one gallery photo: a thumbnail and a full-size picture, each loaded on demand from
// a file path (on a global queue) or from a URL (an HTTP GET on a global queue, bounded in size
// and time). Results reach the owner on the main thread through the on_* members.
//
// Each picture is idle, loading or loaded; loaded with an empty image means the source could not be
// read (missing, truncated, not a picture). Unloading returns it to idle and drops a load still
// running: its result is thrown away. The workers hold the photo only weakly, so a photo released
// while it loads is never touched afterwards. The state flags may be read from any thread.
#pragma once

#include "platform/ui/Image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class PixoraPhoto : public std::enable_shared_from_this<PixoraPhoto> {
public:
    static std::shared_ptr<PixoraPhoto> initWithThumbnailUrl(const std::string& thumbUrl, const std::string& fullsizeUrl);
    static std::shared_ptr<PixoraPhoto> initWithThumbnailPath(const std::string& thumbPath, const std::string& fullsizePath);
    ~PixoraPhoto();
    PixoraPhoto(const PixoraPhoto&) = delete;
    PixoraPhoto& operator=(const PixoraPhoto&) = delete;

    // Main thread. Start a load unless that picture is loading or loaded.
    void loadThumbnail();
    void loadFullsize();
    // Main thread. Back to idle: the picture is dropped and a running load is abandoned.
    void unloadThumbnail();
    void unloadFullsize();

    ui::Image thumbnail() const;
    ui::Image fullsize() const;
    bool isThumbLoading() const { return m_thumb.loading.load(); }
    bool hasThumbLoaded() const { return m_thumb.loaded.load(); }
    bool isFullsizeLoading() const { return m_full.loading.load(); }
    bool hasFullsizeLoaded() const { return m_full.loaded.load(); }

    bool useNetwork() const { return m_useNetwork; }
    const std::string& thumbUrl() const { return m_thumbUrl; }
    const std::string& fullsizeUrl() const { return m_fullsizeUrl; }
    // The photo's index in its gallery.
    unsigned tag = 0;

    // Notifications (optional; the loads run without them), main thread: a load starts (with its
    // source), and a picture arrived (empty when unreadable).
    std::function<void(PixoraPhoto&, const std::string& path)> on_will_load_thumbnail_from_path;
    std::function<void(PixoraPhoto&, const std::string& path)> on_will_load_fullsize_from_path;
    std::function<void(PixoraPhoto&, const std::string& url)> on_will_load_thumbnail_from_url;
    std::function<void(PixoraPhoto&, const std::string& url)> on_will_load_fullsize_from_url;
    std::function<void(PixoraPhoto&, const ui::Image&)> on_did_load_thumbnail;
    std::function<void(PixoraPhoto&, const ui::Image&)> on_did_load_fullsize;
    // Drops every on_* member (the gallery lets go of a photo).
    void clearHandlers();

    // The largest body a URL load accepts, and its time limit.
    static constexpr size_t kMaxDownloadBytes = size_t(32) << 20;
    static constexpr long kDownloadTimeoutSeconds = 20;

private:
    PixoraPhoto(bool useNetwork, std::string thumb, std::string full);

    struct Slot {
        std::atomic<bool> loading{false};
        std::atomic<bool> loaded{false};
        std::atomic<uint64_t> generation{0};
        ui::Image image; // under m_mutex
    };
    void load(bool thumb);
    void unload(bool thumb);
    void finish(bool thumb, uint64_t generation, ui::Image image);

    const bool m_useNetwork;
    const std::string m_thumbUrl;
    const std::string m_fullsizeUrl;
    mutable std::mutex m_mutex;
    Slot m_thumb;
    Slot m_full;
};
