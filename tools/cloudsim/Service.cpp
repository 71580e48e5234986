/*
 * Simulates a cloud account service over HttpServer. handle logs each request under kBasePath,
 * runs the optional beforeAnswer hook, lets a configured fault replace the answer, and otherwise
 * dispatches to api; paths under /control/ go to control, which drives the same state for tests.
 * All state lives in Impl (accounts with devices, tokens, push registrations per serial, push
 * configs per push token, the fault, the captcha and the request log) under one mutex. Changes to
 * accounts, tokens, registrations and push configs call changed() with the mutex held, which
 * rewrites the state file when one is set. deliverAlarm writes one JSON payload to a Unix socket
 * for each push token that accepts an alarm.
 */
#include "tools/cloudsim/Service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace cloudsim {

using json = nlohmann::json;

namespace {

// Fields are kept as text as the API sends them; devstate defaults to the string "1" and may be
// empty so a device is stored and listed without that key.
struct DeviceRec {
    std::string devicesn, name, password, type = "1", ip, port = "0", version;
    std::optional<json> devstate = json("1");
};

// find returns a pointer into devices, which a later push_back or erase can invalidate.
struct AccountRec {
    std::string password, email;
    std::vector<DeviceRec> devices; // in the order they were added
    DeviceRec* find(const std::string& sn) {
        for (auto& d : devices)
            if (d.devicesn == sn) return &d;
        return nullptr;
    }
};

// Expired tokens stay in the map so checkToken can tell them (-2) from unknown ones (-1).
struct TokenRec {
    std::string loginname;
    bool expired = false;
};

json stateReply(int state) { return json{{"state", state}}; }

// The API reports most errors through a state inside a 200; other statuses are used only for
// method, routing and fault cases.
HttpResponse answer(const json& body, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// Used for a push token that never uploaded a config: pushing on, sleep off.
json defaultPushConfig() {
    return json{{"bsleeptime", "00:00:00"}, {"esleeptime", "00:00:00"}, {"pushenable", 1}, {"sleepenable", 0}};
}

// A request key that must be a text.
const std::string* textKey(const json& body, const char* key) {
    // The pointer is into body and lives only as long as body; a number 1 does not count as the
    // text "1".
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Any non-string element rejects the whole list; an empty array gives an empty vector.
std::optional<std::vector<std::string>> textList(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Only the integers 0 and 1 pass; true, 1.0 or "1" give nullopt.
std::optional<int> flagKey(const json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<long long>();
    if (v != 0 && v != 1) return std::nullopt;
    return int(v);
}

// Needs HH:MM:SS in eight characters; "07:30:00" passes, "24:00:00" fails the hour range, and
// "7:30:000" matches the trailing %c, making the count 4 and so failing.
bool isTimeOfDay(const std::string& s) {
    int h, m, sec;
    char tail;
    return s.size() == 8 && sscanf(s.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &tail) == 3 && h >= 0 && h < 24 &&
           m >= 0 && m < 60 && sec >= 0 && sec < 60;
}

// The time is in UTC, not local time.
std::string utcNow(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Whether the time of day lies in the window [start, end), which may wrap past midnight.
bool inWindow(const std::string& now, const std::string& start, const std::string& end) {
    // A window whose start equals its end never matches; text comparison orders zero-padded times
    // correctly. With start 22:00:00 and end 06:00:00 it wraps, so 23:10:00 and 05:59:59 are
    // inside and 06:00:00 is not.
    if (start == end) return false;
    if (start < end) return now >= start && now < end;
    return now >= start || now < end;
}

} // namespace

// An unknown name gives nullopt, which control answers with 400.
std::optional<Fault::Mode> faultModeFromName(const std::string& name) {
    static const std::map<std::string, Fault::Mode> names = {
        {"none", Fault::Mode::None},         {"no-answer", Fault::Mode::NoAnswer}, {"close", Fault::Mode::Close},
        {"http500", Fault::Mode::Http500},   {"http401", Fault::Mode::Http401},    {"no-state", Fault::Mode::NoState},
        {"not-json", Fault::Mode::NotJson},  {"empty", Fault::Mode::EmptyBody},    {"state", Fault::Mode::State},
        {"body", Fault::Mode::Body},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

struct Service::Impl {
    mutable std::mutex mutex;
    std::map<std::string, AccountRec> accounts;
    std::map<std::string, TokenRec> tokens;
    // Tokens per login name in creation order, kept because the tokens map sorts by token text.
    std::map<std::string, std::vector<std::string>> tokenOrder;
    // Push tokens registered for each device serial.
    std::map<std::string, std::set<std::string>> registrations;
    std::map<std::string, json> pushConfigs;
    Fault fault;
    std::string captcha = kDefaultCaptcha;
    std::vector<LoggedRequest> log;
    std::string pushSocket;
    std::string stateFile;
    std::unique_ptr<HttpServer> server;
    // Called without the mutex held, so the hook may call back into the Service.
    std::function<void(const std::string&)> beforeAnswer;
    std::mt19937_64 rng{std::random_device{}()};

    // Tokens hold characters that must be escaped in a URL path ('/', '+', '='), as the real
    // service's base64-like tokens do.
    std::string newToken(const std::string& loginname) {
        char hex[33];
        snprintf(hex, sizeof hex, "%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
        // E.g. "v1/" plus 32 hex digits, then "+3=" when three tokens already exist.
        std::string token = std::string("v1/") + hex + "+" + std::to_string(tokens.size()) + "=";
        tokens[token] = TokenRec{loginname, false};
        tokenOrder[loginname].push_back(token);
        return token;
    }

    // 0 and the account, or -1 (unknown or empty token) / -2 (expired).
    int checkToken(const std::string& token, AccountRec*& account) {
        account = nullptr;
        auto it = tokens.find(token);
        if (token.empty() || it == tokens.end()) return -1;
        if (it->second.expired) return -2;
        auto a = accounts.find(it->second.loginname);
        // A token whose account is gone counts as unknown.
        if (a == accounts.end()) return -1;
        account = &a->second;
        return 0;
    }

    // Builds the document changed() writes and snapshot() returns; fromJson reads the same shape.
    // tokenOrder is not written and fromJson rebuilds it in the order the tokens object lists
    // them.
    json toJson() const {
        json s;
        s["accounts"] = json::object();
        for (const auto& [name, a] : accounts) {
            json devices = json::array();
            for (const auto& d : a.devices) {
                json dj = {{"devicesn", d.devicesn}, {"devicename", d.name}, {"password", d.password},
                           {"type", d.type},         {"ip", d.ip},           {"port", d.port},
                           {"version", d.version}};
                // Written only when present, so a device stored without devstate reloads without
                // it.
                if (d.devstate) dj["devstate"] = *d.devstate;
                devices.push_back(dj);
            }
            s["accounts"][name] = {{"password", a.password}, {"email", a.email}, {"devices", devices}};
        }
        s["tokens"] = json::object();
        for (const auto& [t, r] : tokens) s["tokens"][t] = {{"loginname", r.loginname}, {"expired", r.expired}};
        s["registrations"] = json::object();
        for (const auto& [sn, set] : registrations) s["registrations"][sn] = set;
        s["pushconfigs"] = pushConfigs;
        return s;
    }

    // Merges into the current maps without clearing them: a loaded account replaces one of the
    // same name, tokens are overwritten, registrations and configs are added. Missing device
    // fields take the DeviceRec defaults.
    void fromJson(const json& s) {
        if (!s.is_object()) return;
        if (auto it = s.find("accounts"); it != s.end() && it->is_object()) {
            for (const auto& [name, a] : it->items()) {
                AccountRec rec;
                rec.password = a.value("password", "");
                rec.email = a.value("email", "");
                for (const auto& d : a.value("devices", json::array())) {
                    DeviceRec dr;
                    dr.devicesn = d.value("devicesn", "");
                    dr.name = d.value("devicename", "");
                    dr.password = d.value("password", "");
                    dr.type = d.value("type", "1");
                    dr.ip = d.value("ip", "");
                    dr.port = d.value("port", "0");
                    dr.version = d.value("version", "");
                    dr.devstate = d.contains("devstate") ? std::optional<json>(d["devstate"]) : std::nullopt;
                    rec.devices.push_back(dr);
                }
                accounts[name] = rec;
            }
        }
        if (auto it = s.find("tokens"); it != s.end() && it->is_object())
            for (const auto& [t, r] : it->items()) {
                tokens[t] = TokenRec{r.value("loginname", ""), r.value("expired", false)};
                tokenOrder[r.value("loginname", "")].push_back(t);
            }
        if (auto it = s.find("registrations"); it != s.end() && it->is_object())
            for (const auto& [sn, list] : it->items())
                for (const auto& p : list)
                    if (p.is_string()) registrations[sn].insert(p.get<std::string>());
        if (auto it = s.find("pushconfigs"); it != s.end() && it->is_object())
            for (const auto& [p, c] : it->items()) pushConfigs[p] = c;
    }
};

Service::Service() : m(std::make_unique<Impl>()) {}

Service::~Service() { stop(); }

bool Service::start(uint16_t port) {
    // The handler captures this, so the server must be stopped before the Service goes; the
    // destructor does that.
    m->server = std::make_unique<HttpServer>([this](const HttpRequest& r) { return handle(r); });
    return m->server->start("127.0.0.1", port);
}

void Service::stop() {
    if (m->server) m->server->stop();
}

uint16_t Service::port() const { return m->server ? m->server->port() : 0; }

std::string Service::baseAddress() const { return "http://127.0.0.1:" + std::to_string(port()); }

void Service::changed() {
    // Called with the mutex held.
    if (m->stateFile.empty()) return;
    // Writing to a .tmp file and renaming it over the state file means a reader never sees a
    // half-written file, and a failed write leaves the old file in place.
    const std::string tmp = m->stateFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << m->toJson().dump(2);
        if (!out) return;
    }
    std::rename(tmp.c_str(), m->stateFile.c_str());
}

bool Service::setStateFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->stateFile = path;
    // A missing file leaves the state as it is; a file that is not a JSON object returns false,
    // though the path is still set and the next change rewrites it.
    std::ifstream in(path);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        const json s = json::parse(ss.str(), nullptr, false);
        if (s.is_discarded() || !s.is_object()) return false;
        m->fromJson(s);
    }
    return true;
}

nlohmann::json Service::snapshot() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->toJson();
}

HttpResponse Service::handle(const HttpRequest& request) {
    std::string path = request.target;
    // The query is cut before routing, so ".../users/login?x=1" reaches users/login.
    if (const size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    const std::string base = kBasePath;
    // Only requests under kBasePath are logged and subject to faults; /control/ requests are not.
    if (path.rfind(base, 0) == 0) {
        const std::string endpoint = path.substr(base.size());
        std::function<void(const std::string&)> hook;
        LoggedRequest entry;
        entry.method = request.method;
        entry.endpoint = endpoint;
        if (auto it = request.headers.find("content-type"); it != request.headers.end()) entry.contentType = it->second;
        entry.body = request.body;
        const json parsed = json::parse(request.body, nullptr, false);
        // A body that is not JSON is logged with a null json field rather than rejected here.
        entry.json = parsed.is_discarded() ? json() : parsed;
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->log.push_back(std::move(entry));
            // The hook is copied under the lock and called after it is released, before the fault
            // check.
            hook = m->beforeAnswer;
        }
        if (hook) hook(endpoint);
        if (auto f = faultAnswer(endpoint)) return *f;
        return api(request, endpoint);
    }
    const std::string controlBase = "/control/";
    if (path.rfind(controlBase, 0) == 0) return control(request, path.substr(controlBase.size()));
    return answer(json{{"error", "not found"}}, 404);
}

// A fault with an endpoint hits only endpoints starting with that text. A positive count limits
// how many requests it hits and clears it on reaching zero (count 2 hits two requests); zero or a
// negative count keeps it until cleared. The fault is copied so the switch runs without the lock.
std::optional<HttpResponse> Service::faultAnswer(const std::string& endpoint) {
    Fault f;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        f = m->fault;
        if (f.mode == Fault::Mode::None) return std::nullopt;
        if (!f.endpoint.empty() && endpoint.rfind(f.endpoint, 0) != 0) return std::nullopt;
        if (m->fault.count > 0 && --m->fault.count == 0) m->fault = Fault{};
    }
    HttpResponse r;
    switch (f.mode) {
    case Fault::Mode::None: return std::nullopt;
    case Fault::Mode::NoAnswer: r.action = HttpResponse::Action::Hang; break;
    case Fault::Mode::Close: r.action = HttpResponse::Action::Close; break;
    case Fault::Mode::Http500: r = answer(stateReply(0), 500); break;
    case Fault::Mode::Http401: r = answer(stateReply(0), 401); break;
    case Fault::Mode::NoState: r = answer(json{{"result", "ok"}, {"token", "no-state-token"}}); break;
    case Fault::Mode::NotJson:
        r.body = "<html><body>Service Unavailable</body></html>";
        r.contentType = "text/html";
        break;
    // Status 200 with an empty body and the JSON content type.
    case Fault::Mode::EmptyBody: r.body.clear(); break;
    case Fault::Mode::State: r = answer(stateReply(f.state)); break;
    // The fault's raw body, sent as JSON content type.
    case Fault::Mode::Body: r.body = f.body; break;
    }
    return r;
}

HttpResponse Service::api(const HttpRequest& request, const std::string& endpoint) {
    // Token and push token come in the path, split at the first '&' and each percent-decoded:
    // "device/getDeviceListByToken/v1%2Fab%2B3%3D&pt" gives token "v1/ab+3=" and push token "pt".
    // No '&' gives state -4.
    const std::string listPrefix = "device/getDeviceListByToken/";
    if (endpoint.rfind(listPrefix, 0) == 0) {
        if (request.method != "GET") return answer(json{{"error", "method"}}, 405);
        const std::string rest = endpoint.substr(listPrefix.size());
        const size_t amp = rest.find('&');
        if (amp == std::string::npos) return answer(stateReply(-4));
        const std::string token = percentDecode(rest.substr(0, amp));
        const std::string pushtoken = percentDecode(rest.substr(amp + 1));
        std::lock_guard<std::mutex> lock(m->mutex);
        AccountRec* account = nullptr;
        if (int s = m->checkToken(token, account)) return answer(stateReply(s));
        json list = json::array();
        for (const auto& d : account->devices) {
            const auto reg = m->registrations.find(d.devicesn);
            // pushstate tells whether this push token is registered for the device.
            const bool pushed = reg != m->registrations.end() && reg->second.count(pushtoken);
            json e = {{"devicename", d.name},
                      {"devicesn", d.devicesn},
                      {"password", d.password},
                      {"pushstate", pushed ? "1" : "0"}};
            if (d.devstate) e["devstate"] = *d.devstate;
            list.push_back(e);
        }
        return answer(list);
    }
    // Every other endpoint is a POST with a JSON object body; any other body gets state -4.
    if (request.method != "POST") return answer(json{{"error", "method"}}, 405);
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer(stateReply(-4));

    std::lock_guard<std::mutex> lock(m->mutex);
    // Unknown name -1, wrong password -2; each success adds a new token and older ones stay valid.
    if (endpoint == "users/login") {
        const auto* name = textKey(body, "loginname");
        const auto* password = textKey(body, "password");
        if (!name || !password) return answer(stateReply(-4));
        auto it = m->accounts.find(*name);
        if (it == m->accounts.end()) return answer(stateReply(-1));
        if (it->second.password != *password) return answer(stateReply(-2));
        const std::string token = m->newToken(*name);
        changed();
        return answer(json{{"state", 0}, {"token", token}});
    }
    if (endpoint == "users/signup") {
        const auto* name = textKey(body, "loginname");
        const auto* password = textKey(body, "password");
        const auto* email = textKey(body, "email");
        const auto* captcha = textKey(body, "captcha");
        // The order of checks decides the state: missing or empty name or password -2, wrong
        // captcha -3, taken name -1. Email is optional.
        if (!name || !password || name->empty() || password->empty()) return answer(stateReply(-2));
        if (!captcha || *captcha != m->captcha) return answer(stateReply(-3));
        if (m->accounts.count(*name)) return answer(stateReply(-1));
        m->accounts[*name] = AccountRec{*password, email ? *email : "", {}};
        const std::string token = m->newToken(*name);
        changed();
        return answer(json{{"state", 0}, {"token", token}});
    }

    // All remaining endpoints need a live token; checkToken's -1 or -2 is returned as the state.
    const auto* token = textKey(body, "token");
    if (!token) return answer(stateReply(-4));
    AccountRec* account = nullptr;
    if (int s = m->checkToken(*token, account)) return answer(stateReply(s));

    if (endpoint == "device/addDevice" || endpoint == "device/updateDevice") {
        // All eight keys must be strings, devstate, port and type included; an empty serial is -4,
        // adding an existing serial -3, updating a missing one -5.
        const char* keys[] = {"devicesn", "devicename", "password", "devstate", "ip", "port", "type", "version"};
        std::map<std::string, std::string> v;
        for (const char* k : keys) {
            const auto* t = textKey(body, k);
            if (!t) return answer(stateReply(-4));
            v[k] = *t;
        }
        if (v["devicesn"].empty()) return answer(stateReply(-4));
        DeviceRec* existing = account->find(v["devicesn"]);
        const bool add = endpoint == "device/addDevice";
        if (add && existing) return answer(stateReply(-3));
        if (!add && !existing) return answer(stateReply(-5));
        DeviceRec rec;
        // Update starts from the stored record, though each field is then overwritten.
        if (existing) rec = *existing;
        rec.devicesn = v["devicesn"];
        rec.name = v["devicename"];
        rec.password = v["password"];
        rec.devstate = json(v["devstate"]);
        rec.ip = v["ip"];
        rec.port = v["port"];
        rec.type = v["type"];
        rec.version = v["version"];
        if (existing) *existing = rec;
        else account->devices.push_back(rec);
        changed();
        return answer(stateReply(0));
    }
    // Deleting also drops every push registration of that serial; an unknown serial is -5.
    if (endpoint == "device/deleteDevice") {
        const auto* sn = textKey(body, "devicesn");
        if (!sn) return answer(stateReply(-4));
        auto& ds = account->devices;
        for (auto it = ds.begin(); it != ds.end(); ++it)
            if (it->devicesn == *sn) {
                ds.erase(it);
                m->registrations.erase(*sn);
                changed();
                return answer(stateReply(0));
            }
        return answer(stateReply(-5));
    }
    // register takes one devicesn, the Ex forms a devicesnlist; pushtype must be a string but is
    // not stored.
    if (endpoint == "mobiledevice.register" || endpoint == "mobiledevice.registerEx" ||
        endpoint == "mobiledevice.unregisterEx") {
        const auto* pushtoken = textKey(body, "pushtoken");
        const auto* pushtype = textKey(body, "pushtype");
        if (!pushtoken || pushtoken->empty() || !pushtype) return answer(stateReply(-4));
        std::vector<std::string> serials;
        if (endpoint == "mobiledevice.register") {
            const auto* sn = textKey(body, "devicesn");
            if (!sn) return answer(stateReply(-4));
            serials.push_back(*sn);
        } else {
            auto list = textList(body, "devicesnlist");
            if (!list) return answer(stateReply(-4));
            serials = *list;
        }
        // Serials with no registration are skipped without error.
        if (endpoint == "mobiledevice.unregisterEx") {
            for (const auto& sn : serials) {
                auto it = m->registrations.find(sn);
                if (it != m->registrations.end()) it->second.erase(*pushtoken);
            }
        } else {
            // Registering needs a server key, and every serial is checked against the caller's
            // account before any is registered, so a list with one unknown serial changes nothing.
            if (!textKey(body, "server")) return answer(stateReply(-4));
            for (const auto& sn : serials)
                if (!account->find(sn)) return answer(stateReply(-5));
            for (const auto& sn : serials) m->registrations[sn].insert(*pushtoken);
        }
        changed();
        return answer(stateReply(0));
    }
    if (endpoint == "mobiledevice.pushconfigupload") {
        const auto* pushtoken = textKey(body, "pushtoken");
        const auto* b = textKey(body, "bsleeptime");
        const auto* e = textKey(body, "esleeptime");
        const auto push = flagKey(body, "pushenable");
        const auto sleep = flagKey(body, "sleepenable");
        // Both flags must be the integer 0 or 1 and both times HH:MM:SS; the config replaces any
        // earlier one for that push token.
        if (!pushtoken || pushtoken->empty() || !b || !e || !push || !sleep || !isTimeOfDay(*b) || !isTimeOfDay(*e))
            return answer(stateReply(-4));
        m->pushConfigs[*pushtoken] = json{{"bsleeptime", *b}, {"esleeptime", *e}, {"pushenable", *push},
                                          {"sleepenable", *sleep}};
        changed();
        return answer(stateReply(0));
    }
    if (endpoint == "mobiledevice.pushconfigdownload") {
        const auto* pushtoken = textKey(body, "pushtoken");
        if (!pushtoken || pushtoken->empty()) return answer(stateReply(-4));
        auto it = m->pushConfigs.find(*pushtoken);
        // A push token with no stored config gets the defaults, with state 0 added.
        json reply = it == m->pushConfigs.end() ? defaultPushConfig() : it->second;
        reply["state"] = 0;
        return answer(reply);
    }
    return answer(json{{"error", "not found"}}, 404);
}

HttpResponse Service::control(const HttpRequest& request, const std::string& what) {
    // An empty body counts as {}; str and num fall back when a key is absent or of the wrong type.
    const json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer(json{{"error", "body is not a JSON object"}}, 400);
    auto str = [&](const char* key, const std::string& fallback = "") {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    auto num = [&](const char* key, int fallback) {
        auto it = body.find(key);
        return it != body.end() && it->is_number_integer() ? it->get<int>() : fallback;
    };
    const json ok = {{"ok", true}};
    if (what == "requests" && request.method == "GET") {
        json out = json::array();
        for (const auto& r : requests())
            out.push_back({{"method", r.method}, {"endpoint", r.endpoint}, {"contentType", r.contentType},
                           {"body", r.body}, {"json", r.json}});
        return answer(out);
    }
    if (what == "state" && request.method == "GET") return answer(snapshot());
    // Only requests and state are GET; every other control path must be POST.
    if (request.method != "POST") return answer(json{{"error", "method"}}, 405);
    if (what == "requests/clear") {
        clearRequests();
        return answer(ok);
    }
    if (what == "fault") {
        const auto mode = faultModeFromName(str("mode", "none"));
        if (!mode) return answer(json{{"error", "unknown mode"}}, 400);
        // Omitting count gives -1, so the fault stays until cleared;
        // {"mode":"http500","endpoint":"users/","count":1} fails only the next users/ request.
        setFault(Fault{*mode, num("state", 0), str("endpoint"), num("count", -1), str("body")});
        return answer(ok);
    }
    if (what == "account") {
        if (str("loginname").empty()) return answer(json{{"error", "loginname"}}, 400);
        addAccount(str("loginname"), str("password"), str("email"));
        return answer(ok);
    }
    if (what == "device") {
        // devstate defaults to "1", takes any JSON value given, and devstate_missing true stores
        // the device without it.
        std::optional<json> devstate = json("1");
        if (body.contains("devstate")) devstate = body["devstate"];
        if (body.value("devstate_missing", false)) devstate.reset();
        if (!addDevice(str("loginname"), str("devicesn"), str("devicename"), str("password"), devstate))
            return answer(json{{"error", "no such account"}}, 400);
        return answer(ok);
    }
    if (what == "register") {
        registerPush(str("devicesn"), str("pushtoken"));
        return answer(ok);
    }
    if (what == "expire") {
        // A single token and all tokens of a login name may both be expired in one call.
        if (!str("token").empty()) expireToken(str("token"));
        if (!str("loginname").empty()) expireTokensOf(str("loginname"));
        return answer(ok);
    }
    if (what == "captcha") {
        setCaptcha(str("captcha"));
        return answer(ok);
    }
    if (what == "push-socket") {
        setPushSocket(str("path"));
        return answer(ok);
    }
    // Unset numbers keep Alarm's defaults; now sets the time of day checked against sleep windows,
    // and an empty time uses the current UTC time in the payload.
    if (what == "alarm") {
        Alarm a;
        a.devicesn = str("devicesn");
        a.channel = num("channel", a.channel);
        a.alarmtype = num("alarmtype", a.alarmtype);
        a.time = str("time");
        a.extend = str("extend", a.extend);
        a.num = num("num", a.num);
        a.channelMask = num("channelMask", a.channelMask);
        a.diskNo = num("diskNo", a.diskNo);
        a.nowOfDay = str("now");
        return answer(json{{"delivered", deliverAlarm(a)}});
    }
    return answer(json{{"error", "not found"}}, 404);
}

void Service::addAccount(const std::string& loginname, const std::string& password, const std::string& email) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Creates the account, or overwrites password and email of an existing one while keeping its
    // devices.
    auto& a = m->accounts[loginname];
    a.password = password;
    a.email = email;
    changed();
}

bool Service::addDevice(const std::string& loginname, const std::string& devicesn, const std::string& devicename,
                        const std::string& password, std::optional<nlohmann::json> devstate) {
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->accounts.find(loginname);
    if (it == m->accounts.end()) return false;
    DeviceRec rec;
    rec.devicesn = devicesn;
    rec.name = devicename;
    rec.password = password;
    rec.devstate = std::move(devstate);
    // An existing device with that serial is replaced whole, so type, ip, port and version return
    // to DeviceRec defaults.
    if (DeviceRec* d = it->second.find(devicesn)) *d = rec;
    else it->second.devices.push_back(rec);
    changed();
    return true;
}

bool Service::hasDevice(const std::string& loginname, const std::string& devicesn) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->accounts.find(loginname);
    return it != m->accounts.end() && it->second.find(devicesn);
}

nlohmann::json Service::device(const std::string& loginname, const std::string& devicesn) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Returns the device as toJson writes it, or null JSON when the account or serial is missing.
    const json s = m->toJson();
    for (const auto& d : s["accounts"].value(loginname, json::object()).value("devices", json::array()))
        if (d.value("devicesn", "") == devicesn) return d;
    return json();
}

