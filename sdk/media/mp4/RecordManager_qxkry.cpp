/*
 * Records one stream into MP4 files in a folder through an Mp4Write slot (_mp4Handle) that each
 * recorder gets at construction. startRecord picks the codec and opens a file whose name comes
 * from the clock. pushData waits until size, rate and a key frame are known, then passes pictures
 * on. When ChangesParameterSets answers 1, the current file is stopped and the recording goes on
 * in a new one that keeps the comment and the sound format. Each member works under m_lock, and a
 * registry under g_recordersMutex lets finishAll stop every live recorder.
 */
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include "sdk/base/Log.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/model/KeyFrame.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Names tried for one second before giving up: "name.mp4", "name_1.mp4" ... "name_999.mp4".
constexpr int kMaxNameTries = 1000;

// Creates `folder` (and the folders above it) when missing; whatever else holds the name is left
// alone: it may be someone's data.
bool create_folder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    // The error_code overloads keep the filesystem calls from throwing. A failure reads as "not a
    // folder".
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    // Checks the result itself rather than what create_directories returns, so a folder made at
    // the same moment by another caller still counts. A file holding the name does not count.
    return fs::is_directory(folder, ec);
}

std::string time_name(std::time_t t) {
    std::tm tm{};
    // When local time can't be worked out, the name is empty and openFile fails.
    if (!localtime_r(&t, &tm)) return {};
    char buf[32];
    // The fixed-width, year-first format sorts names in time order. strftime answers 0 when the
    // text doesn't fit, which gives an empty name.
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
    return std::string(buf, n);
}

// A frame a recording may begin with: a key frame (kry::isKeyFrame; the device's and the cameras'
// key frames carry their parameter sets too). Anything else needs earlier pictures, parameter sets
// in front of a picture that isn't a key one included.
bool is_key_frame(const uint8_t* p, int len, int codec) {
    if (len <= 0) return false;
    // Any codec value other than H.265's is read as H.264.
    return kry::isKeyFrame(p, size_t(len), codec == int(kry::NalCodec::H265) ? kry::NalCodec::H265 : kry::NalCodec::H264);
}

} // namespace

namespace {
// Every recorder alive, for finishAll.
std::mutex g_recordersMutex;
// The set holds raw pointers. Each constructor adds its recorder and each destructor removes it,
// both under g_recordersMutex.
std::set<RecordManager_qxkry*>& recorders() {
    static std::set<RecordManager_qxkry*> all;
    return all;
}
} // namespace

RecordManager_qxkry::RecordManager_qxkry(std::shared_ptr<const kry::RecordFolder> folder)
    : _mp4File(std::make_unique<Mp4Write>()), m_folder(std::move(folder)), m_clock([] { return std::time(nullptr); }) {
    // A negative slot is kept, and startRecord asks again.
    _mp4Handle = _mp4File->Instance();
    std::lock_guard<std::mutex> lock(g_recordersMutex);
    recorders().insert(this);
}

int RecordManager_qxkry::finishAll() {
    std::lock_guard<std::mutex> lock(g_recordersMutex);
    int finished = 0;
    // The global mutex stays held while each recorder takes its own m_lock. The destructor never
    // holds both locks, so the two can't deadlock. Only recorders that were recording and stopped
    // cleanly are counted.
    for (RecordManager_qxkry* r : recorders())
        if (r->stopRecord() == 1) ++finished;
    return finished;
}

RecordManager_qxkry::~RecordManager_qxkry() {
    {
        std::lock_guard<std::mutex> lock(g_recordersMutex);
        // Leaving the registry first means finishAll can't reach a recorder that is being torn
        // down.
        recorders().erase(this);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // The result of Stop is ignored here, since there is no one to report it to.
    if (m_recording) _mp4File->Stop(_mp4Handle);
    m_recording = false;
    if (_mp4Handle >= 0) _mp4File->ReleaseInstance(_mp4Handle);
}

std::string RecordManager_qxkry::getFilePathName(const kry::RecordFolder& folder) { return folder.path(); }

bool RecordManager_qxkry::createRecordFolder(const kry::RecordFolder& folder) { return create_folder(folder.path()); }

std::vector<std::string> RecordManager_qxkry::getArray(const kry::RecordFolder& records) {
    std::vector<std::string> out;
    const std::string folder = records.path();
    if (folder.empty()) return out;
    std::error_code ec;
    // Not recursive. A read error ends the listing with the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".mp4") out.push_back(p.string());
    }
    // Sorts by path. Within one second, base.mp4 comes before base_1.mp4 because '.' sorts before
    // '_'.
    std::sort(out.begin(), out.end());
    return out;
}

bool RecordManager_qxkry::deleteFilePath(const kry::RecordFolder& recordings, const std::string& path) {
    const std::string folder = recordings.path();
    if (folder.empty() || path.empty()) return false;
    fs::path p(path);
    if (!p.is_absolute()) return false;
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    // Comparing canonical paths means the file must sit directly in the records folder, even when
    // either path goes through links or "..".
    fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) return false;
    fs::path records = fs::canonical(folder, ec);
    if (ec || parent != records) return false;
    fs::path target = parent / name;
    // symlink_status looks at a link itself, so removing a link leaves its target alone. Folders
    // and missing names are refused.
    auto st = fs::symlink_status(target, ec);
    if (ec || st.type() == fs::file_type::directory || st.type() == fs::file_type::not_found) return false;
    return fs::remove(target, ec) && !ec;
}

