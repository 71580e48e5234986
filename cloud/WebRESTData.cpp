/*
 * Implements the cloud service client. Each public call checks its arguments, builds a JSON
 * request and hands it to post(), which sends it through perform() using the run-time loaded
 * libcurl and turns the outcome into a result code. The device list is the exception: it builds a
 * GET URL and reads an array. Reply members are read through intOf, textOfMember and boolOf, which
 * accept the service's loose typing and clamp numbers into int. The only mutable state is the
 * atomic time-out, and the service address is re-read from user defaults on every call.
 */
#include "cloud/WebRESTData.h"

#include "platform/runtime/CurlLibrary.h"
#include "platform/runtime/UserDefaults.h"


#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

using json = nlohmann::json;
using Text = WebRESTData::Text;

// A reply larger than this is no answer of the service; the call fails with -11.
constexpr size_t kMaxReplyBytes = 4u << 20;

// An oversized reply also ends as kNoReply, because collect aborting the transfer makes
// curl_easy_perform fail.
enum : int { kOK = 0, kRefused = -100, kNoReply = -11, kEmptyList = -1 };

// Guards built on filled refuse both absent and empty text. Guards testing only presence let ""
// through, as addDevice does for its token.
bool filled(const Text& t) { return t && !t->empty(); }
std::string textOf(const Text& t) { return t ? *t : std::string(); }

// received stays false both when libcurl is unavailable and when the transfer fails; status is
// meaningful only when it is true.
struct Reply {
    bool received = false; // an HTTP answer arrived
    long status = 0;
    std::string body;
};

// This is the libcurl write callback. Returning anything other than size*count makes libcurl stop
// with a write error. Example: with 4194000 bytes already stored, a 1000-byte chunk passes the
// 4194304-byte limit and 0 is returned.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kMaxReplyBytes) return 0; // aborts the transfer
    body->append(data, n);
    return n;
}

// One request, no connection reuse, on the calling thread.
Reply perform(const std::string& url, const std::optional<std::string>& postBody, long timeout) {
    // Every early return below leaves received false, which callers turn into kNoReply.
    Reply reply;
    const auto* lib = rt::CurlLibrary::get();
    if (!lib) return reply;
    // The handle is owned with the library's own cleanup function, so it is freed on every return
    // path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(lib->curl_easy_init(), lib->curl_easy_cleanup);
    if (!curl) return reply;
    CURL* h = curl.get();
    // If the first append fails, no header list is sent. The Expect line is appended only onto an
    // existing list, and if that append fails the first list is kept.
    curl_slist* headers = lib->curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before larger bodies: the body goes with the request.
    if (curl_slist* more = headers ? lib->curl_slist_append(headers, "Expect:") : nullptr) headers = more;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, lib->curl_slist_free_all);
    lib->curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits the transfer to http and https, so a base address with any other scheme fails instead
    // of being fetched.
    lib->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which is what lets the client run on
    // several threads at once.
    lib->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    lib->curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    lib->curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    lib->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    // The body is collected whatever the status, but callers ignore it unless the status is 200.
    lib->curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (postBody) {
        lib->curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The length is given explicitly, so the body is not measured as a C string. libcurl reads
        // the caller's buffer during perform, so postBody must outlive this call, which it does
        // here.
        lib->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(postBody->size()));
        lib->curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
    } else {
        lib->curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    // Time-outs, refused connections and the size abort all land here. HTTP error statuses still
    // count as a completed transfer and are judged by the callers.
    if (lib->curl_easy_perform(h) != CURLE_OK) return reply;
    lib->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.received = true;
    return reply;
}