std::vector<std::string> Service::tokensOf(const std::string& loginname) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Creation order, expired tokens included.
    auto it = m->tokenOrder.find(loginname);
    return it == m->tokenOrder.end() ? std::vector<std::string>{} : it->second;
}

void Service::expireToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // An unknown token is ignored, though the state file is still rewritten.
    if (auto it = m->tokens.find(token); it != m->tokens.end()) it->second.expired = true;
    changed();
}

void Service::expireTokensOf(const std::string& loginname) {
    std::lock_guard<std::mutex> lock(m->mutex);
    for (auto& [t, r] : m->tokens)
        if (r.loginname == loginname) r.expired = true;
    changed();
}

std::set<std::string> Service::registrations(const std::string& devicesn) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->registrations.find(devicesn);
    return it == m->registrations.end() ? std::set<std::string>{} : it->second;
}

void Service::registerPush(const std::string& devicesn, const std::string& pushtoken) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Does not check that the serial belongs to any account.
    m->registrations[devicesn].insert(pushtoken);
    changed();
}

nlohmann::json Service::pushConfig(const std::string& pushtoken) const {
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->pushConfigs.find(pushtoken);
    return it == m->pushConfigs.end() ? defaultPushConfig() : it->second;
}

void Service::setPushConfig(const std::string& pushtoken, const nlohmann::json& config) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->pushConfigs[pushtoken] = config;
    changed();
}

