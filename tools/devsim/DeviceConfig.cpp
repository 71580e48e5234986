// Configuration: attributes (0xa4), the binary configuration records read and written (0xa3,
// 0xc1), the date (0x24) and the JSON requests (0xf5).
#include "tools/devsim/Device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "tools/devsim/DeviceInternals.h"

namespace devsim {

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

namespace {

// Key into m_configs: the type and sub in decimal, joined by a slash. For example, type 124 with
// sub 5 gives "124/5", so each pair gets its own stored set.
std::string config_key(uint8_t type, uint8_t sub) { return std::to_string(type) + "/" + std::to_string(sub); }

// Event record sizes and switch offsets by sub type, for up to 16 and for more channels.
struct EventLayout {
    // size is the length in bytes of one channel's record; offset is where, in that record,
    // config_set writes the 32-bit little-endian switch word.
    size_t size, offset;
};
// Gives a layout for subs 1, 4, 5 and 6 and nothing for any other sub, so callers can treat an
// empty result as an unknown sub. For example, sub 5 gives size 256 and offset 240 with 8
// channels, and size 384 and offset 368 with 32 channels.
std::optional<EventLayout> event_layout(uint8_t sub, int channels) {
    // Exactly 16 channels still takes the smaller layout.
    const bool big = channels > 16;
    switch (sub) {
    case 4: return big ? EventLayout{512, 496} : EventLayout{384, 368};
    case 6: return big ? EventLayout{380, 364} : EventLayout{252, 236};
    case 5: return big ? EventLayout{384, 368} : EventLayout{256, 240};
    case 1: return big ? EventLayout{384, 368} : EventLayout{256, 240};
    default: return std::nullopt;
    }
}

// Length in bytes of each channel's record in a type 127 set.
constexpr size_t kCaptureRecord = 180;

} // namespace

// Takes m_mu for callers that don't hold it, then returns config_set's copy of the set.
std::vector<uint8_t> Device::config_records(uint8_t type, uint8_t sub) {
    std::lock_guard<std::mutex> l(m_mu);
    return config_set(type, sub);
}

// Returns the stored set for the pair, or builds a default, stores it and returns it. A stored set
// keeps its size even if m_settings.channels changes later. A type other than 127 whose sub has no
// layout gets an empty set, and that empty set is stored too.
std::vector<uint8_t> Device::config_set(uint8_t type, uint8_t sub) {
    // m_mu held by the caller
    const std::string key = config_key(type, sub);
    // A set already built or written always wins over a fresh default.
    auto it = m_configs.find(key);
    if (it != m_configs.end()) return it->second;
    // A default set holds one record per configured channel, back to back.
    const size_t chans = size_t(m_settings.channels);
    std::vector<uint8_t> set;
    if (type == 127) {
        set.assign(chans * kCaptureRecord, 0);
        for (size_t i = 0; i < chans; ++i) {
            uint8_t* r = &set[i * kCaptureRecord];
            // Filler that varies with byte position and channel, always within 0x40..0x7C because
            // of the modulus 61. For example, channel index 0 byte 0 gives 0x40 and channel index
            // 1 byte 0 gives 0x41.
            for (size_t k = 0; k < kCaptureRecord; ++k) r[k] = uint8_t(0x40 + (k * 7 + i) % 61);
            r[12] = (i % 2 == 0) ? 0x03 : 0x01; // main-stream audio on for odd channels (1, 3, ...)
            r[36] = 0x00;
        }
    } else if (auto lay = event_layout(sub, m_settings.channels)) {
        // Any type other than 127 is laid out by its sub alone.
        set.assign(chans * lay->size, 0);
        for (size_t i = 0; i < chans; ++i) {
            uint8_t* r = &set[i * lay->size];
            // Filler modulo 251 that depends on byte, channel and sub. For example, sub 4, channel
            // index 0, byte 0 gives 4.
            for (size_t k = 0; k < lay->size; ++k) r[k] = uint8_t((k + i + sub) % 251);
            // Written over the filler: 1 for even indices (channels 1, 3, ... counting from 1) and
            // 0 for the others.
            put_le32(r + lay->offset, (i % 2 == 0) ? 1u : 0u);
        }
    }
    // Storing the default fixes the size a later write must match, and later queries return the
    // same bytes.
    m_configs[key] = set;
    return set;
}

// Answers attribute queries, configuration reads and writes, and date setting. Any other code is
// ignored without an answer or an error.
void Device::handle_config(const std::shared_ptr<Conn>& c, const Packet& p) {
    const auto& h = p.header;
    switch (p.code()) {
    case cmd::kAttributeQuery: {
        Header a = make_header(cmd::kAttributeAnswer);
        // The answer echoes the requested attribute kind in byte 8.
        a[8] = h[8];
        // Kind 8 answers with the version text, without a terminator, and kind 1 with a 32-byte
        // block. Any other kind gets no answer.
        if (h[8] == 8) {
            const std::string& v = m_settings.version_text;
            send_answer(c, packet_bytes(a, std::vector<uint8_t>(v.begin(), v.end())));
        } else if (h[8] == 1) {
            std::vector<uint8_t> attr(32, 0);
            attr[0] = 4;
            attr[1] = 0;
            attr[2] = uint8_t(m_settings.channels);
            attr[3] = m_settings.audio_in_caps;
            attr[4] = m_settings.alarm_in_caps;
            attr[5] = 1;
            attr[7] = 1;
            attr[8] = 1;
            // The build year goes little-endian into bytes 12 and 13, with month and day in 14 and
            // 15. Bytes not set here stay zero.
            put_le16(&attr[12], uint16_t(m_settings.build_date.year));
            attr[14] = uint8_t(m_settings.build_date.month);
            attr[15] = uint8_t(m_settings.build_date.day);
            send_answer(c, packet_bytes(a, attr));
        }
        break;
    }
    case cmd::kConfigQuery:
    case cmd::kConfigWrite: {
        // The header must carry the six bytes "config" from offset 8. Without them a protocol
        // error is counted and nothing is answered.
        if (memcmp(h.data() + 8, "config", 6) != 0) {
            protocol_error("configuration request without its marker");
            break;
        }
        const uint8_t type = h[16], sub = h[24];
        // Only type 127 with sub 0, and type 124 with sub 1, 4, 5 or 6, are served. event_layout
        // gets one channel here only to test the sub. Other pairs get no answer and count no
        // error.
        const bool known = (type == 127 && sub == 0) || (type == 124 && event_layout(sub, 1));
        if (!known) break;
        Header a = make_header(p.code() == cmd::kConfigQuery ? cmd::kConfigRecord : cmd::kConfigWrite);
        // Copies the six marker bytes at 8..13 into the answer.
        std::copy(h.begin() + 8, h.begin() + 14, a.begin() + 8);
        a[16] = type;
        a[24] = sub;
        std::vector<uint8_t> payload;
        {
            std::lock_guard<std::mutex> l(m_mu);
            // The size check and the store both happen under m_mu, so no other request can change
            // the set in between.
            auto current = config_set(type, sub);
            if (p.code() == cmd::kConfigQuery) {
                payload = std::move(current);
            } else {
                // A write must replace the whole set with the same number of bytes. On a mismatch,
                // break leaves the switch (the lock is released by scope exit) and nothing is
                // answered.
                if (p.payload.size() != current.size()) {
                    protocol_error("configuration write of the wrong size");
                    break;
                }
                // The payload is stored verbatim; payload stays empty, so the write's answer is a
                // bare header.
                m_configs[config_key(type, sub)] = p.payload;
            }
        }
        send_answer(c, packet_bytes(a, payload));
        break;
    }
    case cmd::kSetDate: {
        // Only date kind 1 is handled; other kinds are ignored.
        if (h[8] != 1) break;
        // The year is 2000 plus byte 16, giving a range of 2000 to 2255. Bytes 17 to 21 give
        // month, day, hour, minute and second.
        CivilTime t{2000 + h[16], h[17], h[18], h[19], h[20], h[21]};
        // Each field is checked against its own range only, so day is tested against 1..31
        // whatever the month.
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
            t.second > 59) {
            protocol_error("bad date");
            break;
        }
        std::lock_guard<std::mutex> l(m_mu);
        m_clock = t;
        // Keeps the difference in seconds between the set time and the local clock, so the set
        // clock can run on from the local one.
        m_clock_offset = to_seconds(t) - to_seconds(local_now());
        break;
    }
    default: break;
    }
}