// Example: 3000000000 becomes INT_MAX and -3000000000 becomes INT_MIN.
int clampInt(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// A reply's float as an int: compared as a double before any conversion (a float outside the
// integer types must never be converted as it stands); not a number counts as 0.
int clampDouble(double d) {
    if (std::isnan(d)) return 0;
    // INT_MAX and INT_MIN are exact in a double, so the bounds compare exactly. Values inside them
    // truncate toward zero: 1e12 gives INT_MAX and -3.7 gives -3.
    return d >= double(INT_MAX) ? INT_MAX : d <= double(INT_MIN) ? INT_MIN : int(d);
}

// The integer value of a reply member as the service's loose typing allows (number, numeric text,
// boolean); nothing for a missing or null member or one of another type.
std::optional<int> intOf(const json& object, const char* key) {
    // A reply that is not an object (an array or a scalar) yields nothing for any key.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const json& v = *it;
    // Unsigned first: is_number_integer() holds for unsigned numbers too, and an unsigned number
    // read as signed turns 2^64-1 into -1.
    if (v.is_number_unsigned()) {
        const unsigned long long u = v.get<unsigned long long>();
        // Example: 4294967295 becomes INT_MAX.
        return u > unsigned(INT_MAX) ? INT_MAX : int(u);
    }
    if (v.is_number_integer()) return clampInt(v.get<long long>());
    if (v.is_number_float()) return clampDouble(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return kry::intValue(v.get<std::string>());
    // Arrays, objects and null fall through to nothing.
    return std::nullopt;
}

// A reply member as text: a text as it stands, a number as its decimal text; nothing otherwise.
std::optional<std::string> textOfMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // An integer's dump is its decimal text, e.g. 42 gives "42".
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    // A float is truncated first, so 3.9 gives "3".
    if (it->is_number_float()) return std::to_string(clampDouble(it->get<double>()));
    return std::nullopt;
}

// Absent, non-object and null members all read as false.
bool boolOf(const json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        if (s.empty()) return false;
        const char c = s[0];
        // Only the first character is checked, so "yes", "True" and "t" are true. Other text falls
        // back to kry::intValue.
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        return kry::intValue(s) != 0;
    }
    // Numbers and booleans count as true when non-zero.
    auto n = intOf(object, key);
    return n && *n != 0;
}

// The POST procedure from the body on: send, then read "state". On state 0 the reply object is
// handed to `onSuccess`.
template <typename F>
int post(long timeout, const char* endpoint, const json& request, F onSuccess) {
    // The address is read on every call, so with no address nothing is sent.
    const std::string base = WebRESTData::serviceURL();
    if (base.empty()) return kNoReply;
    // Lossy: text that is not valid UTF-8 is replaced, never refused.
    const std::string body = request.dump(2, ' ', false, json::error_handler_t::replace);
    const Reply reply = perform(base + endpoint, body, timeout);
    // Only a 200 goes further. A 200 whose body carries a non-zero state is passed through as that
    // state.
    if (!reply.received || reply.status != 200) return kNoReply;
    const auto object = WebRESTData::objectFromJSON(reply.body);
    if (!object) return kNoReply;
    // The state may arrive as a number or as numeric text, since it is read through intOf.
    const auto state = intOf(*object, "state");
    if (!state) return kNoReply;
    // onSuccess runs synchronously on this thread before post returns, so callbacks that capture
    // the caller's out-pointers by reference stay valid.
    if (*state == 0) onSuccess(*object);
    return *state;
}

int post(long timeout, const char* endpoint, const json& request) {
    // The overload for endpoints whose success reply carries nothing to read.
    return post(timeout, endpoint, request, [](const json&) {});
}

// Answers "" when libcurl is unavailable or escaping fails, which leaves that path segment empty.
std::string escape(const std::string& s) {
    const auto* lib = rt::CurlLibrary::get();
    if (!lib) return std::string();
    char* e = lib->curl_easy_escape(nullptr, s.data(), int(s.size()));
    if (!e) return std::string();
    std::string out(e);
    lib->curl_free(e);
    return out;
}

// Members that are missing or of an unusable type leave the DeviceInfo default for that field.
DeviceInfo deviceFromElement(const json& element) {
    DeviceInfo info;
    if (auto v = textOfMember(element, "devicename")) info.setDevname(*v);
    if (auto v = textOfMember(element, "devicesn")) info.setUuid(*v);
    if (auto v = textOfMember(element, "password")) info.setPasswd(*v);
    if (auto v = textOfMember(element, "pushstate")) info.setPushType(*v);
    // devstate goes through intOf and back to text, so 1, "1", 1.0 and true all become "1".
    if (auto v = intOf(element, "devstate")) info.setOnline(std::to_string(*v));
    return info;
}

// Keeps the caller's order. An empty vector becomes an empty JSON array and is still sent.
json serialList(const std::vector<std::string>& serials) {
    json list = json::array();
    for (const auto& s : serials) list.push_back(s);
    return list;
}

} // namespace

std::string WebRESTData::baseAddress() {
    // A missing key gives "", which every operation treats as "no service".
    return rt::UserDefaults::standard().stringForKey(kBaseAddressKey).value_or("");
}

std::string WebRESTData::serviceURL() {
    std::string base = baseAddress();
    if (base.empty()) return base;
    if (base.back() != '/') base += '/';
    return base + kServicePath;
}

