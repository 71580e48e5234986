/*
 * Reads and writes one event item under the record's lock and turns its typed attributes into the
 * values the screens show. Every accessor copies out of the map through attribute(), so no caller
 * keeps a reference into the guarded item. Each typed getter falls back to a default when the
 * attribute is missing, is of another type or cannot be read.
 */
#include "cloud/AlarmEventRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>

aws::Item AlarmEventRecord::item() const {
    std::lock_guard lock(m_mutex);
    return m_item;
}

// Returns a copy, so the value stays valid after the lock is released, even if setAttribute then
// replaces it.
std::optional<aws::AttributeValue> AlarmEventRecord::attribute(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_item.find(name);
    if (it == m_item.end()) return std::nullopt;
    return it->second;
}

void AlarmEventRecord::setAttribute(const std::string& name, aws::AttributeValue value) {
    std::lock_guard lock(m_mutex);
    m_item[name] = std::move(value);
}

std::string AlarmEventRecord::text(const char* name, const std::string& fallback) const {
    auto v = attribute(name);
    return v && v->isS() ? v->text() : fallback;
}

// The whole text must be a whole number. "12" reads 12, but "12.5" stops at the dot. A text beyond
// int64_t fails as out of range. Both failures give the fallback.
int64_t AlarmEventRecord::number(const char* name, int64_t fallback) const {
    auto v = attribute(name);
    if (!v || !v->isN()) return fallback;
    const std::string& t = v->text();
    int64_t out = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || end != t.data() + t.size()) return fallback;
    return out;
}

// Numbers beyond an int saturate: 5000000000 reads as 2147483647.
static int clampInt(int64_t v) {
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

std::string AlarmEventRecord::alarmtime() const { return text("alarmtime"); }
std::string AlarmEventRecord::devicesn() const { return text("devicesn"); }
int AlarmEventRecord::alarmtype() const { return clampInt(number("alarmtype", 0)); }
int AlarmEventRecord::channel() const {
    // A channel no int holds is no channel of a device: clamped, it would name another one.
    const int64_t channel = number("channel", -1);
    return channel < INT32_MIN || channel > INT32_MAX ? -1 : int(channel);
}
std::string AlarmEventRecord::mediakey() const { return text("mediakey"); }
std::string AlarmEventRecord::mediaext() const { return text("mediaext", ".jpg"); }
// A negative count reads as 0 before clamping.
int AlarmEventRecord::medianum() const { return clampInt(std::max<int64_t>(number("medianum", 0), 0)); }
std::string AlarmEventRecord::alarmdata() const { return text("alarmdata"); }

// Only the exact text "1" counts, so "1.0" or "01" read as unread.
bool AlarmEventRecord::isRead() const {
    auto v = attribute("status");
    return v && v->isN() && v->text() == "1";
}

std::optional<AlarmEventRecord::AlarmData> AlarmEventRecord::parsedAlarmData() const {
    const std::string t = alarmdata();
    // Texts over 64 KiB are refused before parsing. Parsing without exceptions yields a discarded
    // value, which fails the object test.
    if (t.empty() || t.size() > 64 * 1024) return std::nullopt;
    auto json = nlohmann::json::parse(t, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto data = json.find("data");
    if (data == json.end() || !data->is_object()) return std::nullopt;
    AlarmData out;
    // A member that is missing or not an integer keeps its default 0. The mask is kept whole,
    // while the disk number is clamped to an int.
    if (auto m = data->find("channelMask"); m != data->end() && m->is_number_integer()) out.channelMask = m->get<int64_t>();
    if (auto d = data->find("diskNo"); d != data->end() && d->is_number_integer()) out.diskNo = clampInt(d->get<int64_t>());
    return out;
}

std::optional<aws::Item> AlarmEventRecord::tableKey() const {
    auto sn = attribute("devicesn");
    auto time = attribute("alarmtime");
    if (!sn || !time || !sn->isS() || !time->isS()) return std::nullopt;
    return aws::Item{{"alarmtime", *time}, {"devicesn", *sn}};
}
