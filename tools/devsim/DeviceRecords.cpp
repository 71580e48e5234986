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

// Every channel, from 1 to channels, gets the same timeline: files_per_channel files of duration_s
// seconds starting at first, each followed by gap_s seconds.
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

// A day's timeline from midnight: 48 files of 600 s, one every 1800 s. Since 48 × 1800 = 86400 s,
// this fills the day with ten recorded minutes every half hour.
std::vector<Recording> day_recordings(const CivilTime& day, int channels) {
    CivilTime first = day;
    first.hour = first.minute = first.second = 0;
    return make_recordings(first, channels, 48, 600, 1200);
}

// Replaces whatever overlaps [start, start + seconds) on channels 1 to channels with one new file
// per channel, appended at the end. Files that only touch the span stay. A recording's id is its
// position plus one, so removals change the ids of the files after it.
void add_recording(std::vector<Recording>& recs, const CivilTime& start, int seconds, int channels) {
    const int64_t from = to_seconds(start), to = from + seconds;
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [&](const Recording& r) {
                                  return r.channel <= channels && to_seconds(r.start) < to && to_seconds(r.end) > from;
                              }),
               recs.end());
    auto one = make_recordings(start, channels, 1, seconds, 0);
    recs.insert(recs.end(), one.begin(), one.end());
}

namespace {

// One 24-byte search entry: kind, packed start and end dates, size, id, then two fixed bytes. The
// size is duration times the byte rate, capped to 32 bits; 600 s at 50000 B/s gives 30000000.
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
    // Header byte 8 names the channel, and the start time is read from byte 9 on. A 7-byte payload
    // adds an end time; without one the search is open-ended.
    const int channel = h[8];
    const CivilTime from = civil_time_at(h.data() + 9);
    const int64_t from_s = to_seconds(from);
    std::optional<int64_t> to_s;
    if (p.payload.size() == 7) {
        to_s = to_seconds(civil_time_at(p.payload.data()));
    }
    struct Found {
        int64_t start;
        uint32_t id;
        Recording piece;
    };
    std::vector<Found> found;
    uint32_t bytes_per_second = 0;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // A connection without a session gets no answer.
        if (!session_of(c)) return;
        bytes_per_second = m_settings.file_bytes_per_second;
        const auto& recs = m_settings.recordings;
        for (size_t i = 0; i < recs.size(); ++i) {
            const auto& r = recs[i];
            if (r.channel != channel) continue;
            const int64_t rs = to_seconds(r.start), re = to_seconds(r.end);
            // Files that end at or before the start are out; with an end time, so are files that
            // start at or after it.
            if (re <= from_s) continue;
            if (to_s && rs >= *to_s) continue;
            // The download form lists the pieces of the files that lie in its window: each file
            // cut to the window, so that a request for the piece asks for just that span.
            Recording piece = r;
            // E.g. a file from 10:00 to 10:10 and a window from 10:05 to 11:00 give a piece from
            // 10:05 to 10:10, sorted by 10:05.
            int64_t start = rs;
            if (to_s) {
                start = std::max(rs, from_s);
                piece.start = from_seconds(start);
                piece.end = from_seconds(std::min(re, *to_s));
            }
            found.push_back({start, uint32_t(i + 1), piece});
        }
    }
    // Oldest first (files that start together in the order they were given).
    const size_t n = std::min(found.size(), size_t(std::max(0, m_settings.page_size)));
    std::partial_sort(found.begin(), found.begin() + ptrdiff_t(n), found.end(), [](const Found& a, const Found& b) {
        return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < n; ++i) {
        const auto d = dir_info(found[i].piece, found[i].id, bytes_per_second);
        payload.insert(payload.end(), d.begin(), d.end());
    }
    Header a = make_header(cmd::kRecordList);
    a[8] = uint8_t(channel);
    send_answer(c, packet_bytes(a, payload));
}

void Device::handle_file(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const uint8_t code = p.code();
    if (code == cmd::kPlayFile || code == cmd::kDownloadFile) {
        // The file is the one of bytes 17-20; bytes 9-15 and 28-31 name the span of it to send
        // (a whole file as listed, the part of a file on one day, or a piece of a clip).
        const uint32_t id = get_le32(h.data() + 17);
        Recording rec;
        bool found = false;
        int64_t from_s = 0, to_s = 0;
        {
            std::lock_guard<std::mutex> l(m_mu);
            const auto& recs = m_settings.recordings;
            // The id is a 1-based position in the recordings. The span must be on the file's
            // channel, inside the file and not reversed; otherwise the request is a protocol
            // error.
            if (id >= 1 && id <= recs.size()) {
                rec = recs[id - 1];
                from_s = to_seconds(civil_time_at(h.data() + 9));
                to_s = to_seconds(unpack_date(get_le32(h.data() + 28)));
                found = rec.channel == h[8] && from_s >= to_seconds(rec.start) && to_s <= to_seconds(rec.end) &&
                        from_s <= to_s;
            }
        }
        if (!found) {
            protocol_error("request for an unknown recorded file or a span outside it");
            return;
        }
        auto loop = loop_for(-rec.channel, 0);
        if (!loop) return;
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        FileJob& j = s->file;
        // A previous job's unsent tail is kept, so the pump emits it before the new frames and the
        // byte stream stays whole; everything else is reset.
        std::vector<uint8_t> carry = std::move(j.flow.carry);
        j = FileJob{};
        j.flow.carry = std::move(carry);
        j.active = true;
        j.download = code == cmd::kDownloadFile;
        j.start_s = from_s;
        // A span of zero seconds still plays one second.
        j.duration_s = std::max<int64_t>(1, to_s - from_s);
        j.flow.on = true;
        j.flow.loop = loop;
        j.flow.channel = uint8_t(rec.channel);
        // The seed is forced odd, so it is never zero.
        j.flow.rng = m_rng | 1;
        const int64_t frames = j.duration_s * m_settings.fps;
        j.frames_left = frames;
        j.step = 1.0 / m_settings.fps;
        // A long download is cut to download_max_frames frames spread over the whole span. E.g. 60
        // s at 25 fps is 1500 frames; with a cap of 300, step becomes 0.2 s.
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
        // The pump then flushes any tail left by the stopped job.
        j.active = false;
        j.flow.on = false;
    } else if (code == cmd::kPauseFile) {
        // Header byte 1 equal to zero pauses; any other value resumes.
        j.paused = h[1] == 0;
    } else if (code == cmd::kSeekFile && j.active && !j.download) {
        // The seek offset is in bytes at the listing's byte rate, clamped to the span: 3000000 at
        // 50000 B/s is 60 s. Seeks are ignored for downloads.
        const double offset = double(get_le32(h.data() + 16)) / double(std::max<uint32_t>(1, m_settings.file_bytes_per_second));
        j.t = std::clamp(offset, 0.0, double(j.duration_s));
        j.flow.index = 0; // the new position starts with a key frame
        j.finished = false;
        j.flow.on = true;
    }
}

} // namespace devsim
