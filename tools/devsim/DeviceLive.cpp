// Live streams (0x11 with 16 or 32 bytes: channels started on their stream or stopped) and the
// zero-channel mosaic (0x11 without payload). The frames themselves go out from the pump.
#include "tools/devsim/Device.h"

#include <map>
#include <set>

#include "tools/devsim/DeviceInternals.h"
#include "tools/devsim/Media.h"

namespace devsim {

// Stream 1 takes the sub resolution and any other stream the main one. The label is "Z" for
// channel 0, "P" plus n for channel -n, and "CH" for positive channels, with the number added only
// when label_channels is set. On failure the error text goes to m_error under m_mu and null is
// returned.
std::shared_ptr<const VideoLoop> Device::loop_for(int channel, int stream) {
    int w = m_settings.main_width, h = m_settings.main_height;
    if (stream == 1) w = m_settings.sub_width, h = m_settings.sub_height;
    std::string label;
    if (channel == 0) label = "Z";
    else if (channel < 0) label.append("P").append(std::to_string(-channel));
    else label.append("CH").append(m_settings.label_channels ? std::to_string(channel) : "");
    std::string err;
    auto loop = video_loop(w, h, m_settings.fps, m_settings.gop, m_settings.loop_frames, label, &err);
    if (!loop) {
        std::lock_guard<std::mutex> l(m_mu);
        m_error = err;
    }
    return loop;
}

// An empty payload drives the mosaic, a 16- or 32-byte payload drives per-channel starts and
// stops, and any other size is ignored. Loops are built before m_mu is taken.
void Device::handle_live(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    const size_t n = p.payload.size();
    if (n == 0) { // zero-channel mosaic
        // Header byte 24 of 0xFF stops the mosaic. Otherwise bytes 24 and 25 are kept and reported
        // by zero_channel_params.
        const bool stop = h[24] == 0xFF;
        std::shared_ptr<const VideoLoop> loop = stop ? nullptr : loop_for(0, 0);
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        if (stop) {
            s->zero.on = false;
        } else if (loop) {
            s->zero.on = true;
            s->zero.loop = loop;
            s->zero.index = 0;
            s->zero.channel = 0;
            // OR-ing in 1 keeps the seed odd, so it is never zero.
            s->zero.rng = m_rng | 1;
            s->zero_p1 = h[24];
            s->zero_p2 = h[25];
        }
        return;
    }
    if (n != 16 && n != 32) return;
    // Which channels start (with their stream) and which stop.
    std::map<int, int> starts;
    std::set<int> stops;
    // Header bytes 8..23 hold one code per channel slot. Code 1 starts channel i+1 on payload byte
    // i. Code 4, with a 32-byte payload only, starts channel i+17 on payload byte i+16. Code 0
    // stops i+1, and also i+17 when 32 bytes came. For example, h[10]=1 with payload[2]=1 starts
    // channel 3 on stream 1.
    for (int i = 0; i < 16; ++i) {
        const uint8_t b = h[8 + i];
        if (b == 1) starts[i + 1] = p.payload[size_t(i)];
        if (n == 32 && b == 4) starts[i + 17] = p.payload[size_t(i) + 16];
        if (b == 0) {
            stops.insert(i + 1);
            if (n == 32) stops.insert(i + 17);
        }
    }
    std::map<int, std::shared_ptr<const VideoLoop>> loops;
    for (auto& [ch, stream] : starts)
        if (ch <= m_settings.channels) loops[ch] = loop_for(ch, stream ? 1 : 0);
    std::lock_guard<std::mutex> l(m_mu);
    auto s = session_of(c);
    if (!s) return;
    for (int ch : stops) {
        auto it = s->live.find(ch);
        if (it != s->live.end()) it->second.on = false;
    }
    bool started = false;
    for (auto& [ch, loop] : loops) {
        // A channel whose loop failed to build keeps its previous state.
        if (!loop) continue;
        Flow& f = s->live[ch];
        f.on = true;
        f.loop = loop;
        f.index = 0;
        f.channel = uint8_t(ch);
        f.stream = starts[ch] ? 1 : 0;
        f.fresh = true;
        f.stamped.reset(); // a stamped stream starts again with a key frame
        f.held.clear();
        f.held_frames = 0;
        // Seeds only a flow still at its initial value 1, so a restarted flow keeps its sequence.
        // Multiplying by the channel gives each channel a different seed.
        if (f.rng == 1) f.rng = (m_rng ^ uint32_t(ch * 2654435761u)) | 1;
        started = true;
    }
    if (started && m_settings.first_frame_at_once) tick_now();
}

} // namespace devsim
