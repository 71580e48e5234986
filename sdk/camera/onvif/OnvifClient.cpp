/*
 * Speaks ONVIF SOAP to one camera through an HttpClient. Each operation builds a body and passes
 * it to call(). call() adds a WS-Security username token stamped on the camera's clock, posts it,
 * turns HTTP refusals and SOAP faults into ErrorCodes and hands back the parsed envelope for the
 * operation to read. connect() has to run first: it measures the clock offset, fills the service
 * addresses (kept in m_services under m_mutex and read back through service()), may move
 * everything to HTTPS, and reads the device information. Times the camera sends are shifted onto
 * our clock by that offset, and times we send are shifted onto the camera's clock when
 * compensateClock is set.
 */
#include "OnvifClient.h"

#include "WsSecurity.h"

#include "sdk/base/Log.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace onvif {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const char* errorName(ErrorCode code) {
    switch (code) {
    case ErrorCode::Ok: return "ok";
    case ErrorCode::Unreachable: return "unreachable";
    case ErrorCode::NotAuthorized: return "not authorized";
    case ErrorCode::ClockOffset: return "clock offset too large";
    case ErrorCode::NotOnvif: return "not an ONVIF device";
    case ErrorCode::NoVideoProfile: return "no H.264 or H.265 profile";
    case ErrorCode::NotSupported: return "not supported";
    case ErrorCode::Fault: return "fault";
    case ErrorCode::BadAnswer: return "bad answer";
    case ErrorCode::TooLarge: return "answer too large";
    case ErrorCode::TlsFailure: return "certificate refused";
    case ErrorCode::Cancelled: return "cancelled";
    }
    // Reached only for a value the switch doesn't name, such as an integer cast to ErrorCode.
    return "?";
}

namespace {

// Compared exactly against each Namespace a GetServices answer lists, and joined with operation
// names by action() to form SOAP actions.
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kMedia = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* kMedia2 = "http://www.onvif.org/ver20/media/wsdl";
constexpr const char* kPtz = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* kEvents = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* kSearch = "http://www.onvif.org/ver10/search/wsdl";
constexpr const char* kReplay = "http://www.onvif.org/ver10/replay/wsdl";
constexpr const char* kRecording = "http://www.onvif.org/ver10/recording/wsdl";
constexpr const char* kDeviceIo = "http://www.onvif.org/ver10/deviceIO/wsdl";
constexpr const char* kPullPoint = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription";
constexpr const char* kSubscriptionManager = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager";

// The operations a camera answers before it knows who asks.
bool preAuth(const std::string& action) {
    // call() sends no WS-Security header for this operation, because readClock uses it to learn
    // the offset that the header's timestamp needs.
    return action.ends_with("/GetSystemDateAndTime");
}

std::string action(const char* ns, const char* op) {
    return std::string(ns) + "/" + op;
}

// Takes the text by value and upper-cases it, so "h264", "H264" and "hevc" are all recognised; any
// encoding not listed here becomes Unknown.
VideoCodec codecOf(std::string enc) {
    std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (enc == "H264") return VideoCodec::H264;
    if (enc == "H265" || enc == "HEVC") return VideoCodec::H265;
    if (enc == "JPEG") return VideoCodec::Jpeg;
    if (enc == "MPEG4" || enc == "MP4V-ES") return VideoCodec::Mpeg4;
    return VideoCodec::Unknown;
}

// Multiplied in 64 bits because widths and heights are clamped to 65535 each, and 65535 × 65535
// (about 4.29e9) does not fit in a 32-bit int.
int64_t area(const Profile& p) {
    return int64_t(p.resolution.width) * p.resolution.height;
}

// A tt:DateTime (Date{Year, Month, Day}, Time{Hour, Minute, Second}) as UTC; nothing when a field
// is missing or out of range, or the moment is one the clock can't hold (`beyondClock` then set).
std::optional<Clock::time_point> dateTimeOf(xml::Reader& r, pugi::xml_node dt, bool& beyondClock) {
    // Both Date and Time have to be present; a tt:DateTime carrying only one of them gives
    // nothing.
    pugi::xml_node d = xml::child(dt, "Date"), t = xml::child(dt, "Time");
    if (!d || !t) return std::nullopt;
    auto n = [&](pugi::xml_node p, const char* name) { return r.number(r.childText(p, name)); };
    auto Y = n(d, "Year"), M = n(d, "Month"), D = n(d, "Day"), h = n(t, "Hour"), m = n(t, "Minute"), s = n(t, "Second");
    if (!Y || !M || !D || !h || !m || !s) return std::nullopt;
    // Seconds may reach 60 (a leap second) and are floored at 197, so a fractional 59.7 becomes
    // 59.
    if (*Y < 1970 || *Y > 9999 || *M < 1 || *M > 12 || *D < 1 || *D > 31 || *h < 0 || *h > 23 || *m < 0 || *m > 59 ||
        *s < 0 || *s > 60)
        return std::nullopt;
    // A null result from utcTime means the fields were valid but the moment can't be represented.
    // beyondClock records that, so readClock can tell it apart from a missing field and does not
    // fall back to LocalDateTime.
    auto when = xml::utcTime(int64_t(*Y), int64_t(*M), int64_t(*D), int64_t(*h), int64_t(*m), std::floor(*s));
    if (!when) beyondClock = true;
    return when;
}

// tokenBody("trt", "GetSnapshotUri", "p1") gives
// "<trt:GetSnapshotUri><trt:ProfileToken>p1</trt:ProfileToken></trt:GetSnapshotUri>". `more` goes
// in after the token without escaping, so callers escape whatever text they put into it.
std::string tokenBody(const char* prefix, const char* op, const std::string& profileToken, const std::string& more = "") {
    return std::string("<") + prefix + ":" + op + "><" + prefix + ":ProfileToken>" + xml::escape(profileToken) + "</" +
           prefix + ":ProfileToken>" + more + "</" + prefix + ":" + op + ">";
}

// The StreamSetup used by both GetStreamUri and GetReplayUri: unicast RTP carried over RTSP.
const char* kRtspSetup =
    "<tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>";

}  // namespace

// The user and password are stripped from the address before the origin and host are taken from
// it. m_origin reads m_deviceUrl and the HttpOptions lambda reads m_options and m_credentials.
// Members are initialised in declaration order, not in the order of this list, so those members
// must be declared in that order.
OnvifClient::OnvifClient(std::string deviceUrl, Credentials credentials, ClientOptions options)
    : m_deviceUrl(withoutUserInfo(deviceUrl)), m_origin(originOf(m_deviceUrl)), m_host(hostOf(m_origin)),
      m_credentials(std::move(credentials)),
      m_options(std::move(options)), m_http([&] {
          // The credentials are copied into the HTTP options so that HttpClient can answer a
          // digest challenge without help from this class.
          HttpOptions h = m_options.http;
          h.user = m_credentials.user;
          h.password = m_credentials.password;
          return h;
      }()) {
    // The device service is known before GetServices runs, so the first calls in connect() have an
    // address to go to.
    m_services.device = m_deviceUrl;
}

OnvifClient::~OnvifClient() {
    // Overwrites the password's characters in place before the string's storage is released.
    std::fill(m_credentials.password.begin(), m_credentials.password.end(), '\0');
}

std::optional<Clock::time_point> OnvifClient::cameraTime(Clock::time_point ours) const {
    // With compensateClock off, our own time goes out unchanged. Otherwise an offset of +5 s turns
    // 12:00:00 ours into 12:00:05 on the camera. Empty when the shifted moment doesn't fit the
    // clock.
    return m_options.compensateClock ? xml::shifted(ours, clockOffset()) : ours;
}

std::optional<Clock::time_point> OnvifClient::ourTime(Clock::time_point camera) const {
    // Always shifts, whether or not compensateClock is set: every time read from an answer is put
    // back onto our clock.
    return xml::shifted(camera, -clockOffset());
}

std::optional<Clock::time_point> OnvifClient::ourTimeOf(xml::Reader& r, std::string_view text) const {
    // Empty or unreadable text gives nothing. A time that parses but cannot be shifted marks the
    // reader failed, quoting at most the first 40 characters of the text.
    const auto camera = r.dateTime(text);
    if (!camera) return std::nullopt;
    const auto ours = ourTime(*camera);
    if (!ours) r.fail("a time this clock can't hold on ours (" + std::string(text.substr(0, 40)) + ")");
    return ours;
}

