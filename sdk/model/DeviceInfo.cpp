/*
 * Implements the record's lenient number reading and the rules for copying, moving and reading
 * derived values. Copy and move both go through assignFrom or moveFrom, which hold both records'
 * mutexes at once, so a record being read on another thread is never copied half-written. copy()
 * builds a default record and copies every property but pushType into it. hasCap and reach work on
 * text taken through the locked getters.
 */
#include "sdk/model/DeviceInfo.h"

#include <climits>
#include <cstdint>

namespace kry {

// Reads as far as the digits go, so " -42x" gives -42, "abc" or empty text gives 0, "99999999999"
// gives INT_MAX and "-99999999999" gives INT_MIN.
int intValue(std::string_view text) {
    size_t i = 0;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size() && blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the int64 from overflowing on long digit runs, and the
        // extra one lets "-2147483648" come out as INT_MIN exactly.
        if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1; // saturate, keep reading
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

} // namespace kry

DeviceInfo::DeviceInfo(const DeviceInfo& other) {
    assignFrom(other, true);
}

DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) {
    // std::scoped_lock on the same mutex twice would lock it twice, so self-assignment must skip
    // assignFrom.
    if (this != &other) assignFrom(other, true);
    return *this;
}

DeviceInfo::DeviceInfo(DeviceInfo&& other) noexcept {
    moveFrom(other);
}

DeviceInfo& DeviceInfo::operator=(DeviceInfo&& other) noexcept {
    // Same reason as the copy assignment: a self-move would lock the one mutex twice.
    if (this != &other) moveFrom(other);
    return *this;
}

DeviceInfo DeviceInfo::copy() const {
    DeviceInfo c; // defaults: pushType "0"
    // Passing false leaves pushType at the default the fresh record was built with.
    c.assignFrom(*this, false);
    return c;
}

void DeviceInfo::assignFrom(const DeviceInfo& other, bool withPushType) {
    // Locks both mutexes together with deadlock avoidance, so two threads copying the same pair of
    // records in opposite directions cannot block each other.
    std::scoped_lock lock(m_lock, other.m_lock);
    m_djLsh = other.m_djLsh;
    m_isP2P = other.m_isP2P;
    if (withPushType) m_pushType = other.m_pushType;
    m_devname = other.m_devname;
    m_uuid = other.m_uuid;
    m_ipaddr = other.m_ipaddr;
    m_domain = other.m_domain;
    m_userName = other.m_userName;
    m_passwd = other.m_passwd;
    m_nPort = other.m_nPort;
    m_nChnNum = other.m_nChnNum;
    m_online = other.m_online;
    m_photoPath = other.m_photoPath;
    m_remark = other.m_remark;
    m_kind = other.m_kind;
    m_mainAddress = other.m_mainAddress;
    m_subAddress = other.m_subAddress;
    m_transport = other.m_transport;
    m_caps = other.m_caps;
    m_https = other.m_https;
    m_certificate = other.m_certificate;
}

void DeviceInfo::moveFrom(DeviceInfo& other) {
    std::scoped_lock lock(m_lock, other.m_lock);
    m_djLsh = std::move(other.m_djLsh);
    m_isP2P = std::move(other.m_isP2P);
    m_pushType = std::move(other.m_pushType);
    m_devname = std::move(other.m_devname);
    m_uuid = std::move(other.m_uuid);
    m_ipaddr = std::move(other.m_ipaddr);
    m_domain = std::move(other.m_domain);
    m_userName = std::move(other.m_userName);
    m_passwd = std::move(other.m_passwd);
    m_nPort = std::move(other.m_nPort);
    m_nChnNum = std::move(other.m_nChnNum);
    m_online = std::move(other.m_online);
    m_photoPath = std::move(other.m_photoPath);
    m_remark = std::move(other.m_remark);
    m_kind = std::move(other.m_kind);
    m_mainAddress = std::move(other.m_mainAddress);
    m_subAddress = std::move(other.m_subAddress);
    m_transport = std::move(other.m_transport);
    m_caps = std::move(other.m_caps);
    m_https = std::move(other.m_https);
    m_certificate = std::move(other.m_certificate);
}

// Splits one snapshot of caps at commas and compares whole items: with "ptz,events", "events"
// matches but "event" does not. The loop runs while at <= size, so an empty word matches when caps
// is empty or ends in a comma.
bool DeviceInfo::hasCap(std::string_view word) const {
    const std::string all = caps();
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        if (std::string_view(all).substr(at, end - at) == word) return true;
        at = end + 1;
    }
    return false;
}

DeviceInfo::Reach DeviceInfo::reach() const {
    // Any value other than 1 or 2, including text that is not a number, reads as Address.
    switch (kry::intValue(isP2P())) {
    case 1: return Reach::P2P;
    case 2: return Reach::Domain;
    default: return Reach::Address;
    }
}
