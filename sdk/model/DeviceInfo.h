// DeviceInfo: the record of one configured device, shared by the stores, the screens and the SDK.
// Twenty-one text properties, stored as text (the stores' columns); the numbers among them are held
// as decimal text and read with kry::intValue, and the typed accessors below read and write them as
// numbers (the kind as a kry::DeviceKind).
//
// Two kinds of device share the record (kind): the maker's recorders, reached by their own
// protocol (ipaddr, domain, nPort, uuid), and standard cameras: those given by their RTSP stream
// (mainAddress, subAddress, transport) and ONVIF cameras, given by their address (ipaddr, nPort),
// whose stream addresses (channel 1's kept in mainAddress and subAddress) and abilities (caps) the
// SDK asks the camera for. Both keep their user and password in userName and passwd;
// a camera's addresses never hold credentials (the SDK adds them when it connects).
//
// Copying: the copy constructor and assignment copy every property (a plain value copy).
// copy() is the record's own copy rule: a fresh record with every property of the source except
// pushType, which stays "0". Use copy() wherever the record is "copied" in the device sense (the
// SDK keeps such a copy of the caller's record).
//
// The SDK shares one record between threads (a login writes nChnNum on the receiving thread while a
// screen may read it), so every property access takes the record's lock. Getters answer copies.
#pragma once

#include "sdk/model/DeviceKind.h"

#include <mutex>
#include <string>
#include <string_view>

namespace kry {

// Lenient number reading: leading blanks, an optional sign and decimal digits; 0 when the text
// does not start with a number. Values beyond the int range are clamped to INT_MAX / INT_MIN.
int intValue(std::string_view text);

// The stored values of the device kinds (DeviceInfo::kind), as numbers.
inline constexpr int kDeviceKindRecorder = storedValue(DeviceKind::Recorder);
inline constexpr int kDeviceKindCamera = storedValue(DeviceKind::Rtsp);
inline constexpr int kDeviceKindOnvif = storedValue(DeviceKind::Onvif);
// A camera's stream transports (DeviceInfo::transport).
// A camera's transport: TCP or UDP as the user forced it, or automatic: TCP first and UDP when the
// camera refuses TCP, kept as kTransportAutoUdp once UDP is what worked, so that the next opening
// goes straight to it (and back to TCP first should UDP be refused later). A program that predates
// the automatic values reads them as TCP.
inline constexpr int kTransportTcp = 0; // RTP interleaved in the RTSP connection
inline constexpr int kTransportUdp = 1;
inline constexpr int kTransportAuto = 2;    // automatic, TCP first
inline constexpr int kTransportAutoUdp = 3; // automatic, UDP first (it worked last)

} // namespace kry

class DeviceInfo {
public:
    DeviceInfo() = default;
    DeviceInfo(const DeviceInfo& other);
    DeviceInfo& operator=(const DeviceInfo& other);
    DeviceInfo(DeviceInfo&& other) noexcept;
    DeviceInfo& operator=(DeviceInfo&& other) noexcept;
    ~DeviceInfo() = default;

    // The copy rule: every property but pushType, which the copy holds as "0".
    DeviceInfo copy() const;

    std::string djLsh() const { return get(m_djLsh); }
    std::string isP2P() const { return get(m_isP2P); }
    std::string pushType() const { return get(m_pushType); }
    std::string devname() const { return get(m_devname); }
    std::string uuid() const { return get(m_uuid); }
    std::string ipaddr() const { return get(m_ipaddr); }
    std::string domain() const { return get(m_domain); }
    std::string userName() const { return get(m_userName); }
    std::string passwd() const { return get(m_passwd); }
    std::string nPort() const { return get(m_nPort); }
    std::string nChnNum() const { return get(m_nChnNum); }
    std::string online() const { return get(m_online); }
    std::string photoPath() const { return get(m_photoPath); }
    std::string remark() const { return get(m_remark); }
    // The kind as stored: the decimal text of its kry::DeviceKind value, "0" recorder, "1" standard
    // camera given by its stream, "2" ONVIF camera, and so on for each kind of the table.
    std::string kind() const { return get(m_kind); }
    // A camera's addresses, without credentials; sub may be empty. A stream camera's are rtsp:// or
    // rtsps:// (main and sub stream); another kind's are what its descriptor says (splitAddress).
    std::string mainAddress() const { return get(m_mainAddress); }
    std::string subAddress() const { return get(m_subAddress); }
    // "0" TCP (the default of a record), "1" UDP, "2" automatic (TCP first), "3" automatic with UDP
    // first (kry::kTransport...).
    std::string transport() const { return get(m_transport); }
    // What an ONVIF camera offers beyond its streams, as the SDK learned it when the camera was
    // added: comma-separated words ("ptz", "events", "search", "talk").
    std::string caps() const { return get(m_caps); }
    bool hasCap(std::string_view word) const;
    // An ONVIF camera: "1" when its device service is reached over HTTPS (its certificate checked),
    // "0" (the default) over plain HTTP.
    std::string https() const { return get(m_https); }
    // An ONVIF camera over HTTPS whose certificate can't be verified: the SHA-256 fingerprint of the
    // certificate the user chose to trust for it ("AB:CD:..."), which alone is then accepted; empty
    // when none was (the usual checks). Not a secret.
    std::string certificate() const { return get(m_certificate); }
    // A standard camera of either kind (stream or ONVIF).
    bool isCamera() const { return deviceKind() != kry::DeviceKind::Recorder; }
    bool isOnvif() const { return deviceKind() == kry::DeviceKind::Onvif; }

