// cloudsim's simulated cloud account service: accounts with their tokens and devices, push
// registrations and push configurations, all in memory (optionally saved to a JSON file), served
// under "/services/p2p_openapi_v1/" as the phone's cloud REST client expects. Every request is
// logged for tests to check what the client sent. Control endpoints under "/control/" (and the
// same operations as C++ calls for in-process tests) seed accounts and devices, expire tokens,
// switch fault modes and deliver alarm pushes to the app's push socket.
//
// Answers of the account endpoints ("state"): 0 success; login -1 unknown user, -2 wrong
// password; sign-up -1 user exists, -2 missing user name or password, -3 wrong captcha; every
// token endpoint -1 unknown or empty token, -2 expired token; -3 device already on the account,
// -4 a request key missing, -5 device not on the account. A request body that is not a JSON
// object answers -4. The device list with a refused token answers the object {"state": N}.
#pragma once

#include "tools/cloudsim/Http.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cloudsim {

constexpr const char* kBasePath = "/services/p2p_openapi_v1/";
constexpr const char* kDefaultCaptcha = "FJWRZAO_LXKOTZO_RLH";

// What the service does with the API requests (control requests are never affected).
struct Fault {
    enum class Mode {
        None,
        NoAnswer,   // keep the connection open, never answer
        Close,      // close the connection without an answer
        Http500,    // HTTP 500 with a JSON body {"state":0}
        Http401,    // HTTP 401 with a JSON body {"state":0}
        NoState,    // 200 with a JSON object without "state"
        NotJson,    // 200 with a body that is not JSON
        EmptyBody,  // 200 with an empty body
        State,      // 200 with {"state": state} (a refusal of the service)
        Body,       // 200 with `body` as it stands (replies no honest service would send)
    };
    Mode mode = Mode::None;
    int state = 0;
    std::string endpoint; // only requests to this endpoint ("users/login"); empty: all
    int count = -1;       // number of requests it applies to; -1: until cleared
    std::string body;     // the answer of Mode::Body
};

std::optional<Fault::Mode> faultModeFromName(const std::string& name);

struct LoggedRequest {
    std::string method;
    std::string endpoint;    // path after the base path, percent-encoded as sent
    std::string contentType;
    std::string body;
    nlohmann::json json;     // the parsed body; null when it is not JSON
};

struct Alarm {
    std::string devicesn;
    int channel = 0;
    int alarmtype = 0x0101;
    std::string time;       // UTC "yyyy-MM-dd HH:mm:ss"; now when empty
    std::string extend = ".jpg";
    int num = 1;
    int channelMask = 1;
    int diskNo = 0;
    std::string nowOfDay;   // UTC "HH:mm:ss" used for the do-not-disturb test; now when empty
};

class Service {
public:
    Service();
    ~Service();

    // Starts the HTTP server on 127.0.0.1 (port 0: the OS chooses).
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;
    // "http://127.0.0.1:PORT", the client's base address.
    std::string baseAddress() const;

    // The whole request handling, also usable without a server.
    HttpResponse handle(const HttpRequest& request);

    // Seeding and inspection.
    void addAccount(const std::string& loginname, const std::string& password, const std::string& email = "");
    // Adds or replaces a device of an account; devstate: a JSON value, or nothing for no key.
    bool addDevice(const std::string& loginname, const std::string& devicesn, const std::string& devicename,
                   const std::string& password, std::optional<nlohmann::json> devstate = nlohmann::json("1"));
    bool hasDevice(const std::string& loginname, const std::string& devicesn) const;
    nlohmann::json device(const std::string& loginname, const std::string& devicesn) const;
    // Tokens given out for the account, in order.
    std::vector<std::string> tokensOf(const std::string& loginname) const;
    // Expires one token, or every token of an account.
    void expireToken(const std::string& token);
    void expireTokensOf(const std::string& loginname);
    // Push tokens registered for a device.
    std::set<std::string> registrations(const std::string& devicesn) const;
    void registerPush(const std::string& devicesn, const std::string& pushtoken);
    nlohmann::json pushConfig(const std::string& pushtoken) const;
    void setPushConfig(const std::string& pushtoken, const nlohmann::json& config);

    // Called with the endpoint before each API request is answered, on the connection's thread
    // (tests hold an answer back with it); empty: none.
    void setBeforeAnswer(std::function<void(const std::string& endpoint)> hook);

    void setFault(const Fault& fault);
    void clearFault();
    void setCaptcha(const std::string& captcha);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requestsTo(const std::string& endpointPrefix) const;
    void clearRequests();

    // The app's push socket (a UNIX stream socket path); empty: pushes are not delivered.
    void setPushSocket(const std::string& path);
    // Delivers the alarm's push payload to the push socket once for every push token registered
    // for its device whose configuration lets it through; answers how many were delivered.
    int deliverAlarm(const Alarm& alarm);
    // The payload of an alarm as the push service sends it.
    static nlohmann::json alarmPayload(const Alarm& alarm);

    // Saving: with a state file set, the state is loaded at once and written after each change.
    bool setStateFile(const std::string& path);
    nlohmann::json snapshot() const;

private:
    HttpResponse api(const HttpRequest& request, const std::string& endpoint);
    HttpResponse control(const HttpRequest& request, const std::string& what);
    std::optional<HttpResponse> faultAnswer(const std::string& endpoint);
    void changed();

    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace cloudsim
