// An ONVIF client for one camera or recorder: SOAP 1.2 over HTTP(S) (libcurl), answers read with
// pugixml within Limits, credentials as a WS-Security UsernameToken with a password digest whose
// time is the camera's (the offset learned from GetSystemDateAndTime), and HTTP digest when the
// camera asks for it.
//
//   onvif::OnvifClient cam("http://192.0.2.10/onvif/device_service", {"admin", password});
//   if (auto e = cam.connect()) ... e.code: Unreachable, NotAuthorized, ClockOffset, NotOnvif ...
//   auto streams = cam.sourceStreams();            // one entry per video source: main and sub profile
//   auto uri = cam.streamUri(streams.value[0].mainProfile);
//
// Calls block (each up to its timeout) and may run on several threads at once; cancel() ends
// every call in flight and refuses new ones (for closing without waiting on the network).
// Addresses the camera gives for its own services are taken with the device address's scheme, host
// and port, so a camera behind a router or with a stale address in its answers still works, and a
// camera's answer can't send the client to another host; but a camera reached over plain HTTP that
// gives its own device service on HTTPS is used over HTTPS (same host, the port it gives) from
// connect() on, with its certificate checked as any (plain HTTP stays only when nothing answers
// there). The password is never written to a log.
#pragma once

#include "HttpClient.h"
#include "OnvifTypes.h"
#include "SoapXml.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onvif {

struct Credentials {
    std::string user;
    std::string password;
};

struct ClientOptions {
    HttpOptions http;      // timeouts and TLS; user and password are filled from the credentials
    Limits limits;
    // Digests are made on the camera's clock (our clock plus the offset it showed). Off: on ours.
    bool compensateClock = true;
    // An offset beyond this, with credentials refused, is reported as ClockOffset.
    std::chrono::seconds clockTolerance{300};
    // The longest a PullMessages call waits (also the HTTP deadline of that call, plus a margin).
    std::chrono::seconds maxPullWait{60};
};

class OnvifClient {
public:
    OnvifClient(std::string deviceUrl, Credentials credentials, ClientOptions options = {});
    ~OnvifClient();
    OnvifClient(const OnvifClient&) = delete;
    OnvifClient& operator=(const OnvifClient&) = delete;

    // The device address for logs (no user information); after connect() the one used (HTTPS when
    // the camera moved the client there).
    const std::string& deviceUrl() const { return m_deviceUrl; }

    // Learns the camera's clock, its services (GetServices, else GetCapabilities) and its device
    // information, which also proves the credentials.
    Status connect();

    // --- device
    Result<DeviceInformation> deviceInformation();
    // Reads the camera's clock; the offset (camera minus ours) is kept for the digests.
    Result<std::chrono::milliseconds> readClock();
    std::chrono::milliseconds clockOffset() const { return std::chrono::milliseconds(m_offsetMs.load()); }
    // The last clock read gave a time this program's clock can't hold (beyond 2262): the camera's
    // clock is far off, though by how much can't be said.
    bool clockBeyondRange() const { return m_clockBeyond.load(); }
    // Sets the camera's clock to `utc` (manual time), then reads it back.
    Status setClock(std::chrono::system_clock::time_point utc);
    Services services() const;
    const DeviceInformation& information() const { return m_info; }
    Result<std::vector<std::string>> scopes();

    // Whether `host` (a name or an address; an IPv6 one with or without brackets) is the camera's
    // own: the host of its device address, or the address that host was reached at. Only there do
    // the credentials go (a stream address on another host is opened without them).
    bool ownsHost(const std::string& host) const;

    // --- media
    Result<std::vector<VideoSource>> videoSources();
    Result<std::vector<Profile>> profiles();
    // Per video source, its largest and smallest H.264/H.265 profiles; NoVideoProfile when no
    // source has one.
    Result<std::vector<SourceStreams>> sourceStreams();
    // The RTSP address of a profile, RTP over RTSP over TCP.
    Result<std::string> streamUri(const std::string& profileToken);
    Result<std::string> snapshotUri(const std::string& profileToken);
    // Downloads a snapshot picture (digest authentication when asked), within the size bound.
    Result<std::string> fetchSnapshot(const std::string& uri);

