// WebRESTData: the client of the cloud account service (JSON over HTTP). The cloud account
// (cloud::Account) owns the program's one client and lends it to the screens that send requests;
// its only state is the request time-out. Each call builds one request, sends it on the calling
// thread, waits for the reply or the time-out and answers a result code. Every call blocks, so
// callers run it off the main thread; one client may serve several threads at once.
//
// Result codes: 0 success; -100 the argument guard refused the call and nothing was sent; -11 no
// service address set, no connection, no reply in time, an HTTP status other than 200, or a 200
// whose body is not JSON or carries no "state"; -1 (device list only) a 200 with an empty body;
// any other value is the "state" the service answered.
//
// Text arguments are nullable: std::nullopt is "absent", "" is "empty"; the guards tell them apart.
// Tokens and passwords are never logged.
//
// The service address is the user-defaults text "cloud_base_url" (scheme, host, optional port and
// path prefix, e.g. "http://127.0.0.1:8080"); the fixed path "services/p2p_openapi_v1/" follows it.
// With no address every operation answers -11 at once.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WebRESTData {
public:
    using Text = std::optional<std::string>;

    // User-defaults keys and their defaults.
    static constexpr const char* kBaseAddressKey = "cloud_base_url";
    static constexpr const char* kSignupCaptchaKey = "cloud_signup_captcha";
    static constexpr const char* kSignupCaptchaDefault = "FJWRZAO_LXKOTZO_RLH";
    static constexpr const char* kServicePath = "services/p2p_openapi_v1/";

    int loginWithUsername(const Text& username, const Text& password, std::string* receivedToken) const;
    int registerWithUsername(const Text& username, const Text& password, const Text& email,
                             std::string* receivedToken) const;
    // The only GET. On 0 the list is replaced by the devices of the reply, in reply order.
    int getDeviceListWithToken(const Text& token, const Text& pushToken,
                               std::vector<DeviceInfo>* receivedDevices) const;
    int addDeviceWithToken(const Text& token, const Text& deivcename, const Text& devicesn,
                           const Text& password, int devtype) const;
    int updateDeviceWithToken(const Text& token, const Text& devicename, const Text& devicesn,
                              const Text& password, const Text& devstate, int devtype) const;
    int deleteDeviceWithToken(const Text& token, const Text& devicesn) const;
    int registerDeviceToServerWithToken(const Text& token, const Text& devicesn, const Text& pushToken) const;
    int registerAllDevicesToServerWithToken(const Text& token, const std::vector<std::string>* devicesnArr,
                                            const Text& pushToken) const;
    int unregisterAllDevicesToServerWithToken(const Text& token, const std::vector<std::string>* devicesnArr,
                                              const Text& pushToken) const;
    // Sends nothing and answers 0.
    int getPushServerInfoWithToken(const Text& token) const;
    int updatePushConfigWithToken(const Text& token, const Text& pushToken, const Text& start,
                                  const Text& end, bool isPush, bool isDisturb) const;
    int downloadPushConfigWithToken(const Text& token, const Text& pushToken, Text* start, Text* end,
                                    bool* isPush, bool* isDisturb) const;

    // Pretty-printed JSON text of an object or array; nothing for any other value or for text that
    // is not valid UTF-8.
    static std::optional<std::string> JSONString(const nlohmann::json& object);
    // The parsed value (a top-level fragment is accepted); nothing on any parse error.
    static std::optional<nlohmann::json> objectFromJSON(std::string_view bytes);

    // The service's base address from the settings ("" when none is set) and the URL the endpoint
    // paths are appended to ("" when none is set). Read at each call: a changed setting serves the
    // next request.
    static std::string baseAddress();
    static std::string serviceURL();
    // The host part of the base address (no scheme, port or path); "" when there is none.
    static std::string serverHost();

    // The request time-out, 10 s unless set otherwise; zero restores that.
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

private:
    std::atomic<long> m_timeoutMs{0};
};