void Service::setFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // Faults are not part of the saved state, so changed() is not called.
    m->fault = fault;
}

void Service::setBeforeAnswer(std::function<void(const std::string& endpoint)> hook) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->beforeAnswer = std::move(hook);
}

void Service::clearFault() { setFault(Fault{}); }

void Service::setCaptcha(const std::string& captcha) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->captcha = captcha;
}

std::vector<LoggedRequest> Service::requests() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->log;
}

std::vector<LoggedRequest> Service::requestsTo(const std::string& endpointPrefix) const {
    std::vector<LoggedRequest> out;
    // Filters a copy of the log, so the lock is taken only inside requests().
    for (auto& r : requests())
        if (r.endpoint.rfind(endpointPrefix, 0) == 0) out.push_back(r);
    return out;
}

void Service::clearRequests() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->log.clear();
}

void Service::setPushSocket(const std::string& path) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->pushSocket = path;
}

nlohmann::json Service::alarmPayload(const Alarm& a) {
    const std::string time = a.time.empty() ? utcNow("%Y-%m-%d %H:%M:%S") : a.time;
    // Joins serial, channel, alarm type and time with underscores: serial ABC, channel 2, type 5
    // and time T give "ABC_2_5_T".
    const std::string mediakey =
        a.devicesn + "_" + std::to_string(a.channel) + "_" + std::to_string(a.alarmtype) + "_" + time;
    return json{{"aps",
                 {{"alert", "Alarm on " + a.devicesn},
                  {"badge", 1},
                  {"sound", "default"},
                  {"mediakey", mediakey},
                  {"data", {{"channelMask", a.channelMask}, {"diskNo", a.diskNo}}},
                  {"extend", a.extend},
                  {"num", a.num}}}};
}

