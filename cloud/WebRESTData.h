// WebRESTData: the client of the cloud account service (JSON over HTTP). Class operations only,
// no state: each call builds one request, sends it on the calling thread, waits for the reply or
// the 10-s time-out and answers a result code. Every call blocks, so callers run it off the main
// thread.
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

    static int loginWithUsername(const Text& username, const Text& password, std::string* receivedToken);
    static int registerWithUsername(const Text& username, const Text& password, const Text& email,
                                    std::string* receivedToken);
    // The only GET. On 0 the list is replaced by the devices of the reply, in reply order.
    static int getDeviceListWithToken(const Text& token, const Text& pushToken,
                                      std::vector<DeviceInfo>* receivedDevices);
    static int addDeviceWithToken(const Text& token, const Text& deivcename, const Text& devicesn,
                                  const Text& password, int devtype);
    static int updateDeviceWithToken(const Text& token, const Text& devicename, const Text& devicesn,
                                     const Text& password, const Text& devstate, int devtype);
    static int deleteDeviceWithToken(const Text& token, const Text& devicesn);
    static int registerDeviceToServerWithToken(const Text& token, const Text& devicesn, const Text& pushToken);
    static int registerAllDevicesToServerWithToken(const Text& token, const std::vector<std::string>* devicesnArr,
                                                   const Text& pushToken);
    static int unregisterAllDevicesToServerWithToken(const Text& token, const std::vector<std::string>* devicesnArr,
                                                     const Text& pushToken);
    // Sends nothing and answers 0.
    static int getPushServerInfoWithToken(const Text& token);
    static int updatePushConfigWithToken(const Text& token, const Text& pushToken, const Text& start,
                                         const Text& end, bool isPush, bool isDisturb);
    static int downloadPushConfigWithToken(const Text& token, const Text& pushToken, Text* start, Text* end,
                                           bool* isPush, bool* isDisturb);

    // Pretty-printed JSON text of an object or array; nothing for any other value or for text that
    // is not valid UTF-8.
    static std::optional<std::string> JSONString(const nlohmann::json& object);
    // The parsed value (a top-level fragment is accepted); nothing on any parse error.
    static std::optional<nlohmann::json> objectFromJSON(std::string_view bytes);

    // The service's base address from the settings ("" when none is set) and the URL the endpoint
    // paths are appended to ("" when none is set).
    static std::string baseAddress();
    static std::string serviceURL();
    // The host part of the base address (no scheme, port or path); "" when there is none.
    static std::string serverHost();

    // Tests shorten the 10-s request time-out; zero restores it.
    static void setTimeoutForTesting(std::chrono::milliseconds timeout);
};