    // ---- The numbers as numbers ----
    // The kind; a stored value no kind has reads as a recorder.
    kry::DeviceKind deviceKind() const { return kry::kindOfStoredText(kind()); }
    void setDeviceKind(kry::DeviceKind k) { setKind(kry::storedText(k)); }
    // The row of the record in its store (djLsh); 0 before it is stored.
    int rowId() const { return kry::intValue(djLsh()); }
    // How a recorder is reached (isP2P): by its P2P UID, its IP address or its domain name.
    enum class Reach { Address = 0, P2P = 1, Domain = 2 };
    Reach reach() const;
    void setReach(Reach r) { setIsP2P(std::to_string(static_cast<int>(r))); }
    int port() const { return kry::intValue(nPort()); }
    void setPort(int p) { setNPort(std::to_string(p)); }
    int channelCount() const { return kry::intValue(nChnNum()); }
    void setChannelCount(int n) { setNChnNum(std::to_string(n)); }
    bool isOnline() const { return kry::intValue(online()) != 0; }
    void setIsOnline(bool on) { setOnline(on ? "1" : "0"); }
    // kry::kTransportTcp ... kry::kTransportAutoUdp.
    int transportValue() const { return kry::intValue(transport()); }
    void setTransportValue(int t) { setTransport(std::to_string(t)); }
    bool usesHttps() const { return kry::intValue(https()) == 1; }
    void setUsesHttps(bool on) { setHttps(on ? "1" : "0"); }

    void setDjLsh(std::string v) { set(m_djLsh, std::move(v)); }
    void setIsP2P(std::string v) { set(m_isP2P, std::move(v)); }
    void setPushType(std::string v) { set(m_pushType, std::move(v)); }
    void setDevname(std::string v) { set(m_devname, std::move(v)); }
    void setUuid(std::string v) { set(m_uuid, std::move(v)); }
    void setIpaddr(std::string v) { set(m_ipaddr, std::move(v)); }
    void setDomain(std::string v) { set(m_domain, std::move(v)); }
    void setUserName(std::string v) { set(m_userName, std::move(v)); }
    void setPasswd(std::string v) { set(m_passwd, std::move(v)); }
    void setNPort(std::string v) { set(m_nPort, std::move(v)); }
    void setNChnNum(std::string v) { set(m_nChnNum, std::move(v)); }
    void setOnline(std::string v) { set(m_online, std::move(v)); }
    void setPhotoPath(std::string v) { set(m_photoPath, std::move(v)); }
    void setRemark(std::string v) { set(m_remark, std::move(v)); }
    void setKind(std::string v) { set(m_kind, std::move(v)); }
    void setMainAddress(std::string v) { set(m_mainAddress, std::move(v)); }
    void setSubAddress(std::string v) { set(m_subAddress, std::move(v)); }
    void setTransport(std::string v) { set(m_transport, std::move(v)); }
    void setCaps(std::string v) { set(m_caps, std::move(v)); }
    void setHttps(std::string v) { set(m_https, std::move(v)); }
    void setCertificate(std::string v) { set(m_certificate, std::move(v)); }

private:
    std::string get(const std::string& field) const {
        std::lock_guard<std::mutex> lock(m_lock);
        return field;
    }
    void set(std::string& field, std::string v) {
        std::lock_guard<std::mutex> lock(m_lock);
        field = std::move(v);
    }
    // Copies (or moves) every property under both records' locks.
    void assignFrom(const DeviceInfo& other, bool withPushType);
    void moveFrom(DeviceInfo& other);

    mutable std::mutex m_lock;
    std::string m_djLsh = "0";
    std::string m_isP2P = "0";
    std::string m_pushType = "0";
    std::string m_devname;
    std::string m_uuid;
    std::string m_ipaddr;
    std::string m_domain;
    std::string m_userName;
    std::string m_passwd;
    std::string m_nPort = "0";
    std::string m_nChnNum = "0";
    std::string m_online = "0";
    std::string m_photoPath;
    std::string m_remark;
    std::string m_kind = "0";
    std::string m_mainAddress;
    std::string m_subAddress;
    std::string m_transport = "0";
    std::string m_caps;
    std::string m_https = "0";
    std::string m_certificate;
};