int Service::deliverAlarm(const Alarm& alarm) {
    std::string socketPath;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        socketPath = m->pushSocket;
        // A serial with no registrations delivers nothing.
        auto reg = m->registrations.find(alarm.devicesn);
        if (reg == m->registrations.end()) return 0;
        const std::string now = alarm.nowOfDay.empty() ? utcNow("%H:%M:%S") : alarm.nowOfDay;
        for (const auto& pushtoken : reg->second) {
            auto it = m->pushConfigs.find(pushtoken);
            const json config = it == m->pushConfigs.end() ? defaultPushConfig() : it->second;
            if (config.value("pushenable", 1) == 0) continue;
            // With sleep on from 22:00:00 to 06:00:00 and now 23:00:00, this token is skipped.
            if (config.value("sleepenable", 0) != 0 &&
                inWindow(now, config.value("bsleeptime", ""), config.value("esleeptime", "")))
                continue;
            ++count;
        }
    }
    // Sending happens without the lock; no socket path or no accepting token means nothing is
    // sent.
    if (socketPath.empty() || count == 0) return 0;
    const std::string payload = alarmPayload(alarm).dump();
    int delivered = 0;
    // One connection per accepting token, each carrying the same payload; the count returned is of
    // payloads fully written.
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // A path too long for sun_path stops delivery; the memcpy copies the terminating zero too.
        if (socketPath.size() >= sizeof sa.sun_path) {
            ::close(fd);
            break;
        }
        memcpy(sa.sun_path, socketPath.c_str(), socketPath.size() + 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        size_t off = 0;
        while (ok && off < payload.size()) {
            const ssize_t n = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else off += size_t(n);
        }
        ::close(fd);
        if (ok) ++delivered;
    }
    return delivered;
}

} // namespace cloudsim