int RecordManager_qxkry::startRecord(int videoCodec) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_recording) return -1;
    if (_mp4Handle < 0) _mp4Handle = _mp4File->Instance(); // no slot at creation: try again
    if (_mp4Handle < 0) return -1;
    // Any value other than 1 becomes 0.
    const int codec = videoCodec == 1 ? 1 : 0;
    if (_mp4File->SetVideoCodec(_mp4Handle, codec) != 0) return -1;
    std::string path = openFile();
    if (path.empty()) return -1;
    // The per-file state is reset only once a file is open, so a failed start leaves the recorder
    // as it was.
    m_width = m_height = m_rate = 0;
    m_started = false;
    m_sound = false;
    m_soundConfig.clear();
    m_soundChannels = 0;
    m_comment.clear();
    m_codec = codec;
    m_recording = true;
    m_path = path;
    return 1;
}

std::string RecordManager_qxkry::openFile() {
    // The runtime's folder as it is now.
    const std::string where = m_folder ? m_folder->path() : std::string();
    if (!create_folder(where)) return {};
    std::string base = time_name(m_clock());
    if (base.empty()) return {};
    fs::path folder(where);
    // Take the name atomically, so two recorders starting in the same second get two files.
    std::string path;
    for (int i = 0; i < kMaxNameTries && path.empty(); ++i) {
        std::string name = base;
        if (i > 0) name.append("_").append(std::to_string(i));
        name.append(".mp4");
        std::string candidate = (folder / name).string();
        // O_EXCL creates the file only if no file holds the name. EEXIST moves on to the next
        // suffix, up to base_999, and any other error gives up.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
        } else if (errno != EEXIST) {
            return {};
        }
    }
    if (path.empty()) return {};
    // The descriptor is already closed, and the writer opens the same path itself. If it fails,
    // the placeholder is removed so no empty file is left.
    if (_mp4File->StartWrit(_mp4Handle, path) != 0) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Called from pushData with m_lock held. If the new file can't be opened, the recording ends,
// because the old file has already been stopped.
bool RecordManager_qxkry::continueInNewFile() {
    if (_mp4File->Stop(_mp4Handle) != 0) {
        kryLog(LogTag::Sdk, "recording %s could not be completed", m_path.c_str());
    }
    std::string path = openFile();
    if (path.empty()) {
        m_recording = false;
        return false;
    }
    kryLog(LogTag::Sdk, "recording: the stream's parameter sets changed; going on in %s", path.c_str());
    m_path = path;
    if (!m_comment.empty()) _mp4File->SetComment(_mp4Handle, m_comment);
    // If the sound format can't be set on the new file, the rest of the recording goes on without
    // sound.
    if (m_sound && _mp4File->SetAudioFormat(_mp4Handle, m_soundConfig, m_soundChannels) != 0) m_sound = false;
    return true;
}

int RecordManager_qxkry::setChannel(int channel) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_recording || channel < 1) return -1;
    const std::string comment = "channel " + std::to_string(channel);
    if (_mp4File->SetComment(_mp4Handle, comment) != 0) return -1;
    // Kept so a file opened by continueInNewFile gets the same comment.
    m_comment = comment;
    return 1;
}

int RecordManager_qxkry::pushData(const uint8_t* data, int len, int width, int height, int frameRate,
                                  int64_t timeUs) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Zero bytes with a null pointer are accepted; a null pointer with bytes is not.
    if (!m_recording || len < 0 || (!data && len > 0)) return -1;
    if (width > 0) m_width = width;
    if (height > 0) m_height = height;
    if (frameRate > 0) m_rate = frameRate;
    // Until width, height and rate are all known, pictures are dropped with 0 rather than -1. A
    // value of 0 or less keeps the one seen before.
    if (m_width == 0 || m_height == 0 || m_rate == 0) return 0;
    if (m_started && _mp4File->ChangesParameterSets(_mp4Handle, data, len) == 1) {
        // Pictures of other parameter sets (another picture size, a stream opened anew) can't be
        // decoded from this file's sample entry: the recording goes on in a file of their own.
        if (!continueInNewFile()) return -1;
        // The new file must also begin at a key frame. If the picture that changed the parameter
        // sets is not one, it is dropped.
        m_started = false;
    }
    if (!m_started) {
        if (!is_key_frame(data, len, m_codec)) return 0; // not decodable on its own: wait for a key frame
        m_started = true;
    }
    // Size and rate are set again before every picture, so a later change reaches the writer.
    _mp4File->SetVideoFrameRate(_mp4Handle, m_rate);
    _mp4File->SetVideoSize(_mp4Handle, m_width, m_height);
    return _mp4File->InsertVideoFrame(_mp4Handle, data, len, timeUs) == 0 ? 1 : -1;
}

int RecordManager_qxkry::setSound(const std::vector<uint8_t>& aacConfig, int channels) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_recording || m_sound) return -1;
    if (_mp4File->SetAudioFormat(_mp4Handle, aacConfig, channels) != 0) return -1;
    m_sound = true;
    // Kept so a file opened by continueInNewFile gets the same sound track.
    m_soundConfig = aacConfig;
    m_soundChannels = channels;
    return 1;
}

int RecordManager_qxkry::pushSound(const uint8_t* data, int len, int64_t timeUs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_recording || len <= 0 || !data) return -1;
    // With no sound format set, frames are ignored with 0.
    if (!m_sound) return 0;
    return _mp4File->InsertAudioBuffer(_mp4Handle, data, len, timeUs) == 0 ? 1 : -1;
}

int RecordManager_qxkry::stopRecord() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_recording) return -1;
    // Cleared before Stop, so even a failed stop leaves the recorder free to start again.
    m_recording = false;
    return _mp4File->Stop(_mp4Handle) == 0 ? 1 : -1;
}

bool RecordManager_qxkry::isRecording() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_recording;
}

std::string RecordManager_qxkry::currentFilePath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_path;
}

void RecordManager_qxkry::setClock(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty function is ignored. The clock is used only for naming files.
    if (clock) m_clock = std::move(clock);
}
