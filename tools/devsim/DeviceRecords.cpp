// Recorded files: the record search (0xa5, answered with pages of file entries) and playback and
// download of a file (0xc2, 0xcb) with pause, seek and stop. The frames go out from the pump.
#include "tools/devsim/Device.h"

#include <algorithm>

#include "tools/devsim/DeviceInternals.h"
#include "tools/devsim/Media.h"

namespace devsim {

using kry::get_le16;
using kry::get_le32;
using kry::put_le32;

std::vector<Recording> make_recordings(const CivilTime& first, int channels, int files_per_channel,
                                       int duration_s, int gap_s) {
    std::vector<Recording> out;
    for (int ch = 1; ch <= channels; ++ch) {
        int64_t t = to_seconds(first);
        for (int i = 0; i < files_per_channel; ++i) {
            Recording r;
            r.channel = ch;
            r.start = from_seconds(t);
            r.end = from_seconds(t + duration_s);
            out.push_back(r);
            t += duration_s + gap_s;
        }
    }
    return out;
}

namespace {

std::vector<uint8_t> dir_info(const Recording& r, uint32_t id, uint32_t bytes_per_second) {
    std::vector<uint8_t> d(24, 0);
    d[0] = r.kind;
    put_le32(&d[4], pack_date(r.start));
    put_le32(&d[8], pack_date(r.end));
    const int64_t dur = std::max<int64_t>(0, to_seconds(r.end) - to_seconds(r.start));
    put_le32(&d[12], uint32_t(std::min<int64_t>(int64_t(dur) * bytes_per_second, 0xFFFFFFFFll)));
    put_le32(&d[16], id);
    d[20] = 1;                  // disk
    d[21] = uint8_t(r.channel); // part
    return d;
}

} // namespace

void Device::handle_search(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const int channel = h[8];
    const CivilTime from = civil_time_at(h.data() + 9);
    const int64_t from_s = to_seconds(from);
    std::optional<int64_t> to_s;
    if (p.payload.size() == 7) {
        to_s = to_seconds(civil_time_at(p.payload.data()));
    }
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> found;
    {
        std::lock_guard<std::mutex> l(m_mu);
        if (!session_of(c)) return;
        const auto& recs = m_settings.recordings;
        for (size_t i = 0; i < recs.size(); ++i) {
            const auto& r = recs[i];
            const int64_t rs = to_seconds(r.start), re = to_seconds(r.end);
            if (r.channel != channel || re <= from_s) continue;
            if (to_s && rs >= *to_s) continue;
            found.emplace_back(rs, dir_info(r, uint32_t(i + 1), m_settings.file_bytes_per_second));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (found.size() > size_t(m_settings.page_size)) found.resize(size_t(m_settings.page_size));
    std::vector<uint8_t> payload;
    for (auto& [t, d] : found) payload.insert(payload.end(), d.begin(), d.end());
    Header a = make_header(cmd::kRecordList);
    a[8] = uint8_t(channel);
    send_answer(c, packet_bytes(a, payload));
}

void Device::handle_file(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const uint8_t code = p.code();
    if (code == cmd::kPlayFile || code == cmd::kDownloadFile) {
        const uint32_t id = get_le32(h.data() + 17);
        Recording rec;
        bool found = false;
        {
            std::lock_guard<std::mutex> l(m_mu);
            const auto& recs = m_settings.recordings;
            if (id >= 1 && id <= recs.size()) {
                rec = recs[id - 1];
                const CivilTime asked = civil_time_at(h.data() + 9);
                found = rec.channel == h[8] && to_seconds(asked) == to_seconds(rec.start) &&
                        get_le32(h.data() + 28) == pack_date(rec.end);
            }
        }
        if (!found) {
            protocol_error("request for an unknown recorded file");
            return;
        }
        auto loop = loop_for(-rec.channel, 0);
        if (!loop) return;
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        FileJob& j = s->file;
        std::vector<uint8_t> carry = std::move(j.flow.carry);
        j = FileJob{};
        j.flow.carry = std::move(carry);
        j.active = true;
        j.download = code == cmd::kDownloadFile;
        j.start_s = to_seconds(rec.start);
        j.duration_s = std::max<int64_t>(1, to_seconds(rec.end) - j.start_s);
        j.flow.on = true;
        j.flow.loop = loop;
        j.flow.channel = uint8_t(rec.channel);
        j.flow.rng = m_rng | 1;
        const int64_t frames = j.duration_s * m_settings.fps;
        j.frames_left = frames;
        j.step = 1.0 / m_settings.fps;
        if (j.download && m_settings.download_max_frames > 0 && frames > m_settings.download_max_frames) {
            j.frames_left = m_settings.download_max_frames;
            j.step = double(j.duration_s) / double(j.frames_left);
        }
        return;
    }
    std::lock_guard<std::mutex> l(m_mu);
    auto s = session_of(c);
    if (!s) return;
    FileJob& j = s->file;
    if (code == cmd::kStopFile) {
        j.active = false;
        j.flow.on = false;
    } else if (code == cmd::kPauseFile) {
        j.paused = h[1] == 0;
    } else if (code == cmd::kSeekFile && j.active && !j.download) {
        const double offset = double(get_le32(h.data() + 16)) / double(std::max<uint32_t>(1, m_settings.file_bytes_per_second));
        j.t = std::clamp(offset, 0.0, double(j.duration_s));
        j.flow.index = 0; // the new position starts with a key frame
        j.finished = false;
        j.flow.on = true;
    }
}

} // namespace devsim