    // --- PTZ (NotSupported without the service)
    Result<std::vector<PtzNode>> ptzNodes();
    // Velocities in [-1, 1] (clamped), in the generic velocity spaces; `timeout` 0: the camera's default.
    Status continuousMove(const std::string& profileToken, double pan, double tilt, double zoom,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    Status stop(const std::string& profileToken, bool panTilt = true, bool zoom = true);
    Result<PtzStatus> ptzStatus(const std::string& profileToken);
    Result<std::vector<PtzPreset>> presets(const std::string& profileToken);
    Status gotoPreset(const std::string& profileToken, const std::string& presetToken);
    // A PTZ operation on a profile whose answer says nothing beyond success (GotoHomePosition, for
    // one): `operation` as the PTZ service names it, `more` its elements after the profile token.
    Status ptzOnProfile(const std::string& operation, const std::string& profileToken, const std::string& more = "");
    // Stores the current position as a new preset named `name` (or over `presetToken`); its token.
    Result<std::string> setPreset(const std::string& profileToken, const std::string& name,
                                  const std::string& presetToken = "");

    // --- events (PullPoint)
    Result<Subscription> createPullPoint(std::chrono::seconds initialTermination = std::chrono::seconds(60));
    // Waits up to `wait` for messages (at most `limit`); the subscription's new termination is kept in `sub`.
    Result<std::vector<EventMessage>> pullMessages(Subscription& sub, std::chrono::milliseconds wait, int limit = 32);
    Status renew(Subscription& sub, std::chrono::seconds termination = std::chrono::seconds(60));
    Status unsubscribe(const Subscription& sub);

    // --- recordings (Profile G; NotSupported without the search service)
    Result<std::vector<RecordingInfo>> recordings();
    // The recorded spans of the given recordings (all when empty) between `from` and `to`.
    Result<std::vector<RecordedSpan>> recordedSpans(std::chrono::system_clock::time_point from,
                                                    std::chrono::system_clock::time_point to,
                                                    const std::vector<std::string>& recordingTokens = {});
    Result<std::string> replayUri(const std::string& recordingToken);

    // Ends every call in flight now; later calls answer Cancelled. Any thread.
    void cancel() { m_http.cancel(); }

    // One SOAP call (the operations above use it; so may tests): `service` is the service's
    // address, `action` its SOAP action, `body` the body's content. With `authenticate`, the
    // UsernameToken is added. The parsed answer, or the error (faults mapped to an ErrorCode).
    struct Call {
        Call(std::string service_, std::string action_, std::string body_, std::string extraHeader_ = "",
             bool authenticate_ = true)
            : service(std::move(service_)), action(std::move(action_)), body(std::move(body_)),
              extraHeader(std::move(extraHeader_)), authenticate(authenticate_) {}
        std::string service, action, body, extraHeader;
        bool authenticate = true;
        std::chrono::milliseconds timeout{0};
    };
    Error call(const Call& c, xml::Answer& answer);

private:
    // One call and its answer read: `read(body, reader, value)` fills the value from the answer's
    // body or answers an error of its own; a reader gone past one of the limits makes the answer
    // BadAnswer. The value, or the error.
    template <class T, class Read>
    Result<T> ask(const Call& c, Read&& read) {
        xml::Answer a;
        if (auto e = call(c, a)) return Result<T>::fail(std::move(e));
        xml::Reader r(m_options.limits);
        T value{};
        if (auto e = read(a.body, r, value)) return Result<T>::fail(std::move(e));
        if (r.failed()) return Result<T>::fail(ErrorCode::BadAnswer, r.why());
        return Result<T>{std::move(value), {}};
    }
    Error mapFault(const xml::FaultInfo& f) const;
    // A moment of ours on the camera's clock, and one of its on ours; nothing when the clock can't
    // hold the moment moved by the offset.
    std::optional<std::chrono::system_clock::time_point> cameraTime(std::chrono::system_clock::time_point ours) const;
    std::optional<std::chrono::system_clock::time_point> ourTime(std::chrono::system_clock::time_point camera) const;
    // An xs:dateTime of the camera's, on our clock; nothing when absent or malformed, and nothing
    // with the reader failed when the clock can't hold it (on the camera's clock or on ours).
    std::optional<std::chrono::system_clock::time_point> ourTimeOf(xml::Reader& r, std::string_view text) const;
    Error readServices();
    Error readCapabilities();
    std::string service(std::string Services::*which) const;
    // HTTPS on our host at the port of the camera's own device service address, when that is
    // https:// and we came over http://; "" otherwise.
    std::string httpsOriginOffered(const std::string& cameraDeviceAddr) const;
    // From now on every service is on `origin` (connect() only, before any other call).
    void useOrigin(const std::string& origin);

    std::string m_deviceUrl;
    std::string m_origin;
    const std::string m_host;  // of the device address (the HTTPS move keeps it)
    std::string m_offeredOrigin;  // the camera's HTTPS, as the last service list gave it
    Credentials m_credentials;
    ClientOptions m_options;
    HttpClient m_http;
    std::atomic<int64_t> m_offsetMs{0};
    std::atomic<bool> m_clockBeyond{false};
    std::atomic<int64_t> m_pullWaitLimitMs{0};  // the longest pull the camera's pull point waits, 0: unknown
    mutable std::mutex m_mutex;  // m_services
    Services m_services;
    DeviceInformation m_info;
};

}  // namespace onvif