// Reads Name and OperateType from the Request object and answers a fixed set of pairs. Every
// answer echoes the request's 32-bit sequence number at offset 8.
void Device::handle_json(const std::shared_ptr<Conn>& c, const Packet& p) {
    using nlohmann::json;
    const uint32_t seq = get_le32(p.header.data() + 8);
    Header a = make_header(cmd::kJson);
    put_le32(a.data() + 8, seq);
    std::string text(p.payload.begin(), p.payload.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // A non-throwing parse: malformed text yields a discarded value, name and op stay empty, and
    // the request ends in the unknown branch.
    json req = json::parse(text, nullptr, false);
    std::string name, op;
    if (req.is_object() && req.contains("Request") && req["Request"].is_object()) {
        const auto& r = req["Request"];
        if (r.contains("Name") && r["Name"].is_string()) name = r["Name"].get<std::string>();
        if (r.contains("OperateType") && r["OperateType"].is_string()) op = r["OperateType"].get<std::string>();
    }
    auto reply_json = [&](const json& j) {
        // Indents with four spaces and replaces invalid UTF-8 instead of throwing.
        const std::string out = j.dump(4, ' ', false, json::error_handler_t::replace);
        send_answer(c, packet_bytes(a, std::vector<uint8_t>(out.begin(), out.end())));
    };
    auto reply_ack = [&] { send_answer(c, packet_bytes(a)); };
    // Booleans read as 0 or 1 and integers are clamped to ±1000000. Other numbers are truncated
    // toward zero, so 2.9 gives 2. A missing or non-numeric field gives 0.
    auto int_of = [](const json& j, const char* key) -> int {
        if (!j.is_object() || !j.contains(key)) return 0;
        const auto& v = j[key];
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_integer()) return int(std::clamp<int64_t>(v.get<int64_t>(), -1000000, 1000000));
        if (v.is_number()) return int(v.get<double>());
        return 0;
    };
    {
        std::lock_guard<std::mutex> l(m_mu);
        // A silent fault registered for "NAME/OP" leaves the request with no answer at all.
        if (m_faults.silent_json.count(name + "/" + op)) return;
    }
    const json echo = {{"Name", name}, {"OperateType", op}};
    const int chans = m_settings.channels;
    if (name == "DEVICE_ENABLE" && op == "GetConfig") {
        // The first word is 2048 when zero_ability is set and the fourth is 32 when push_ability
        // is set; the rest are zero.
        json mask = json::array({m_settings.zero_ability ? 2048 : 0, 0, 0, m_settings.push_ability ? 32 : 0});
        reply_json({{"Request", echo}, {"dwEnMask", mask}});
    } else if (name == "PUSH_CFG" && op == "GetConfig") {
        bool on;
        {
            std::lock_guard<std::mutex> l(m_mu);
            on = m_push_enabled;
        }
        reply_json({{"Request", echo}, {"nEnable", on ? 1 : 0}});
    } else if (name == "PUSH_CFG" && op == "SetConfig") {
        {
            std::lock_guard<std::mutex> l(m_mu);
            // nEnable is read from the top level of the request. A missing field reads as 0 and
            // turns push off.
            m_push_enabled = int_of(req, "nEnable") != 0;
        }
        reply_ack();
    } else if (name == "CLOUD_STORAGE_ALARM" && op == "GetConfig") {
        json detect = json::array();
        {
            std::lock_guard<std::mutex> l(m_mu);
            for (int i = 0; i < chans; ++i) {
                // Needs m_cloud to hold at least chans entries.
                const auto& e = m_cloud[size_t(i)];
                detect.push_back({{"bMDCloud", e[0]}, {"bVLCloud", e[1]}, {"bVMCloud", e[2]}, {"bLACloud", e[3]}});
            }
        }
        reply_json({{"Request", echo}, {"nChannel", chans}, {"nSize", 0}, {"detect", detect}});
    } else if (name == "CLOUD_STORAGE_ALARM" && op == "SetConfig") {
        // Updates at most min(nChannel, channels) entries, and no more than detect holds. For
        // example, nChannel 8 on a 4-channel device with 3 detect entries updates entries 0 to 2.
        // Other entries keep their values, and the ack is sent even without detect.
        const int n = std::min(int_of(req, "nChannel"), chans);
        if (req.contains("detect") && req["detect"].is_array()) {
            const auto& d = req["detect"];
            std::lock_guard<std::mutex> l(m_mu);
            for (int i = 0; i < n && size_t(i) < d.size(); ++i)
                m_cloud[size_t(i)] = {int_of(d[size_t(i)], "bMDCloud"), int_of(d[size_t(i)], "bVLCloud"),
                                      int_of(d[size_t(i)], "bVMCloud"), int_of(d[size_t(i)], "bLACloud")};
        }
        reply_ack();
    } else {
        // Counted as a protocol error. The answer echoes only the name, with Result -1.
        protocol_error("unknown JSON request");
        reply_json({{"Response", {{"Name", name}, {"Result", -1}}}});
    }
}

} // namespace devsim