// A host counts as the camera's when it matches the host of the configured address or the address
// the last request actually reached. This way an answer that names the camera's IP address is
// recognised even when the user gave a name, and the reverse. An empty host never counts.
bool OnvifClient::ownsHost(const std::string& host) const {
    if (host.empty()) return false;
    if (sameHost(host, m_host)) return true;
    const std::string reached = m_http.peerAddress();
    return !reached.empty() && sameHost(host, reached);
}

Services OnvifClient::services() const {
    // Returns a copy taken under the lock, since connect() and useOrigin() may rewrite m_services.
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_services;
}

// Called with a member pointer, for example service(&Services::ptz), to get one address under the
// lock. An empty string means the camera offered no such service.
std::string OnvifClient::service(std::string Services::*which) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_services.*which;
}

Error OnvifClient::mapFault(const xml::FaultInfo& f) const {
    // When credentials are refused while the clock is known to be off by more than the tolerance
    // and no compensation is applied, the offset is reported as the cause. For example, with a 300
    // s offset and a 5 s tolerance this returns ClockOffset rather than NotAuthorized.
    if (f.has("NotAuthorized") || f.has("FailedAuthentication") || f.has("InvalidSecurity")) {
        const auto off = std::chrono::duration_cast<std::chrono::seconds>(clockOffset());
        if (std::chrono::abs(off) > m_options.clockTolerance && !m_options.compensateClock)
            return {ErrorCode::ClockOffset, "refused with the camera's clock " + std::to_string(off.count()) + " s off"};
        return {ErrorCode::NotAuthorized, f.describe()};
    }
    // Any of these fault subcodes means the camera lacks the feature, not that the request failed.
    if (f.has("ActionNotSupported") || f.has("NotSupported") || f.has("NoPTZProfile") || f.has("NoSuchService"))
        return {ErrorCode::NotSupported, f.describe()};
    return {ErrorCode::Fault, f.describe()};
}

Error OnvifClient::call(const Call& c, xml::Answer& answer) {
    // Returns before anything is sent, so an operation on a service the camera never listed fails
    // the same way whether or not the camera is reachable.
    if (c.service.empty()) return {ErrorCode::NotSupported, "the camera offers no such service"};
    std::string header;
    // The username token is added only for authenticated calls that are not preAuth, and only when
    // a user is set. Its Created time is on the camera's clock, so the camera's freshness check
    // sees a current timestamp.
    if (c.authenticate && !preAuth(c.action) && !m_credentials.user.empty()) {
        const auto created = cameraTime(Clock::now());
        if (!created) return {ErrorCode::BadAnswer, "the camera's clock is beyond what this clock holds"};
        header = wsse::usernameToken(m_credentials.user, m_credentials.password, *created, wsse::newNonce());
    }
    // The extra header, such as the WS-Addressing header of a subscription call, goes after the
    // security header inside the same SOAP Header.
    header += c.extraHeader;
    const std::string body = xml::envelope(header, c.body);
    HttpAnswer http;
    // The operation name used in log lines is the text after the last '/'. An action with no '/'
    // gives rfind npos, and npos + 1 wraps to 0, so the whole action is used.
    const auto op = c.action.substr(c.action.rfind('/') + 1);
    // Transport failures come back from HttpClient already typed (Unreachable, TlsFailure,
    // Cancelled, TooLarge) and are returned as they are.
    if (auto e = m_http.post(c.service, c.action, body, m_options.limits.maxAnswerBytes, http, c.timeout)) {
        kryLog(LogTag::Sdk, "onvif: %s to %s: %s", op.c_str(), c.service.c_str(), e.message.c_str());
        return e;
    }
    // An HTTP-level refusal is handled before the body is parsed, because such answers often carry
    // no SOAP envelope at all.
    if (http.status == 401 || http.status == 403) {
        const auto off = std::chrono::duration_cast<std::chrono::seconds>(clockOffset());
        kryLog(LogTag::Sdk, "onvif: %s to %s: HTTP %ld", op.c_str(), c.service.c_str(), http.status);
        if (std::chrono::abs(off) > m_options.clockTolerance && !m_options.compensateClock)
            return {ErrorCode::ClockOffset, "refused with the camera's clock " + std::to_string(off.count()) + " s off"};
        return {ErrorCode::NotAuthorized, "HTTP " + std::to_string(http.status)};
    }
    // The envelope is parsed before the status is checked, so a 400 or 500 that carries a SOAP
    // fault is classified by the fault's subcodes.
    if (auto e = xml::parseEnvelope(http.body, m_options.limits, answer)) {
        kryLog(LogTag::Sdk, "onvif: %s to %s: HTTP %ld, %s", op.c_str(), c.service.c_str(), http.status, e.message.c_str());
        if (e.code == ErrorCode::NotOnvif) e.message = "HTTP " + std::to_string(http.status) + ": " + e.message;
        return e;
    }
    if (answer.fault) {
        auto e = mapFault(*answer.fault);
        kryLog(LogTag::Sdk, "onvif: %s to %s: %s", op.c_str(), c.service.c_str(), e.message.c_str());
        return e;
    }
    // Reached only with a valid envelope that holds no fault: any status other than 200 is then
    // not ONVIF behaviour.
    if (http.status != 200) return {ErrorCode::NotOnvif, "HTTP " + std::to_string(http.status) + " without a SOAP fault"};
    return {};
}

// ---------------------------------------------------------------------------------------------
// Device

Result<std::chrono::milliseconds> OnvifClient::readClock() {
    using R = Result<std::chrono::milliseconds>;
    xml::Answer a;
    const auto sent = Clock::now();
    // The fifth field, false, sends the request without authentication. The times taken just
    // before and just after the call bracket the camera's answer.
    if (auto e = call({m_deviceUrl, action(kDevice, "GetSystemDateAndTime"), "<tds:GetSystemDateAndTime/>", "", false}, a))
        return R::fail(e);
    const auto received = Clock::now();
    xml::Reader r(m_options.limits);
    pugi::xml_node sdt = xml::path(a.body, {"GetSystemDateAndTimeResponse", "SystemDateAndTime"});
    if (!sdt) return R::fail(ErrorCode::BadAnswer, "GetSystemDateAndTime answered no time");
    // UTC when given; otherwise the local time, taken as UTC (the best one can do without a zone).
    bool beyondClock = false;
    // Without a readable UTCDateTime, LocalDateTime is tried, unless UTC was valid but beyond the
    // clock, in which case that failure stands.
    auto t = dateTimeOf(r, xml::child(sdt, "UTCDateTime"), beyondClock);
    if (!t && !beyondClock) t = dateTimeOf(r, xml::child(sdt, "LocalDateTime"), beyondClock);
    // Recorded before the failure checks, so a failed read also clears or sets the flag. On any
    // failure return below, m_offsetMs keeps its earlier value.
    m_clockBeyond = beyondClock;
    if (beyondClock) return R::fail(ErrorCode::BadAnswer, "GetSystemDateAndTime answered a time this clock can't hold");
    if (!t || r.failed()) return R::fail(ErrorCode::BadAnswer, "GetSystemDateAndTime answered no readable time");
    // The camera writes whole seconds, its time lying within the second after the one written: the
    // offset is taken to the nearest whole second, so a camera on the same time as ours (the usual
    // case) has none, and its recordings' times stay as they are. Counted in milliseconds, where
    // any two moments of the clock are far apart from the ends of 64 bits.
    auto msOf = [](Clock::time_point p) { return std::chrono::floor<std::chrono::milliseconds>(p).time_since_epoch().count(); };
    // The midpoint of the round trip stands for the moment the camera read its clock. Sent at 4000
    // ms and received at 4400 ms gives a midpoint of 4200.
    const int64_t mid = msOf(sent) + (msOf(received) - msOf(sent)) / 2;
    // The 500 moves the camera's whole-second reading to the middle of its second. With the camera
    // at 10000 ms and the midpoint at 4200: raw = 10000 + 500 − 4200 = 6300.
    const int64_t raw = msOf(*t) + 500 - mid;
    // Rounds half away from zero to whole seconds, relying on integer division truncating toward
    // zero. 6300 gives 6800 / 1000 × 1000 = 6000, and −6300 gives −6000. A camera on our time (t =
    // 5000, mid = 4200) gives raw 1300 and rounds to 1000, which the next step turns into 0.
    const int64_t rounded = (raw >= 0 ? raw + 500 : raw - 500) / 1000 * 1000;
    // A second either way is all that whole seconds and a slow round trip can tell apart from none:
    // taken as none, so a camera on our time never has its recordings moved by a second.
    const auto offset = std::chrono::milliseconds(rounded >= -1000 && rounded <= 1000 ? 0 : rounded);
    // Stored for clockOffset-based conversions, and also returned to the caller.
    m_offsetMs = offset.count();
    return R{offset, {}};
}

