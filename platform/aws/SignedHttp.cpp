/*
 * Sends one HTTP request through the dynamically loaded libcurl, after checking that the endpoint,
 * region and credentials are usable, and libcurl signs it with SigV4. signedHttpCall builds the
 * URL from the endpoint and the already-encoded path, adds the caller's headers and body, and
 * collects the answer through onData into a size-limited Sink. Failures come back as NotConfigured
 * or Transport errors in the HttpAnswer, and any status that arrives is left for the caller to
 * judge. The file also holds the shared helpers for error text, logging to standard error and
 * percent-encoding.
 */
#include "platform/aws/SignedHttp.h"

#include "platform/runtime/CurlLibrary.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace aws {

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::None: return "none";
    case ErrorKind::NotConfigured: return "not configured";
    case ErrorKind::BadArgument: return "bad argument";
    case ErrorKind::Transport: return "transport";
    case ErrorKind::Service: return "service";
    case ErrorKind::BadAnswer: return "bad answer";
    }
    // Reached only for a value outside the listed enumerators, since the switch has no default.
    return "?";
}

// Parts that are zero or empty are left out. For example, Service with status 404, code
// "NoSuchKey" and message "gone" gives "service 404 NoSuchKey: gone".
std::string describe(const Error& error) {
    std::string out = errorKindName(error.kind);
    if (error.httpStatus) {
        out += ' ';
        out += std::to_string(error.httpStatus);
    }
    if (!error.code.empty()) out += " " + error.code;
    if (!error.message.empty()) out += ": " + error.message;
    return out;
}

void logLine(const std::string& line) { std::fprintf(stderr, "aws: %s\n", line.c_str()); }

std::string uriEncode(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte grows to at most three characters, so one reservation covers the worst case.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            // Upper-case hex: a space becomes "%20", and the two UTF-8 bytes of "é" become
            // "%C3%A9".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

bool usableText(const std::string& text) {
    // Used for the key id and the secret. Bytes above 0x7f pass.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool usableRegion(const std::string& region) {
    // Only lower-case letters, digits and "-", at most 32 characters. The region goes into the
    // colon-separated sigv4 string below, and this set can hold no ":".
    if (region.empty() || region.size() > 32) return false;
    for (char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool usableEndpoint(const std::string& endpoint) {
    auto starts = [&](const char* p) { return endpoint.rfind(p, 0) == 0; };
    if (!(starts("http://") || starts("https://"))) return false;
    for (unsigned char c : endpoint)
        if (c <= 0x20 || c == 0x7f || c == '?' || c == '#') return false;
    return true;
}

// body points into the HttpAnswer being filled. overflow tells a write stopped at the limit apart
// from other libcurl failures.
struct Sink {
    std::string* body;
    size_t limit;
    bool overflow = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // A whole chunk is refused when it would cross the limit, so body never grows past limit: with
    // limit 100 and 90 bytes held, a 20-byte chunk is refused. Returning a count other than n
    // makes libcurl end the transfer with a write error.
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0; // stops the transfer
    }
    sink->body->append(data, n);
    return n;
}

} // namespace

HttpAnswer signedHttpCall(const ServiceConfig& config, const std::string& service, const HttpCall& call) {
    HttpAnswer answer;
    // An empty endpoint is checked before anything else, so a service that was never set up is
    // reported as NotConfigured without its region or credentials being judged.
    if (config.endpoint.empty()) {
        answer.error = Error::make(ErrorKind::NotConfigured, "no endpoint set for " + service);
        return answer;
    }
    if (!usableEndpoint(config.endpoint) || !usableRegion(config.region) ||
        !usableText(config.credentials.accessKeyId) || !usableText(config.credentials.secretAccessKey) ||
        config.credentials.accessKeyId.find(':') != std::string::npos) {
        answer.error = Error::make(ErrorKind::NotConfigured, "endpoint, region or credentials unusable for " + service);
        return answer;
    }
    const auto* lib = rt::CurlLibrary::get();
    if (!lib) {
        answer.error = Error::make(ErrorKind::Transport, "the HTTP library cannot be loaded");
        return answer;
    }
    // From here on, every return path frees the handle with curl_easy_cleanup.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->curl_easy_init(), lib->curl_easy_cleanup);
    if (!curl) {
        answer.error = Error::make(ErrorKind::Transport, "no HTTP handle");
        return answer;
    }
    std::string url = config.endpoint;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += call.path;

    // For region "us-east-1" and service "s3", this gives "aws:amz:us-east-1:s3", the provider,
    // region and service that libcurl signs for.
    const std::string sigv4 = "aws:amz:" + config.region + ":" + service;
    struct curl_slist* headers = nullptr;
    // Each pair becomes one "Name: value" line. libcurl signs these headers along with its own.
    for (const auto& [name, value] : call.headers) headers = lib->curl_slist_append(headers, (name + ": " + value).c_str());
    // No "Expect:" to switch off 100-continue here: libcurl 7.88's signer would sign the removed
    // header as empty while it is never sent, and the service refuses the signature. Bodies given
    // in one piece below 1 MiB are sent without that round trip anyway.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, lib->curl_slist_free_all);

    // sink lives in this stack frame and is reached by onData through CURLOPT_WRITEDATA, so it
    // must outlive curl_easy_perform.
    Sink sink{&answer.body, call.maxAnswerBytes};
    CURL* h = curl.get();
    lib->curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, and redirects are not followed, so a 3xx answer comes back
    // as its status.
    lib->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, because calls may run on several
    // threads.
    lib->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(config.connectTimeout.count()));
    lib->curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(config.timeout.count()));
    lib->curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
    lib->curl_easy_setopt(h, CURLOPT_USERNAME, config.credentials.accessKeyId.c_str());
    lib->curl_easy_setopt(h, CURLOPT_PASSWORD, config.credentials.secretAccessKey.c_str());
    lib->curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    lib->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    lib->curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (call.method == "POST" || call.method == "PUT") {
        // The signer hashes the body given here.
        lib->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
        // libcurl does not copy POSTFIELDS and reads call.body during curl_easy_perform. That
        // works because the caller's HttpCall outlives this function.
        lib->curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
        // POSTFIELDS makes the request a POST, and CUSTOMREQUEST then changes only the method word
        // to PUT while keeping the body.
        if (call.method == "PUT") lib->curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (call.method != "GET") {
        // Any other method is sent under its own name without a body.
        lib->curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }

    CURLcode rc = lib->curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // A chunk refused by onData shows up as a libcurl error, and the overflow flag turns it
        // into a message that gives the limit.
        std::string why = sink.overflow ? "answer larger than " + std::to_string(call.maxAnswerBytes) + " bytes"
                                         : lib->curl_easy_strerror(rc);
        answer.error = Error::make(ErrorKind::Transport, why);
        // A partial answer is dropped, so a failed call returns no bytes.
        answer.body.clear();
        return answer;
    }
    long status = 0;
    // Read only after a successful transfer. status stays 0 if nothing is reported.
    lib->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    answer.status = int(status);
    return answer;
}

} // namespace aws
