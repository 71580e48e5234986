/*
 * Loads one gallery photo asynchronously: load reads the source on a global queue, then hops to
 * the main queue to run finish. Each slot's generation counter ties a result to the load that
 * started it, so unload makes any later result stale. The workers copy what they need and hold the
 * photo only weakly; the image itself is guarded by m_mutex.
 */
#include "playback/medialib/PixoraPhoto.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"

#include "platform/runtime/CurlLibrary.h"

namespace {

// The picture at a file path; empty when it cannot be read.
ui::Image readFile(const std::string& path) { return ui::Image(rt::ImageCodec::decodeFile(path)); }

// curl write callback that appends each chunk to the body string. Returning 0 instead of n makes
// curl abort the transfer. For example, with 32 MiB minus 10 bytes already held, a 100-byte chunk
// stops the download.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t n = size * count;
    if (body->size() + n > PixoraPhoto::kMaxDownloadBytes) return 0; // too large: abort
    body->append(data, n);
    return n;
}

// The picture at an http(s) URL; empty on any failure (no answer, an error status, too large,
// not a picture).
ui::Image readUrl(const std::string& url) {
    // With no curl library available, every URL load yields an empty image.
    const auto* lib = rt::CurlLibrary::get();
    if (!lib) return {};
    CURL* curl = lib->curl_easy_init();
    if (!curl) return {};
    std::string body;
    lib->curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Limits both the first request and any redirect to http and https.
    lib->curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeout, since this runs on worker threads.
    lib->curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_TIMEOUT, PixoraPhoto::kDownloadTimeoutSeconds);
    // Rejects early a body whose announced size is too large; collect still caps a body whose size
    // is not announced.
    lib->curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(PixoraPhoto::kMaxDownloadBytes));
    lib->curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    lib->curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = lib->curl_easy_perform(curl);
    long status = 0;
    // The status stays 0 when no response arrived.
    lib->curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib->curl_easy_cleanup(curl);
    // Any status other than 200 fails, including other 2xx codes.
    if (rc != CURLE_OK || status != 200) return {};
    return ui::Image(rt::ImageCodec::decode(body));
}

} // namespace

PixoraPhoto::PixoraPhoto(bool useNetwork, std::string thumb, std::string full)
    : m_useNetwork(useNetwork), m_thumbUrl(std::move(thumb)), m_fullsizeUrl(std::move(full)) {}

PixoraPhoto::~PixoraPhoto() = default;

std::shared_ptr<PixoraPhoto> PixoraPhoto::initWithThumbnailUrl(const std::string& thumbUrl, const std::string& fullsizeUrl) {
    return std::shared_ptr<PixoraPhoto>(new PixoraPhoto(true, thumbUrl, fullsizeUrl));
}

std::shared_ptr<PixoraPhoto> PixoraPhoto::initWithThumbnailPath(const std::string& thumbPath, const std::string& fullsizePath) {
    return std::shared_ptr<PixoraPhoto>(new PixoraPhoto(false, thumbPath, fullsizePath));
}

ui::Image PixoraPhoto::thumbnail() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thumb.image;
}

ui::Image PixoraPhoto::fullsize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_full.image;
}

void PixoraPhoto::loadThumbnail() { load(true); }
void PixoraPhoto::loadFullsize() { load(false); }
void PixoraPhoto::unloadThumbnail() { unload(true); }
void PixoraPhoto::unloadFullsize() { unload(false); }

void PixoraPhoto::clearHandlers() {
    on_will_load_thumbnail_from_path = nullptr;
    on_will_load_fullsize_from_path = nullptr;
    on_will_load_thumbnail_from_url = nullptr;
    on_will_load_fullsize_from_url = nullptr;
    on_did_load_thumbnail = nullptr;
    on_did_load_fullsize = nullptr;
}

void PixoraPhoto::load(bool thumb) {
    Slot& slot = thumb ? m_thumb : m_full;
    // A loaded picture, even an empty one, is not retried until it is unloaded.
    if (slot.loading.load() || slot.loaded.load()) return;
    const std::string& source = thumb ? m_thumbUrl : m_fullsizeUrl;
    auto& willLoad = m_useNetwork ? (thumb ? on_will_load_thumbnail_from_url : on_will_load_fullsize_from_url)
                                  : (thumb ? on_will_load_thumbnail_from_path : on_will_load_fullsize_from_path);
    if (willLoad) {
        auto handler = willLoad; // the handler may replace itself
        handler(*this, source);
    }
    slot.loading = true;
    // A later unload bumps the generation, so finish drops this load's result.
    const uint64_t generation = slot.generation.load();
    std::weak_ptr<PixoraPhoto> weak = weak_from_this();
    // The worker gets copies of the flag and the source, so it never reads the photo itself.
    const bool network = m_useNetwork;
    rt::dispatch_async(rt::globalQueue(), [weak, thumb, generation, network, source] {
        ui::Image image = network ? readUrl(source) : readFile(source);
        rt::dispatch_async(rt::mainQueue(), [weak, thumb, generation, image] {
            if (auto self = weak.lock()) self->finish(thumb, generation, image);
        });
    });
}

void PixoraPhoto::finish(bool thumb, uint64_t generation, ui::Image image) {
    Slot& slot = thumb ? m_thumb : m_full;
    // Runs on the main queue, like unload, so the check and the store below do not race with an
    // unload.
    if (slot.generation.load() != generation) return; // unloaded meanwhile
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.image = image;
    }
    // The image is stored before loaded turns true, so a reader that sees loaded also finds the
    // picture.
    slot.loaded = true;
    slot.loading = false;
    auto handler = thumb ? on_did_load_thumbnail : on_did_load_fullsize;
    if (handler) handler(*this, image);
}

void PixoraPhoto::unload(bool thumb) {
    Slot& slot = thumb ? m_thumb : m_full;
    // The generation is bumped first, so a finish already queued for the old load is dropped.
    ++slot.generation;
    slot.loading = false;
    slot.loaded = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    slot.image = ui::Image();
}
