/*
 * Gets and puts single objects in path-style object storage. Each call checks the bucket name and
 * key, builds the encoded path, adds the SHA-256 of the body as a header, and passes the request
 * to signedHttpCall, which signs and sends it. libcrypto's two digest functions are looked up at
 * the first hash and kept in a function-local static that all threads share. An answer other than
 * 200 becomes a Service error built from the <Code> and <Message> of its XML body, and every error
 * except NotConfigured is logged.
 */
#include "platform/aws/S3Client.h"

#include "platform/aws/SignedHttp.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <optional>

namespace aws {

namespace {

// libcrypto, opened at the first hash instead of when the program starts: the requests go through
// libcurl, which is opened at the first request and brings libcrypto with it anyway.
struct DigestFunctions {
    // The two pointers are set together or the whole struct is discarded, so a non-null
    // digestFunctions() result always has both.
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
};

const DigestFunctions* digestFunctions() {
#define KRY_STRINGIFY2(x) #x
#define KRY_STRINGIFY(x) KRY_STRINGIFY2(x)
    // The lambda runs once, even when several threads make the first call at the same time. A
    // failed load is kept as nullopt and is not retried on later calls.
    static const std::optional<DigestFunctions> functions = []() -> std::optional<DigestFunctions> {
        // The library stays loaded for the rest of the program, as a linked one would.
        void* handle = dlopen("libcrypto.so." KRY_STRINGIFY(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return std::nullopt;
        DigestFunctions f;
        f.digest = reinterpret_cast<decltype(f.digest)>(dlsym(handle, "EVP_Digest"));
        f.sha256 = reinterpret_cast<decltype(f.sha256)>(dlsym(handle, "EVP_sha256"));
        if (!f.digest || !f.sha256) return std::nullopt;
        return f;
    }();
    // Points into the static, which lives until the program exits, so callers may keep the
    // pointer.
    return functions ? &*functions : nullptr;
}

// libcurl 7.88's signer does not send the payload hash header that object storage requires, but it
// signs every header we add, so the client sends it itself. Empty when libcrypto cannot be loaded
// (then neither can libcurl, which needs it, and the request fails).
std::string sha256Hex(const std::string& data) {
    const DigestFunctions* f = digestFunctions();
    if (!f) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest returns zero on failure, and then the result is empty. For SHA-256, len becomes
    // 32, which gives 64 hex characters.
    if (!f->digest(data.data(), data.size(), digest, &len, f->sha256(), nullptr)) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // The high nibble comes first, in lower-case digits: a byte 0xA5 becomes "a5".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Returns the text between the first <name> and the next </name>, cut to max bytes, with control
// characters turned into spaces so the text can go into one log line. The result is empty when
// either tag is missing, and an opening tag with attributes is not matched. For example,
// "<Code>NoSuchKey</Code>" with name "Code" gives "NoSuchKey".
std::string xmlElement(const std::string& body, const std::string& name, size_t max) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    auto a = body.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    auto b = body.find(close, a);
    if (b == std::string::npos) return {};
    std::string text = body.substr(a, std::min(b - a, max));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// Accepts 1 to kMaxKeyBytes bytes with no control characters or DEL. Other bytes, including
// non-ASCII ones, pass and are percent-encoded by objectPath.
bool validKey(const std::string& key) {
    if (key.empty() || key.size() > S3Client::kMaxKeyBytes) return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string objectPath(const std::string& bucket, const std::string& key) {
    // The key keeps its "/" and has everything else encoded: bucket "b" and key "a/b c" give
    // "/b/a/b%20c". The bucket is not encoded, because validBucketName admits only characters that
    // need no encoding.
    return "/" + bucket + "/" + uriEncode(key, true);
}

} // namespace

bool S3Client::validBucketName(const std::string& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (char c : bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    // A leading "." or "-" and a ".." anywhere are refused, while the allowed characters may still
    // end the name.
    return bucket.front() != '.' && bucket.front() != '-' && bucket.find("..") == std::string::npos;
}

Error S3Client::serviceError(int status, const std::string& body) {
    std::string code = xmlElement(body, "Code", 100);
    // With no <Code> in the body, the status stands in as the code, for example "HTTP503".
    if (code.empty()) code = "HTTP" + std::to_string(status);
    return Error::make(ErrorKind::Service, xmlElement(body, "Message", 300), status, code);
}

GetObjectResult S3Client::getObject(const std::string& bucket, const std::string& key, size_t maxBytes) const {
    GetObjectResult result;
    if (!validBucketName(bucket) || !validKey(key)) {
        result.error = Error::make(ErrorKind::BadArgument, "get refused: bucket name or key");
        return result;
    }
    HttpCall http;
    http.method = "GET";
    http.path = objectPath(bucket, key);
    // A GET has no body, so the header carries the hash of the empty payload. The signer signs it
    // along with the other headers.
    http.headers = {{"x-amz-content-sha256", sha256Hex("")}};
    // An answer longer than maxBytes makes signedHttpCall report a Transport error with an empty
    // body.
    http.maxAnswerBytes = maxBytes;
    HttpAnswer answer = signedHttpCall(m_config, "s3", http);
    if (answer.error) {
        result.error = answer.error;
    } else if (answer.status != 200) {
        result.error = serviceError(answer.status, answer.body);
    } else {
        result.body = std::move(answer.body);
    }
    if (result.error && result.error.kind != ErrorKind::NotConfigured)
        logLine("storage get failed: " + describe(result.error));
    return result;
}

Error S3Client::putObject(const std::string& bucket, const std::string& key, const std::string& body,
                          const std::string& contentType) const {
    if (!validBucketName(bucket) || !validKey(key))
        return Error::make(ErrorKind::BadArgument, "put refused: bucket name or key");
    HttpCall http;
    http.method = "PUT";
    http.path = objectPath(bucket, key);
    http.headers = {{"Content-Type", contentType}, {"x-amz-content-sha256", sha256Hex(body)}};
    http.body = body;
    // The answer of a PUT is read only for its status and any error XML, so it is capped at 64
    // KiB.
    http.maxAnswerBytes = 64u << 10;
    HttpAnswer answer = signedHttpCall(m_config, "s3", http);
    Error error = answer.error;
    // A transport error stays as it is. Only an answer that did arrive, with a status other than
    // 200, becomes a Service error.
    if (!error && answer.status != 200) error = serviceError(answer.status, answer.body);
    if (error && error.kind != ErrorKind::NotConfigured) logLine("storage put failed: " + describe(error));
    return error;
}

} // namespace aws