std::string WebRESTData::serverHost() {
    const std::string base = baseAddress();
    if (base.empty()) return std::string();
    const auto* lib = rt::CurlLibrary::get();
    if (!lib) return std::string();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(lib->curl_url(), lib->curl_url_cleanup);
    // CURLU_DEFAULT_SCHEME lets an address written without a scheme still parse, so its host can
    // be extracted.
    if (!url || lib->curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK)
        return std::string();
    char* host = nullptr;
    if (lib->curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::string();
    std::string out(host);
    lib->curl_free(host);
    return out;
}

// Zero and negative values are stored as given; timeout() maps them to the default.
void WebRESTData::setTimeout(std::chrono::milliseconds timeout) { m_timeoutMs = long(timeout.count()); }

std::chrono::milliseconds WebRESTData::timeout() const {
    const long ms = m_timeoutMs.load();
    // Example: after setTimeout(0ms) or setTimeout(-5ms) this answers 10000 ms.
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultTimeout;
}

std::optional<std::string> WebRESTData::JSONString(const nlohmann::json& object) {
    // Scalars are refused before dumping.
    if (!object.is_object() && !object.is_array()) return std::nullopt;
    try {
        // With the default strict handler, dump throws a json exception on invalid UTF-8; catching
        // it turns that into nothing.
        return object.dump(2);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> WebRESTData::objectFromJSON(std::string_view bytes) {
    // Parsing with exceptions disabled yields a discarded value instead of throwing; empty input
    // is discarded too.
    json v = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

int WebRESTData::loginWithUsername(const Text& username, const Text& password,
                                   std::string* receivedToken) const {
    // Login requires the token out-pointer, while registration accepts a null one.
    if (!filled(username) || !filled(password) || !receivedToken) return kRefused;
    const json request = {{"loginname", *username}, {"password", *password}};
    return post(timeout().count(), "users/login", request, [&](const json& r) {
        auto token = r.find("token");
        // A missing, non-text or empty token leaves *receivedToken untouched even though the call
        // still answers 0.
        if (token != r.end() && token->is_string() && !token->get<std::string>().empty())
            *receivedToken = token->get<std::string>();
    });
}

int WebRESTData::registerWithUsername(const Text& username, const Text& password, const Text& email,
                                      std::string* receivedToken) const {
    if (!filled(username) || !filled(password)) return kRefused;
    // The captcha comes from user defaults, or the built-in default when the key is unset.
    const std::string captcha =
        rt::UserDefaults::standard().stringForKey(kSignupCaptchaKey).value_or(kSignupCaptchaDefault);
    json request = {
        {"loginname", *username}, {"password", *password}, {"email", textOf(email)}, {"captcha", captcha}};
    return post(timeout().count(), "users/signup", request, [&](const json& r) {
        // Runs only on state 0. A non-empty text token replaces the previous value, an empty text
        // token keeps it, and a missing or non-text token clears it.
        if (!receivedToken) return;
        auto token = r.find("token");
        if (token != r.end() && token->is_string()) {
            if (!token->get<std::string>().empty()) *receivedToken = token->get<std::string>();
        } else {
            receivedToken->clear();
        }
    });
}

int WebRESTData::getDeviceListWithToken(const Text& token, const Text& pushToken,
                                        std::vector<DeviceInfo>* receivedDevices) const {
    // The push token may be empty but not absent, while the session token must be non-empty.
    if (!filled(token) || !pushToken || !receivedDevices) return kRefused;
    const std::string base = serviceURL();
    if (base.empty()) return kNoReply;
    // Both tokens are path text: escaped, so that no token can change what the URL names.
    const std::string url = base + "device/getDeviceListByToken/" + escape(*token) + "&" + escape(*pushToken);
    const Reply reply = perform(url, std::nullopt, timeout().count());
    if (!reply.received || reply.status != 200) return kNoReply;
    // An empty body is checked before parsing, since empty text would otherwise fail to parse and
    // read as -11.
    if (reply.body.empty()) return kEmptyList;
    const auto list = objectFromJSON(reply.body);
    if (!list) return kNoReply;
    if (!list->is_array()) {
        // An object carrying a refusal state (an expired token) is that state; anything else is
        // no answer of the service.
        const auto state = intOf(*list, "state");
        // Example: {"state":3} answers 3, while {"state":0} or an object without a state answers
        // -11.
        return state && *state != 0 ? *state : kNoReply;
    }
    // The caller's list is cleared only once an array has arrived. Non-object elements are
    // skipped, so [] answers 0 with an empty list.
    receivedDevices->clear();
    for (const auto& element : *list)
        if (element.is_object()) receivedDevices->push_back(deviceFromElement(element));
    return kOK;
}

namespace {
// Shared body for add and update. Absent text is sent as "", and ip, port and version are always
// fixed values.
json deviceRequest(const Text& token, const Text& name, const Text& serial, const Text& password,
                   const std::string& devstate, int devtype) {
    return {{"token", textOf(token)},
            {"devicesn", textOf(serial)},
            {"devicename", textOf(name)},
            {"password", textOf(password)},
            {"devstate", devstate},
            {"ip", ""},
            {"port", "0"},
            {"type", std::to_string(devtype)},
            {"version", ""}};
}
} // namespace

int WebRESTData::addDeviceWithToken(const Text& token, const Text& deivcename, const Text& devicesn,
                                    const Text& password, int devtype) const {
    // Add always sends devstate "1". The token may be empty text but must be present.
    if (!filled(deivcename) || !filled(devicesn) || !token) return kRefused;
    return post(timeout().count(), "device/addDevice",
                deviceRequest(token, deivcename, devicesn, password, "1", devtype));
}

int WebRESTData::updateDeviceWithToken(const Text& token, const Text& devicename, const Text& devicesn,
                                       const Text& password, const Text& devstate, int devtype) const {
    // Update sends the caller's devstate, or "" when it is absent.
    if (!filled(devicename) || !filled(devicesn) || !token) return kRefused;
    return post(timeout().count(), "device/updateDevice",
                deviceRequest(token, devicename, devicesn, password, textOf(devstate), devtype));
}

int WebRESTData::deleteDeviceWithToken(const Text& token, const Text& devicesn) const {
    // The token only needs to be present, while the serial must be non-empty.
    if (!token || !filled(devicesn)) return kRefused;
    return post(timeout().count(), "device/deleteDevice", {{"token", *token}, {"devicesn", *devicesn}});
}

int WebRESTData::registerDeviceToServerWithToken(const Text& token, const Text& devicesn,
                                                 const Text& pushToken) const {
    // The push type is always "0". The server field is "" when the base address has no parsable
    // host.
    if (!filled(devicesn) || !token || !filled(pushToken)) return kRefused;
    return post(timeout().count(), "mobiledevice.register",
                {{"token", *token},
                 {"devicesn", *devicesn},
                 {"pushtoken", *pushToken},
                 {"pushtype", "0"},
                 {"server", serverHost()}});
}

int WebRESTData::registerAllDevicesToServerWithToken(const Text& token,
                                                     const std::vector<std::string>* devicesnArr,
                                                     const Text& pushToken) const {
    // An empty serial list passes the guard.
    if (!devicesnArr || !token || !filled(pushToken)) return kRefused;
    return post(timeout().count(), "mobiledevice.registerEx",
                {{"token", *token},
                 {"devicesnlist", serialList(*devicesnArr)},
                 {"pushtoken", *pushToken},
                 {"pushtype", "0"},
                 {"server", serverHost()}});
}

int WebRESTData::unregisterAllDevicesToServerWithToken(const Text& token,
                                                       const std::vector<std::string>* devicesnArr,
                                                       const Text& pushToken) const {
    if (!devicesnArr || !token || !filled(pushToken)) return kRefused;
    // Unlike registration, unregistration sends no server field.
    return post(timeout().count(), "mobiledevice.unregisterEx",
                {{"token", *token},
                 {"devicesnlist", serialList(*devicesnArr)},
                 {"pushtoken", *pushToken},
                 {"pushtype", "0"}});
}

// The token is ignored.
int WebRESTData::getPushServerInfoWithToken(const Text&) const {
    return kOK;
}

int WebRESTData::updatePushConfigWithToken(const Text& token, const Text& pushToken, const Text& start,
                                           const Text& end, bool isPush, bool isDisturb) const {
    // Absent start and end times are sent as "".
    if (!token || !filled(pushToken)) return kRefused;
    return post(timeout().count(), "mobiledevice.pushconfigupload",
                {{"token", *token},
                 {"pushtoken", *pushToken},
                 {"bsleeptime", textOf(start)},
                 {"esleeptime", textOf(end)},
                 {"pushenable", isPush ? 1 : 0},
                 {"sleepenable", isDisturb ? 1 : 0}});
}

// Outputs are written only when the state is 0, and null pointers are skipped.
int WebRESTData::downloadPushConfigWithToken(const Text& token, const Text& pushToken, Text* start, Text* end,
                                             bool* isPush, bool* isDisturb) const {
    if (!token || !filled(pushToken)) return kRefused;
    return post(timeout().count(), "mobiledevice.pushconfigdownload",
                {{"token", *token}, {"pushtoken", *pushToken}}, [&](const json& r) {
                    // A missing or unreadable member sets the output to nothing, overwriting any
                    // earlier value.
                    if (start) *start = textOfMember(r, "bsleeptime");
                    if (end) *end = textOfMember(r, "esleeptime");
                    if (isPush) *isPush = boolOf(r, "pushenable");
                    if (isDisturb) *isDisturb = boolOf(r, "sleepenable");
                });
}
