// Talk (0x1d start and stop, the phone's talk frames, 0xc0 the device's audio switch) and alarms
// (0x68 subscriptions, 0x69 pushed to the sessions).
#include "tools/devsim/Device.h"

#include <cstring>
#include <optional>

#include "tools/devsim/DeviceInternals.h"
#include "tools/devsim/Media.h"

namespace devsim {

using kry::get_le32;
using kry::put_le32;

void Device::handle_talk(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    if (p.code() == cmd::kTalkAnswer) { // the phone's device-audio switch
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        // Byte 12 equal to 1 turns device audio on; any other value turns it off.
        s->device_audio.on = h[12] == 1;
        s->device_audio.channel = 0;
        // The flow's generator is seeded from m_rng only while it still holds 1; the seed is
        // forced odd.
        if (s->device_audio.rng == 1) s->device_audio.rng = m_rng | 1;
        return;
    }
    if (!p.payload.empty()) { // one talk frame
        TalkFrame t;
        t.bytes = p.payload;
        const auto& b = p.payload;
        const size_t n = b.size();
        // A talk frame is recorded even if malformed. Its checks run only when it has the layout
        // append_frame writes: magics at both ends, the audio type, and the total length both at
        // byte 12 and at the end.
        if (n >= 32 && memcmp(b.data(), "QXAV", 4) == 0 && b[4] == kFrameAudio && get_le32(&b[12]) == n &&
            memcmp(&b[n - 8], "qxav", 4) == 0 && get_le32(&b[n - 4]) == n) {
            unsigned sum = 0;
            for (int i = 0; i < 23; ++i) sum += b[size_t(i)];
            const size_t ext = b[22];
            bool audio_tag = false;
            std::optional<uint32_t> crc;
            // Tags are walked using the sizes of the tags Media writes, and an unknown tag ends
            // the walk. A frame counts as well formed only with a matching header checksum and an
            // A-law 8 kHz audio tag.
            if (24 + ext + 8 <= n) {
                for (size_t k = 0; k + 4 <= ext;) {
                    const uint8_t tag = b[24 + k];
                    if (tag == 0x83) {
                        audio_tag = b[24 + k + 2] == kAudioALaw && b[24 + k + 3] == kAudio8kHz;
                        k += 4;
                    } else if (tag == 0x88 && k + 8 <= ext) {
                        if (b[24 + k + 7] == 2) crc = get_le32(&b[24 + k + 1]);
                        k += 8;
                    } else if (tag == 0x80 || tag == 0x81) {
                        k += 4;
                    } else if (tag == 0x82) {
                        k += 8;
                    } else {
                        break;
                    }
                }
                t.well_formed = uint8_t(sum) == b[23] && audio_tag;
                const size_t pay = n - 32 - ext;
                // crc_ok needs a CRC tag whose byte 7 is 2, with a CRC that matches the payload.
                t.crc_ok = crc && *crc == crc32_ieee(&b[24 + ext], pay);
            }
        }
        {
            std::lock_guard<std::mutex> l(m_mu);
            auto s = session_of(c);
            t.during_talk = s && s->talk_open;
        }
        {
            std::lock_guard<std::mutex> l(m_rec_mu);
            keep_bounded(m_talk, m_settings.max_recorded);
            m_talk.push_back(std::move(t));
        }
        // Waiters on the recorded talk frames are woken after the lock is released.
        m_rec_cv.notify_all();
        return;
    }
    bool accept = false;
    {
        std::lock_guard<std::mutex> l(m_mu);
        auto s = session_of(c);
        if (!s) return;
        // Header byte 8 equal to 2 starts talk, which is refused when refuse_talk is set; 3 stops
        // it and is always accepted. Any other value gets no answer.
        if (h[8] == 2) {
            accept = !m_settings.refuse_talk;
            s->talk_open = accept;
        } else if (h[8] == 3) {
            s->talk_open = false;
            accept = true;
        } else {
            return;
        }
    }
    Header a = make_header(cmd::kTalkAnswer);
    a[8] = accept ? 1 : 0;
    send_answer(c, packet_bytes(a));
}

// 0x68: header byte 8 is 2 to subscribe to the alarm type in byte 12, 3 to unsubscribe.
void Device::handle_alarm_subscribe(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    std::lock_guard<std::mutex> l(m_mu);
    auto s = session_of(c);
    if (!s) return;
    // The alarms are a set, so subscribing twice, or unsubscribing a type never subscribed,
    // changes nothing.
    if (h[8] == 2) s->alarms.insert(h[12]);
    if (h[8] == 3) s->alarms.erase(h[12]);
}

int Device::push_alarm(int type, uint32_t channel_mask) {
    std::vector<uint8_t> payload(16, 0);
    // The payload is a fixed 16 bytes with the channel mask in its first four, sent with flag 1.
    put_le32(payload.data(), channel_mask);
    return push_alarm_bytes(type, payload, 1);
}

int Device::push_alarm_bytes(int type, const std::vector<uint8_t>& payload, uint8_t flag) {
    Header h = make_header(cmd::kAlarm);
    h[8] = flag;
    // The type is cut to one byte, so subscriptions match only on its low 8 bits.
    h[12] = uint8_t(type);
    const auto bytes = packet_bytes(h, payload);
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard<std::mutex> l(m_mu);
        // Targets are gathered under m_mu and sent after it is released, each with the same bytes.
        // The returned count is the number of sessions whose control connection still exists.
        for (auto& s : m_sessions) {
            if (m_settings.alarms_only_subscribed && !s->alarms.count(h[12])) continue;
            if (auto c = s->control.lock()) targets.push_back(c);
        }
    }
    for (auto& c : targets) c->enqueue(bytes);
    return int(targets.size());
}

} // namespace devsim