Status OnvifClient::setClock(Clock::time_point utc) {
    // Sub-second parts are dropped, and gmtime_r breaks the moment into UTC fields. tm_year counts
    // from 1900 and tm_mon from 0, which is why 1900 and 1 are added below.
    const time_t secs = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(utc));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const std::string body =
        "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false</tds:DaylightSavings>"
        "<tds:UTCDateTime><tt:Time><tt:Hour>" +
        std::to_string(tm.tm_hour) + "</tt:Hour><tt:Minute>" + std::to_string(tm.tm_min) + "</tt:Minute><tt:Second>" +
        std::to_string(tm.tm_sec) + "</tt:Second></tt:Time><tt:Date><tt:Year>" + std::to_string(tm.tm_year + 1900) +
        "</tt:Year><tt:Month>" + std::to_string(tm.tm_mon + 1) + "</tt:Month><tt:Day>" + std::to_string(tm.tm_mday) +
        "</tt:Day></tt:Date></tds:UTCDateTime></tds:SetSystemDateAndTime>";
    xml::Answer a;
    // The time is set as Manual, with daylight saving off, in UTC.
    if (auto e = call({m_deviceUrl, action(kDevice, "SetSystemDateAndTime"), body}, a)) return e;
    // The clock is read again so that the stored offset matches the camera's new time. Only that
    // read's error is returned.
    auto r = readClock();
    return r.error;
}

Result<DeviceInformation> OnvifClient::deviceInformation() {
    return ask<DeviceInformation>(
        {m_deviceUrl, action(kDevice, "GetDeviceInformation"), "<tds:GetDeviceInformation/>"},
        [](pugi::xml_node body, xml::Reader& r, DeviceInformation& d) -> Error {
            pugi::xml_node n = xml::child(body, "GetDeviceInformationResponse");
            if (!n) return {ErrorCode::BadAnswer, "GetDeviceInformation answered something else"};
            // Positional initialisation: the order has to match DeviceInformation's field order.
            // connect() later logs manufacturer, model and firmware from it.
            d = {r.childText(n, "Manufacturer"), r.childText(n, "Model"), r.childText(n, "FirmwareVersion"),
                 r.childText(n, "SerialNumber"), r.childText(n, "HardwareId")};
            return {};
        });
}

Result<std::vector<std::string>> OnvifClient::scopes() {
    return ask<std::vector<std::string>>(
        {m_deviceUrl, action(kDevice, "GetScopes"), "<tds:GetScopes/>"},
        [this](pugi::xml_node body, xml::Reader& r, std::vector<std::string>& out) -> Error {
            size_t n = 0;
            // A missing response element yields a null node, and pugixml's children() of a null
            // node is empty, so such an answer gives an empty list rather than an error.
            for (pugi::xml_node s : xml::child(body, "GetScopesResponse").children()) {
                // Only Scopes elements that r.count accepts are read; elements past maxServices
                // are skipped.
                if (xml::localName(s) != "Scopes" || !r.count(n, m_options.limits.maxServices, "scopes")) continue;
                out.push_back(r.uri(xml::child(s, "ScopeItem")));
            }
            return {};
        });
}

Error OnvifClient::readServices() {
    xml::Answer a;
    // Capabilities are left out to keep the answer small, since only the addresses are used.
    if (auto e = call({m_deviceUrl, action(kDevice, "GetServices"),
                       "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"},
                      a))
        return e;
    pugi::xml_node resp = xml::child(a.body, "GetServicesResponse");
    if (!resp) return {ErrorCode::BadAnswer, "GetServices answered something else"};
    xml::Reader r(m_options.limits);
    Services s;
    s.device = m_deviceUrl;
    size_t n = 0;
    for (pugi::xml_node svc : resp.children()) {
        if (xml::localName(svc) != "Service" || !r.count(n, m_options.limits.maxServices, "services")) continue;
        const std::string ns = r.childText(svc, "Namespace");
        const std::string given = r.uri(xml::child(svc, "XAddr"));
        // Every address the camera gives is re-pointed to the origin we reached it on, keeping
        // only its path and query. This keeps requests on the host the client already talks to,
        // even when the camera reports another IP address or port.
        const std::string addr = withOrigin(given, m_origin);
        // The device entry is not stored (s.device stays m_deviceUrl); it is only checked for an
        // HTTPS offer. Namespaces not listed here are ignored, and for a repeated namespace the
        // last entry wins.
        if (ns == kDevice) m_offeredOrigin = httpsOriginOffered(given);
        else if (ns == kMedia) s.media = addr;
        else if (ns == kMedia2) s.media2 = addr;
        else if (ns == kPtz) s.ptz = addr;
        else if (ns == kEvents) s.events = addr;
        else if (ns == kSearch) s.search = addr;
        else if (ns == kReplay) s.replay = addr;
        else if (ns == kRecording) s.recording = addr;
        else if (ns == kDeviceIo) s.deviceIo = addr;
    }
    // m_services is replaced as a whole, and only when the whole answer read cleanly.
    if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
    std::lock_guard<std::mutex> lk(m_mutex);
    m_services = s;
    return {};
}

// Fallback for cameras without GetServices. It reads the same addresses from the older capability
// tree. Media2 has no entry there, so it stays empty.
Error OnvifClient::readCapabilities() {
    xml::Answer a;
    if (auto e = call({m_deviceUrl, action(kDevice, "GetCapabilities"),
                       "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
                      a))
        return e;
    pugi::xml_node caps = xml::path(a.body, {"GetCapabilitiesResponse", "Capabilities"});
    if (!caps) return {ErrorCode::BadAnswer, "GetCapabilities answered something else"};
    xml::Reader r(m_options.limits);
    auto addr = [&](std::initializer_list<std::string_view> p) {
        // A missing section or XAddr gives an empty address, which service() callers treat as "not
        // offered".
        pugi::xml_node x = xml::child(xml::path(caps, p), "XAddr");
        return x ? withOrigin(r.uri(x), m_origin) : std::string();
    };
    m_offeredOrigin = httpsOriginOffered(r.uri(xml::child(xml::child(caps, "Device"), "XAddr")));
    Services s;
    s.device = m_deviceUrl;
    s.media = addr({"Media"});
    s.ptz = addr({"PTZ"});
    s.events = addr({"Events"});
    s.search = addr({"Extension", "Search"});
    s.replay = addr({"Extension", "Replay"});
    s.recording = addr({"Extension", "Recording"});
    s.deviceIo = addr({"Extension", "DeviceIO"});
    if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
    std::lock_guard<std::mutex> lk(m_mutex);
    m_services = s;
    return {};
}

std::string OnvifClient::httpsOriginOffered(const std::string& cameraDeviceAddr) const {
    // An HTTPS offer counts only when we reached the camera over plain HTTP and its own device
    // address is https.
    if (m_origin.rfind("http://", 0) != 0 || cameraDeviceAddr.rfind("https://", 0) != 0) return "";
    // Our host (a camera's answer never sends the client elsewhere), the camera's HTTPS port.
    auto split = [](const std::string& origin, std::string& host, std::string& port) {
        const std::string auth = origin.substr(origin.find("://") + 3);
        const auto colon = auth.rfind(':');
        // A ':' counts as the port separator only when no ']' follows it. "[::1]" therefore has no
        // port, while "[fe80::1]:8443" splits into "[fe80::1]" and "8443".
        const bool hasPort = colon != std::string::npos && auth.find(']', colon) == std::string::npos;
        host = hasPort ? auth.substr(0, colon) : auth;
        port = hasPort ? auth.substr(colon + 1) : "";
    };
    std::string ourHost, ourPort, theirHost, theirPort;
    split(m_origin, ourHost, ourPort);
    const std::string theirs = originOf(cameraDeviceAddr);
    if (theirs.empty()) return "";
    split(theirs, theirHost, theirPort);
    // An https address without a port means the default port, 443.
    if (theirPort.empty()) theirPort = "443";
    // The port must be all digits and at most five characters long, which keeps std::stoi within
    // int range. Anything else becomes 0 and is refused along with ports above 65535.
    const auto p = theirPort.find_first_not_of("0123456789") == std::string::npos && theirPort.size() <= 5
                       ? std::stoi(theirPort)
                       : 0;
    if (p <= 0 || p > 65535 || ourHost.empty()) return "";
    return "https://" + ourHost + ":" + std::to_string(p);
}

void OnvifClient::useOrigin(const std::string& origin) {
    kryLog(LogTag::Sdk, "onvif: %s gives its services over HTTPS: %s", m_deviceUrl.c_str(), origin.c_str());
    // m_origin and m_deviceUrl are rewritten outside m_mutex; only m_services is changed under the
    // lock. m_host stays as it was, because the host itself does not change.
    m_origin = origin;
    m_deviceUrl = withOrigin(m_deviceUrl, origin);
    std::lock_guard<std::mutex> lk(m_mutex);
    // Each known service address keeps its path and moves to the new scheme and port; services the
    // camera didn't offer stay empty.
    for (std::string* a : {&m_services.device, &m_services.media, &m_services.media2, &m_services.ptz, &m_services.events,
                           &m_services.search, &m_services.replay, &m_services.recording, &m_services.deviceIo})
        if (!a->empty()) *a = withOrigin(*a, origin);
}

Status OnvifClient::connect() {
    // Cleared so that an HTTPS offer from an earlier connect() isn't acted on unless this run's
    // answers offer it again.
    m_offeredOrigin.clear();
    // The clock first: the digests need it. A camera that wants credentials even for its clock
    // is asked again below with the offset left at zero.
    auto clock = readClock();
    // Refusals, faults and unreadable times from the clock are tolerated, and connect() goes on
    // with whatever offset is stored. Any other error, such as Unreachable, TlsFailure or
    // Cancelled, ends connect() here.
    if (!clock.ok() && clock.error.code != ErrorCode::NotAuthorized && clock.error.code != ErrorCode::Fault &&
        clock.error.code != ErrorCode::BadAnswer)
        return clock.error;
    if (auto e = readServices()) {
        // Errors that mean nothing got through are returned at once. Only errors that show the
        // camera answered lead on to the GetCapabilities fallback.
        if (e.code == ErrorCode::Unreachable || e.code == ErrorCode::Cancelled || e.code == ErrorCode::TlsFailure) return e;
        if (auto e2 = readCapabilities()) {
            // Credentials refused by both is the answer a user needs; otherwise the first failure.
            if (e2.code == ErrorCode::NotAuthorized || e2.code == ErrorCode::ClockOffset) return e2;
            // When GetServices was refused for credentials or clock and GetCapabilities failed
            // some other way, the refusal is the error reported.
            return e.code == ErrorCode::NotAuthorized || e.code == ErrorCode::ClockOffset ? e : e2;
        }
    }
    // A camera reached over plain HTTP that gives its services on HTTPS is used over HTTPS from
    // here on (its certificate checked as any), unless nothing answers there.
    const std::string plainOrigin = m_origin, plainDeviceUrl = m_deviceUrl;
    const Services plainServices = services();
    const bool upgraded = !m_offeredOrigin.empty();
    if (upgraded) useOrigin(m_offeredOrigin);
    // GetDeviceInformation is the first request over the new origin, and also serves as the test
    // of whether HTTPS answers.
    auto info = deviceInformation();
    // Only Unreachable causes the fall back to plain HTTP. A refused certificate over HTTPS, or
    // any other error, is returned to the caller.
    if (upgraded && !info.ok() && info.error.code == ErrorCode::Unreachable) {
        kryLog(LogTag::Sdk, "onvif: %s: no answer over HTTPS (%s): plain HTTP kept", plainDeviceUrl.c_str(),
               info.error.message.c_str());
        m_origin = plainOrigin;
        m_deviceUrl = plainDeviceUrl;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_services = plainServices;
        }
        info = deviceInformation();
    }
    if (!info.ok()) return info.error;
    m_info = info.value;
    // A device needs at least one of the two media services; without either, no stream can be
    // found.
    if (service(&Services::media).empty() && service(&Services::media2).empty())
        return {ErrorCode::NotOnvif, "the device offers no media service"};
    kryLog(LogTag::Sdk, "onvif: %s is %s %s, firmware %s, clock offset %lld ms", m_deviceUrl.c_str(),
           m_info.manufacturer.c_str(), m_info.model.c_str(), m_info.firmware.c_str(),
           static_cast<long long>(clockOffset().count()));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Media

Result<std::vector<VideoSource>> OnvifClient::videoSources() {
    return ask<std::vector<VideoSource>>(
        {service(&Services::media), action(kMedia, "GetVideoSources"), "<trt:GetVideoSources/>"},
        [this](pugi::xml_node body, xml::Reader& r, std::vector<VideoSource>& out) -> Error {
            pugi::xml_node resp = xml::child(body, "GetVideoSourcesResponse");
            if (!resp) return {ErrorCode::BadAnswer, "GetVideoSources answered something else"};
            size_t n = 0;
            for (pugi::xml_node v : resp.children()) {
                // Elements other than VideoSources, and those past maxSources, are skipped.
                if (xml::localName(v) != "VideoSources" || !r.count(n, m_options.limits.maxSources, "video sources"))
                    continue;
                VideoSource s;
                s.token = r.attr(v, "token");
                s.framerate = r.number(r.childText(v, "Framerate")).value_or(0);
                pugi::xml_node res = xml::child(v, "Resolution");
                // Width and height are clamped to 0–65535 before the conversion to int, so a
                // missing, negative or huge value cannot overflow.
                s.resolution.width = int(std::clamp(r.number(r.childText(res, "Width")).value_or(0), 0.0, 65535.0));
                s.resolution.height = int(std::clamp(r.number(r.childText(res, "Height")).value_or(0), 0.0, 65535.0));
                // A source without a token can't be matched to profiles. The reader is marked
                // failed and reading stops at that element.
                if (s.token.empty()) {
                    r.fail("a video source without a token");
                    break;
                }
                out.push_back(s);
            }
            return {};
        });
}

Result<std::vector<Profile>> OnvifClient::profiles() {
    return ask<std::vector<Profile>>(
        {service(&Services::media), action(kMedia, "GetProfiles"), "<trt:GetProfiles/>"},
        [this](pugi::xml_node body, xml::Reader& r, std::vector<Profile>& out) -> Error {
            pugi::xml_node resp = xml::child(body, "GetProfilesResponse");
            if (!resp) return {ErrorCode::BadAnswer, "GetProfiles answered something else"};
            size_t n = 0;
            for (pugi::xml_node p : resp.children()) {
                // Elements other than Profiles, and those past maxProfiles, are skipped.
                if (xml::localName(p) != "Profiles" || !r.count(n, m_options.limits.maxProfiles, "profiles")) continue;
                Profile pr;
                pr.token = r.attr(p, "token");
                pr.name = r.childText(p, "Name");
                pr.videoSourceToken = r.childText(xml::child(p, "VideoSourceConfiguration"), "SourceToken");
                pugi::xml_node enc = xml::child(p, "VideoEncoderConfiguration");
                // Without an encoder configuration, the profile's codec, resolution, frame rate
                // and bitrate keep Profile's defaults.
                if (enc) {
                    pr.codec = codecOf(r.childText(enc, "Encoding"));
                    pugi::xml_node res = xml::child(enc, "Resolution");
                    pr.resolution.width = int(std::clamp(r.number(r.childText(res, "Width")).value_or(0), 0.0, 65535.0));
                    pr.resolution.height =
                        int(std::clamp(r.number(r.childText(res, "Height")).value_or(0), 0.0, 65535.0));
                    pugi::xml_node rc = xml::child(enc, "RateControl");
                    // The frame rate is kept within 0–1000 and the bitrate within 0–1e7 kbps, so
                    // out-of-range values never reach the int conversion.
                    pr.framerate = std::clamp(r.number(r.childText(rc, "FrameRateLimit")).value_or(0), 0.0, 1000.0);
                    pr.bitrateKbps = int(std::clamp(r.number(r.childText(rc, "BitrateLimit")).value_or(0), 0.0, 1e7));
                }
                pugi::xml_node ptz = xml::child(p, "PTZConfiguration");
                if (ptz) {
                    pr.ptzConfigurationToken = r.attr(ptz, "token");
                    pr.ptzNodeToken = r.childText(ptz, "NodeToken");
                }
                pugi::xml_node ext = xml::child(p, "Extension");
                // A back channel counts only when the profile's Extension carries both an audio
                // output and an audio decoder configuration.
                pr.audioBackChannel =
                    xml::child(ext, "AudioOutputConfiguration") && xml::child(ext, "AudioDecoderConfiguration");
                // A profile without a token can't be asked for a stream, so, as with tokenless
                // sources, the reader is marked failed and reading stops.
                if (pr.token.empty()) {
                    r.fail("a profile without a token");
                    break;
                }
                out.push_back(std::move(pr));
            }
            return {};
        });
}

Result<std::vector<SourceStreams>> OnvifClient::sourceStreams() {
    using R = Result<std::vector<SourceStreams>>;
    // Sources are read first and profiles second; the first of the two to fail decides the error.
    auto sources = videoSources();
    if (!sources.ok()) return R::fail(sources.error);
    auto profs = profiles();
    if (!profs.ok()) return R::fail(profs.error);
    std::vector<SourceStreams> out;
    for (const auto& s : sources.value) {
        const Profile* best = nullptr;
        const Profile* least = nullptr;
        for (const auto& p : profs.value) {
            // Only H.264 and H.265 profiles bound to this source are considered.
            if (p.videoSourceToken != s.token || (p.codec != VideoCodec::H264 && p.codec != VideoCodec::H265)) continue;
            // For each source this picks the profile with the largest and the one with the
            // smallest pixel area. With equal areas the first one listed is kept, and a source
            // with one profile gets it as both.
            if (!best || area(p) > area(*best)) best = &p;
            if (!least || area(p) < area(*least)) least = &p;
        }
        // Sources without a usable profile are left out. The pointers stay valid because
        // profs.value is not modified inside the loop.
        if (best) out.push_back({s, best->token, least->token});
    }
    if (out.empty()) return R::fail(ErrorCode::NoVideoProfile, "no profile encodes H.264 or H.265");
    return R{out, {}};
}

Result<std::string> OnvifClient::streamUri(const std::string& profileToken) {
    // The profile token is escaped; kRtspSetup asks for a unicast RTSP address.
    const std::string body = std::string("<trt:GetStreamUri><trt:StreamSetup>") + kRtspSetup +
                             "</trt:StreamSetup><trt:ProfileToken>" + xml::escape(profileToken) +
                             "</trt:ProfileToken></trt:GetStreamUri>";
    return ask<std::string>({service(&Services::media), action(kMedia, "GetStreamUri"), body},
                            [](pugi::xml_node answer, xml::Reader& r, std::string& uri) -> Error {
                                uri = r.uri(xml::path(answer, {"GetStreamUriResponse", "MediaUri", "Uri"}));
                                if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
                                if (uri.rfind("rtsp://", 0) != 0 && uri.rfind("rtsps://", 0) != 0)
                                    return {ErrorCode::BadAnswer, "the stream address is not an RTSP address"};
                                return {};
                            });
}

Result<std::string> OnvifClient::snapshotUri(const std::string& profileToken) {
    return ask<std::string>({service(&Services::media), action(kMedia, "GetSnapshotUri"),
                             tokenBody("trt", "GetSnapshotUri", profileToken)},
                            [this](pugi::xml_node answer, xml::Reader& r, std::string& uri) -> Error {
                                uri = r.uri(xml::path(answer, {"GetSnapshotUriResponse", "MediaUri", "Uri"}));
                                if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
                                if (uri.rfind("http://", 0) != 0 && uri.rfind("https://", 0) != 0)
                                    return {ErrorCode::BadAnswer, "the snapshot address is not an HTTP address"};
                                // Unlike stream addresses, the snapshot address is re-pointed to
                                // our origin, because fetchSnapshot fetches it through the same
                                // HttpClient.
                                uri = withOrigin(uri, m_origin);
                                return {};
                            });
}

Result<std::string> OnvifClient::fetchSnapshot(const std::string& uri) {
    using R = Result<std::string>;
    HttpAnswer http;
    // User info is stripped and the origin forced, so the request goes to the camera's host and
    // credentials come only from the HttpOptions.
    if (auto e = m_http.get(withOrigin(withoutUserInfo(uri), m_origin), m_options.limits.maxSnapshotBytes, http))
        return R::fail(e);
    if (http.status == 401 || http.status == 403) return R::fail(ErrorCode::NotAuthorized, "HTTP " + std::to_string(http.status));
    if (http.status != 200) return R::fail(ErrorCode::Fault, "HTTP " + std::to_string(http.status));
    // A JPEG starts with the start-of-image marker FF D8. Bodies shorter than 4 bytes, or that
    // start otherwise, are refused.
    if (http.body.size() < 4 || uint8_t(http.body[0]) != 0xff || uint8_t(http.body[1]) != 0xd8)
        return R::fail(ErrorCode::BadAnswer, "the snapshot is not a JPEG picture");
    return R{std::move(http.body), {}};
}

// ---------------------------------------------------------------------------------------------
// PTZ

Result<std::vector<PtzNode>> OnvifClient::ptzNodes() {
    return ask<std::vector<PtzNode>>(
        {service(&Services::ptz), action(kPtz, "GetNodes"), "<tptz:GetNodes/>"},
        [this](pugi::xml_node body, xml::Reader& r, std::vector<PtzNode>& out) -> Error {
            size_t n = 0;
            // A missing GetNodesResponse gives an empty node list, not an error.
            for (pugi::xml_node node : xml::child(body, "GetNodesResponse").children()) {
                if (xml::localName(node) != "PTZNode" || !r.count(n, m_options.limits.maxNodes, "PTZ nodes")) continue;
                PtzNode pn;
                pn.token = r.attr(node, "token");
                pn.name = r.childText(node, "Name");
                pn.maxPresets =
                    int(std::clamp(r.number(r.childText(node, "MaximumNumberOfPresets")).value_or(0), 0.0, 100000.0));
                pn.home = r.boolean(r.childText(node, "HomeSupported")).value_or(false);
                pugi::xml_node spaces = xml::child(node, "SupportedPTZSpaces");
                // Continuous movement counts as supported when the node lists the matching
                // velocity space, whatever that space contains.
                pn.continuousPanTilt = bool(xml::child(spaces, "ContinuousPanTiltVelocitySpace"));
                pn.continuousZoom = bool(xml::child(spaces, "ContinuousZoomVelocitySpace"));
                out.push_back(pn);
            }
            return {};
        });
}

Status OnvifClient::continuousMove(const std::string& profileToken, double pan, double tilt, double zoom,
                                   std::chrono::milliseconds timeout) {
    // NaN and infinite velocities become 0, and finite ones are clamped to −1…1. For example,
    // (2.5, −3, NaN) is sent as (1, −1, 0).
    auto clamp1 = [](double v) { return std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : 0.0; };
    std::string more = "<tptz:Velocity><tt:PanTilt x=\"" + xml::formatNumber(clamp1(pan)) + "\" y=\"" +
                       xml::formatNumber(clamp1(tilt)) + "\"/><tt:Zoom x=\"" + xml::formatNumber(clamp1(zoom)) +
                       "\"/></tptz:Velocity>";
    // A zero or negative timeout sends no Timeout element.
    if (timeout.count() > 0) more += "<tptz:Timeout>" + xml::formatDuration(timeout) + "</tptz:Timeout>";
    xml::Answer a;
    return call({service(&Services::ptz), action(kPtz, "ContinuousMove"), tokenBody("tptz", "ContinuousMove", profileToken, more)}, a);
}

Status OnvifClient::stop(const std::string& profileToken, bool panTilt, bool zoom) {
    // Each flag states whether that axis is to be stopped.
    const std::string more = std::string("<tptz:PanTilt>") + (panTilt ? "true" : "false") + "</tptz:PanTilt><tptz:Zoom>" +
                             (zoom ? "true" : "false") + "</tptz:Zoom>";
    xml::Answer a;
    return call({service(&Services::ptz), action(kPtz, "Stop"), tokenBody("tptz", "Stop", profileToken, more)}, a);
}

Result<PtzStatus> OnvifClient::ptzStatus(const std::string& profileToken) {
    return ask<PtzStatus>(
        {service(&Services::ptz), action(kPtz, "GetStatus"), tokenBody("tptz", "GetStatus", profileToken)},
        [](pugi::xml_node body, xml::Reader& r, PtzStatus& s) -> Error {
            pugi::xml_node st = xml::path(body, {"GetStatusResponse", "PTZStatus"});
            if (!st) return {ErrorCode::BadAnswer, "GetStatus answered something else"};
            pugi::xml_node pos = xml::child(st, "Position");
            // A missing position axis reads as 0.
            s.pan = r.number(r.attr(xml::child(pos, "PanTilt"), "x")).value_or(0);
            s.tilt = r.number(r.attr(xml::child(pos, "PanTilt"), "y")).value_or(0);
            s.zoom = r.number(r.attr(xml::child(pos, "Zoom"), "x")).value_or(0);
            pugi::xml_node mv = xml::child(st, "MoveStatus");
            // Only the exact text "MOVING" counts as moving; anything else, including a missing
            // element, reads as not moving.
            s.panTiltMoving = r.childText(mv, "PanTilt") == "MOVING";
            s.zoomMoving = r.childText(mv, "Zoom") == "MOVING";
            return {};
        });
}

Result<std::vector<PtzPreset>> OnvifClient::presets(const std::string& profileToken) {
    return ask<std::vector<PtzPreset>>(
        {service(&Services::ptz), action(kPtz, "GetPresets"), tokenBody("tptz", "GetPresets", profileToken)},
        [this](pugi::xml_node body, xml::Reader& r, std::vector<PtzPreset>& out) -> Error {
            pugi::xml_node resp = xml::child(body, "GetPresetsResponse");
            if (!resp) return {ErrorCode::BadAnswer, "GetPresets answered something else"};
            size_t n = 0;
            for (pugi::xml_node p : resp.children()) {
                if (xml::localName(p) != "Preset" || !r.count(n, m_options.limits.maxPresets, "presets")) continue;
                PtzPreset pr;
                pr.token = r.attr(p, "token");
                pr.name = r.childText(p, "Name");
                pugi::xml_node pos = xml::child(p, "PTZPosition");
                // Pan, tilt and zoom stay empty when the preset stores no position for them, so 0
                // is never mistaken for a stored value.
                if (pugi::xml_node pt = xml::child(pos, "PanTilt")) {
                    pr.pan = r.number(r.attr(pt, "x"));
                    pr.tilt = r.number(r.attr(pt, "y"));
                }
                if (pugi::xml_node z = xml::child(pos, "Zoom")) pr.zoom = r.number(r.attr(z, "x"));
                // Unlike profiles, a tokenless preset is only skipped, and the rest of the list is
                // still read.
                if (pr.token.empty()) continue;  // a preset one can't go to is of no use
                out.push_back(std::move(pr));
            }
            return {};
        });
}

Status OnvifClient::gotoPreset(const std::string& profileToken, const std::string& presetToken) {
    xml::Answer a;
    return call({service(&Services::ptz), action(kPtz, "GotoPreset"),
                 tokenBody("tptz", "GotoPreset", profileToken,
                           "<tptz:PresetToken>" + xml::escape(presetToken) + "</tptz:PresetToken>")},
                a);
}

Status OnvifClient::ptzOnProfile(const std::string& operation, const std::string& profileToken,
                                 const std::string& more) {
    xml::Answer a;
    // `operation` is used both as the action's last part and as the body element's name; for
    // example, "GotoHomePosition" gives tptz:GotoHomePosition. `more` is put in unescaped.
    return call({service(&Services::ptz), action(kPtz, operation.c_str()),
                 tokenBody("tptz", operation.c_str(), profileToken, more)},
                a);
}

Result<std::string> OnvifClient::setPreset(const std::string& profileToken, const std::string& name,
                                           const std::string& presetToken) {
    std::string more;
    // Name and token are each optional and escaped, and each is sent only when non-empty.
    if (!name.empty()) more += "<tptz:PresetName>" + xml::escape(name) + "</tptz:PresetName>";
    if (!presetToken.empty()) more += "<tptz:PresetToken>" + xml::escape(presetToken) + "</tptz:PresetToken>";
    return ask<std::string>(
        {service(&Services::ptz), action(kPtz, "SetPreset"), tokenBody("tptz", "SetPreset", profileToken, more)},
        [](pugi::xml_node body, xml::Reader& r, std::string& token) -> Error {
            // The token the camera returns is the result; an empty one is refused.
            token = r.text(xml::path(body, {"SetPresetResponse", "PresetToken"}));
            if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
            if (token.empty()) return {ErrorCode::BadAnswer, "SetPreset answered no token"};
            return {};
        });
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

EventKind kindOf(const std::string& topic) {
    // Plain, case-sensitive substring tests. Motion is checked first, so a topic that mentions
    // both motion and tamper is Motion. For example, "tns1:RuleEngine/TamperDetector/Tamper" gives
    // Tampering.
    if (topic.find("MotionAlarm") != std::string::npos || topic.find("Motion") != std::string::npos) return EventKind::Motion;
    if (topic.find("GlobalSceneChange") != std::string::npos || topic.find("Tamper") != std::string::npos)
        return EventKind::Tampering;
    if (topic.find("DigitalInput") != std::string::npos) return EventKind::DigitalInput;
    return EventKind::Other;
}

// The wsa header of a call to a subscription: where it goes and what it does.
std::string addressing(const std::string& to, const std::string& act) {
    // Subscription calls go to the subscription's own address rather than to a service, so the
    // header names the destination and the action explicitly.
    return "<wsa:Action>" + xml::escape(act) + "</wsa:Action><wsa:To>" + xml::escape(to) + "</wsa:To>";
}

}  // namespace

Result<Subscription> OnvifClient::createPullPoint(std::chrono::seconds initialTermination) {
    using R = Result<Subscription>;
    // An empty events address makes call() fail with NotSupported before anything is sent.
    const std::string svc = service(&Services::events);
    const std::string act = action(kEvents, "EventPortType/CreatePullPointSubscriptionRequest");
    const std::string body = "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>" +
                             xml::formatDuration(initialTermination) +
                             "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>";
    xml::Answer a;
    if (auto e = call({svc, act, body}, a)) return R::fail(e);
    pugi::xml_node resp = xml::child(a.body, "CreatePullPointSubscriptionResponse");
    if (!resp) return R::fail(ErrorCode::BadAnswer, "CreatePullPointSubscription answered something else");
    xml::Reader r(m_options.limits);
    Subscription s;
    const std::string addr = r.uri(xml::path(resp, {"SubscriptionReference", "Address"}));
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    // The subscription address must be an HTTP(S) address. It is then re-pointed to our origin
    // like every other service address.
    if (addr.rfind("http://", 0) != 0 && addr.rfind("https://", 0) != 0)
        return R::fail(ErrorCode::BadAnswer, "the subscription has no HTTP address");
    s.address = withOrigin(addr, m_origin);
    const auto term = ourTimeOf(r, r.childText(resp, "TerminationTime"));
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    // A missing termination time is estimated from now plus the requested duration.
    s.termination = term ? *term : Clock::now() + initialTermination;
    return R{s, {}};
}

Result<std::vector<EventMessage>> OnvifClient::pullMessages(Subscription& sub, std::chrono::milliseconds wait, int limit) {
    using R = Result<std::vector<EventMessage>>;
    // The wait is clamped to 0…maxPullWait, then lowered to the limit a camera has reported before
    // (m_pullWaitLimitMs), when one is known.
    wait = std::clamp(wait, 0ms, std::chrono::milliseconds(m_options.maxPullWait));
    if (const int64_t most = m_pullWaitLimitMs.load(); most > 0) wait = std::min(wait, std::chrono::milliseconds(most));
    // The message limit is kept between 1 and maxEventsPerPull.
    limit = std::clamp(limit, 1, int(m_options.limits.maxEventsPerPull));
    const std::string act = kPullPoint + std::string("/PullMessagesRequest");
    xml::Answer a;
    for (int round = 0;; ++round) {
        const std::string body = "<tev:PullMessages><tev:Timeout>" + xml::formatDuration(wait) +
                                 "</tev:Timeout><tev:MessageLimit>" + std::to_string(limit) +
                                 "</tev:MessageLimit></tev:PullMessages>";
        Call c{sub.address, act, body, addressing(sub.address, act)};
        // The HTTP deadline is the long-poll wait plus the normal timeout, so a camera holding the
        // request for the full wait is not cut off.
        c.timeout = wait + m_options.http.timeout;
        const Error e = call(c, a);
        if (!e) break;
        // A camera whose pull point waits less than asked says how long it waits at most
        // (PullMessagesFaultResponse): that wait from now on.
        if (e.code != ErrorCode::Fault || round > 0) return R::fail(e);
        xml::Reader r(m_options.limits);
        pugi::xml_node limits = xml::path(a.body, {"Fault", "Detail", "PullMessagesFaultResponse"});
        const auto most = xml::parseDuration(r.childText(limits, "MaxTimeout"));
        // The camera's limit is used only when it is positive and shorter than the wait that
        // failed. For example, a 30 s wait refused with MaxTimeout PT10S is retried at 10 s, and
        // 10000 ms is remembered for later pulls.
        if (!most || *most <= 0ms || *most >= wait) return R::fail(e);
        wait = *most;
        m_pullWaitLimitMs = most->count();
        // A reported MaxMessageLimit lowers the limit only when it is at least 1 and below the
        // current limit.
        if (const auto n = r.number(r.childText(limits, "MaxMessageLimit")); n && *n >= 1 && *n < limit) limit = int(*n);
        kryLog(LogTag::Sdk, "onvif: %s: the pull point waits %lld ms at most", m_deviceUrl.c_str(),
               static_cast<long long>(wait.count()));
    }
    pugi::xml_node resp = xml::child(a.body, "PullMessagesResponse");
    if (!resp) return R::fail(ErrorCode::BadAnswer, "PullMessages answered something else");
    xml::Reader r(m_options.limits);
    const auto term = ourTimeOf(r, r.childText(resp, "TerminationTime"));
    std::vector<EventMessage> out;
    size_t n = 0;
    for (pugi::xml_node nm : resp.children()) {
        if (xml::localName(nm) != "NotificationMessage" || !r.count(n, m_options.limits.maxEventsPerPull, "events")) continue;
        EventMessage m;
        m.topic = r.childText(nm, "Topic");
        m.kind = kindOf(m.topic);
        pugi::xml_node msg = xml::path(nm, {"Message", "Message"});
        m.operation = r.attr(msg, "PropertyOperation");
        // An event without a readable UtcTime is stamped with the time it was read here.
        if (auto t = ourTimeOf(r, r.attr(msg, "UtcTime"))) m.time = *t;
        else m.time = Clock::now();
        // Counted per message across both Source and Data, so one event contributes at most 32
        // items in all.
        size_t items = 0;
        auto readItems = [&](pugi::xml_node holder, std::vector<std::pair<std::string, std::string>>& into) {
            for (pugi::xml_node it : holder.children()) {
                if (xml::localName(it) != "SimpleItem" || !r.count(items, 32, "items in one event")) continue;
                into.emplace_back(r.attr(it, "Name"), r.attr(it, "Value"));
            }
        };
        readItems(xml::child(msg, "Source"), m.source);
        readItems(xml::child(msg, "Data"), m.data);
        // When several source items match, the last one wins.
        for (const auto& [name, value] : m.source)
            if (name == "Source" || name == "VideoSourceToken" || name == "VideoSourceConfigurationToken" ||
                name == "InputToken")
                m.sourceToken = value;
        // The first matching Data item with a boolean value sets the state and ends the search;
        // without one, state stays empty.
        for (const auto& [name, value] : m.data) {
            if (m.state) break;
            if (name == "State" || name == "LogicalState" || name == "IsMotion" || name == "IsTamper" || name == "IsInside" ||
                name == "Value")
                m.state = r.boolean(value);
        }
        out.push_back(std::move(m));
    }
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    // The subscription's termination is updated only when the whole answer read cleanly.
    if (term) sub.termination = *term;
    return R{out, {}};
}

Status OnvifClient::renew(Subscription& sub, std::chrono::seconds termination) {
    const std::string act = kSubscriptionManager + std::string("/RenewRequest");
    // The termination is sent as a relative duration; the camera answers with an absolute time.
    const std::string body = "<wsnt:Renew><wsnt:TerminationTime>" + xml::formatDuration(termination) +
                             "</wsnt:TerminationTime></wsnt:Renew>";
    xml::Answer a;
    if (auto e = call({sub.address, act, body, addressing(sub.address, act)}, a)) return e;
    xml::Reader r(m_options.limits);
    const auto term = ourTimeOf(r, r.text(xml::path(a.body, {"RenewResponse", "TerminationTime"})));
    if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
    // Without a time in the answer, the new termination is estimated as now plus the requested
    // duration.
    sub.termination = term ? *term : Clock::now() + termination;
    return {};
}

Status OnvifClient::unsubscribe(const Subscription& sub) {
    const std::string act = kSubscriptionManager + std::string("/UnsubscribeRequest");
    xml::Answer a;
    return call({sub.address, act, "<wsnt:Unsubscribe/>", addressing(sub.address, act)}, a);
}

// ---------------------------------------------------------------------------------------------
// Recordings

Result<std::vector<RecordingInfo>> OnvifClient::recordings() {
    using R = Result<std::vector<RecordingInfo>>;
    const std::string svc = service(&Services::search);
    if (svc.empty()) return R::fail(ErrorCode::NotSupported, "the camera offers no recording search");
    xml::Answer a;
    // Matches are capped at maxRecordings. The search is kept alive 10 s between pages.
    if (auto e = call({svc, action(kSearch, "FindRecordings"),
                       "<tse:FindRecordings><tse:Scope/><tse:MaxMatches>" + std::to_string(m_options.limits.maxRecordings) +
                           "</tse:MaxMatches><tse:KeepAliveTime>PT10S</tse:KeepAliveTime></tse:FindRecordings>"},
                      a))
        return R::fail(e);
    xml::Reader r(m_options.limits);
    const std::string token = r.text(xml::path(a.body, {"FindRecordingsResponse", "SearchToken"}));
    if (r.failed() || token.empty()) return R::fail(ErrorCode::BadAnswer, "FindRecordings answered no search token");
    std::vector<RecordingInfo> out;
    size_t n = 0;
    bool done = false;
    // Up to 64 pages of 100 results are fetched, until the camera reports Completed. A page whose
    // call fails returns at once, without EndSearch.
    for (int round = 0; round < 64 && !done; ++round) {
        xml::Answer page;
        if (auto e = call({svc, action(kSearch, "GetRecordingSearchResults"),
                           "<tse:GetRecordingSearchResults><tse:SearchToken>" + xml::escape(token) +
                               "</tse:SearchToken><tse:MaxResults>100</tse:MaxResults><tse:WaitTime>PT1S</tse:WaitTime>"
                               "</tse:GetRecordingSearchResults>"},
                          page))
            return R::fail(e);
        pugi::xml_node list = xml::path(page.body, {"GetRecordingSearchResultsResponse", "ResultList"});
        if (!list) return R::fail(ErrorCode::BadAnswer, "GetRecordingSearchResults answered something else");
        done = r.childText(list, "SearchState") == "Completed";
        for (pugi::xml_node ri : list.children()) {
            // Entries past maxRecordings are skipped, though the paging goes on until the search
            // completes.
            if (xml::localName(ri) != "RecordingInformation" || !r.count(n, m_options.limits.maxRecordings, "recordings"))
                continue;
            RecordingInfo info;
            info.token = r.childText(ri, "RecordingToken");
            pugi::xml_node src = xml::child(ri, "Source");
            info.sourceName = r.childText(src, "Name");
            info.videoSourceToken = r.childText(src, "VideoSourceToken");
            if (info.videoSourceToken.empty()) {
                // Cameras often name the source in SourceId ("...#VideoSource_1" or the token itself).
                const std::string id = r.childText(src, "SourceId");
                // "...#VideoSource_1" gives "VideoSource_1"; an id without a '#' leaves the token
                // empty.
                const auto hash = id.rfind('#');
                info.videoSourceToken = hash == std::string::npos ? "" : id.substr(hash + 1);
            }
            if (auto t = ourTimeOf(r, r.childText(ri, "EarliestRecording"))) info.earliest = *t;
            if (auto t = ourTimeOf(r, r.childText(ri, "LatestRecording"))) info.latest = *t;
            for (pugi::xml_node tr : ri.children()) {
                // Only the first video track is kept.
                if (xml::localName(tr) == "Track" && r.childText(tr, "TrackType") == "Video" && info.videoTrack.empty())
                    info.videoTrack = r.childText(tr, "TrackToken");
            }
            // Recordings without a token are dropped, because nothing can be replayed from them.
            if (!info.token.empty()) out.push_back(std::move(info));
        }
        if (r.failed()) break;
    }
    xml::Answer end;
    // EndSearch is sent whether or not the pages read cleanly, and its result is ignored.
    call({svc, action(kSearch, "EndSearch"), "<tse:EndSearch><tse:SearchToken>" + xml::escape(token) + "</tse:SearchToken></tse:EndSearch>"},
         end);
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    // A search still incomplete after 64 pages fails, rather than returning a partial list.
    if (!done) return R::fail(ErrorCode::BadAnswer, "the recording search did not complete");
    return R{out, {}};
}

Result<std::vector<RecordedSpan>> OnvifClient::recordedSpans(Clock::time_point from, Clock::time_point to,
                                                             const std::vector<std::string>& recordingTokens) {
    using R = Result<std::vector<RecordedSpan>>;
    const std::string svc = service(&Services::search);
    if (svc.empty()) return R::fail(ErrorCode::NotSupported, "the camera offers no recording search");
    // An empty or inverted range returns an empty list without asking the camera.
    if (to <= from) return R{{}, {}};
    // The bounds go to the camera on its own clock (shifted only when compensateClock is set);
    // answers are shifted back by ourTimeOf.
    const auto cameraFrom = cameraTime(from), cameraTo = cameraTime(to);
    if (!cameraFrom || !cameraTo) return R::fail(ErrorCode::BadAnswer, "the camera's clock is beyond what this clock holds");
    std::string scope = "<tse:Scope>";
    // Each requested recording token is escaped into the scope; an empty list sends a scope with
    // no IncludedRecordings.
    for (const auto& t : recordingTokens) scope += "<tt:IncludedRecordings>" + xml::escape(t) + "</tt:IncludedRecordings>";
    scope += "</tse:Scope>";
    const std::string body =
        "<tse:FindEvents><tse:StartPoint>" + xml::formatDateTime(*cameraFrom) + "</tse:StartPoint><tse:EndPoint>" +
        xml::formatDateTime(*cameraTo) + "</tse:EndPoint>" + scope +
        "<tse:SearchFilter><wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
        "tns1:RecordingHistory/Track/State</wsnt:TopicExpression></tse:SearchFilter>"
        "<tse:IncludeStartState>true</tse:IncludeStartState><tse:KeepAliveTime>PT10S</tse:KeepAliveTime></tse:FindEvents>";
    xml::Answer a;
    if (auto e = call({svc, action(kSearch, "FindEvents"), body}, a)) return R::fail(e);
    xml::Reader r(m_options.limits);
    const std::string token = r.text(xml::path(a.body, {"FindEventsResponse", "SearchToken"}));
    if (r.failed() || token.empty()) return R::fail(ErrorCode::BadAnswer, "FindEvents answered no search token");

    struct Change {
        Clock::time_point time;
        bool present;
    };
    std::map<std::string, std::vector<Change>> changes;  // by recording
    size_t n = 0;
    bool done = false;
    // Up to 256 pages of 200 results are fetched, until the camera reports Completed; results past
    // maxSearchResults are skipped.
    for (int round = 0; round < 256 && !done; ++round) {
        xml::Answer page;
        if (auto e = call({svc, action(kSearch, "GetEventSearchResults"),
                           "<tse:GetEventSearchResults><tse:SearchToken>" + xml::escape(token) +
                               "</tse:SearchToken><tse:MaxResults>200</tse:MaxResults><tse:WaitTime>PT1S</tse:WaitTime>"
                               "</tse:GetEventSearchResults>"},
                          page))
            return R::fail(e);
        pugi::xml_node list = xml::path(page.body, {"GetEventSearchResultsResponse", "ResultList"});
        if (!list) return R::fail(ErrorCode::BadAnswer, "GetEventSearchResults answered something else");
        done = r.childText(list, "SearchState") == "Completed";
        for (pugi::xml_node res : list.children()) {
            if (xml::localName(res) != "Result" || !r.count(n, m_options.limits.maxSearchResults, "search results")) continue;
            const std::string rec = r.childText(res, "RecordingToken");
            const auto when = ourTimeOf(r, r.childText(res, "Time"));
            pugi::xml_node ev = xml::child(res, "Event");
            const std::string topic = r.childText(ev, "Topic");
            // Results without a recording token, without a readable time or outside
            // RecordingHistory are ignored.
            if (rec.empty() || !when || topic.find("RecordingHistory") == std::string::npos) continue;
            std::optional<bool> present;
            // IsDataPresent or IsRecording carries the state; when both appear, the last one read
            // wins.
            for (pugi::xml_node it : xml::path(ev, {"Message", "Message", "Data"}).children())
                if (r.attr(it, "Name") == "IsDataPresent" || r.attr(it, "Name") == "IsRecording")
                    present = r.boolean(r.attr(it, "Value"));
            if (present) changes[rec].push_back({*when, *present});
        }
        if (r.failed()) break;
    }
    xml::Answer end;
    // As in recordings(), EndSearch is sent after the paging loop, and its result is ignored.
    call({svc, action(kSearch, "EndSearch"), "<tse:EndSearch><tse:SearchToken>" + xml::escape(token) + "</tse:SearchToken></tse:EndSearch>"},
         end);
    if (r.failed()) return R::fail(ErrorCode::BadAnswer, r.why());
    if (!done) return R::fail(ErrorCode::BadAnswer, "the event search did not complete");

    // Pair the changes of each recording into spans, cut to [from, to]: data present from a
    // "true" until the next "false"; a "false" first means it was present since before `from`.
    std::vector<RecordedSpan> out;
    for (auto& [rec, list] : changes) {
        // Sorted by time. stable_sort keeps the camera's order for changes with the same time.
        std::stable_sort(list.begin(), list.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
        std::optional<Clock::time_point> open;
        bool first = true;
        for (const auto& c : list) {
            // With from 10:00 and to 11:00, the changes true@9:50, false@10:20, true@10:40 give
            // the spans 10:00–10:20 and 10:40–11:00. A second "true" while a span is open is
            // ignored.
            if (c.present && !open) open = std::max(c.time, from);
            else if (!c.present) {
                if (open) out.push_back({rec, *open, std::min(c.time, to)});
                else if (first) out.push_back({rec, from, std::min(c.time, to)});
                open.reset();
            }
            first = false;
        }
        // A span still open at the end runs to `to`.
        if (open) out.push_back({rec, *open, to});
    }
    // Drops empty or inverted spans. For example, a first "false" at 9:55 would give 10:00–9:55.
    out.erase(std::remove_if(out.begin(), out.end(), [](const RecordedSpan& s) { return s.to <= s.from; }), out.end());
    // Ordered by start, then by recording token, so spans starting at the same moment come out in
    // a fixed order.
    std::sort(out.begin(), out.end(), [](const RecordedSpan& a, const RecordedSpan& b) {
        return a.from != b.from ? a.from < b.from : a.recordingToken < b.recordingToken;
    });
    return R{out, {}};
}

Result<std::string> OnvifClient::replayUri(const std::string& recordingToken) {
    const std::string svc = service(&Services::replay);
    if (svc.empty()) return Result<std::string>::fail(ErrorCode::NotSupported, "the camera offers no replay");
    const std::string body = std::string("<trp:GetReplayUri><trp:StreamSetup>") + kRtspSetup +
                             "</trp:StreamSetup><trp:RecordingToken>" + xml::escape(recordingToken) +
                             "</trp:RecordingToken></trp:GetReplayUri>";
    return ask<std::string>({svc, action(kReplay, "GetReplayUri"), body},
                            [](pugi::xml_node answer, xml::Reader& r, std::string& uri) -> Error {
                                uri = r.uri(xml::path(answer, {"GetReplayUriResponse", "Uri"}));
                                if (r.failed()) return {ErrorCode::BadAnswer, r.why()};
                                if (uri.rfind("rtsp://", 0) != 0 && uri.rfind("rtsps://", 0) != 0)
                                    return {ErrorCode::BadAnswer, "the replay address is not an RTSP address"};
                                return {};
                            });
}

}  // namespace onvif
