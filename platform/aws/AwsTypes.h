// What every client of the table service and object storage shares: where a service is, who
// signs, and how a call failed.
#pragma once

#include <chrono>
#include <string>

namespace aws {

struct Credentials {
    std::string accessKeyId;
    std::string secretAccessKey; // never logged or shown
};

// One service as a client reaches it. An empty endpoint means "not configured": every call then
// fails with ErrorKind::NotConfigured and nothing is sent.
struct ServiceConfig {
    std::string endpoint;   // "http://host:port" or "https://host", without a path
    std::string region;     // "us-west-2"; signs the requests
    Credentials credentials;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds timeout{10000}; // whole call
};

enum class ErrorKind {
    None,
    NotConfigured, // no endpoint, or an endpoint, region or key that cannot be used
    BadArgument,   // the request was refused before sending (a name or key out of bounds)
    Transport,     // no answer: connection refused, time-out, answer larger than allowed
    Service,       // the service answered with an error (code and message below)
    BadAnswer,     // an answer we cannot read (not JSON, wrong shape, counts out of bounds)
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    int httpStatus = 0;
    std::string code;    // the service's error code, e.g. "ResourceNotFoundException"
    std::string message; // the service's or the transport's text; never holds the secret

    explicit operator bool() const { return kind != ErrorKind::None; }
    static Error make(ErrorKind kind, std::string message, int httpStatus = 0, std::string code = {}) {
        Error e;
        e.kind = kind;
        e.httpStatus = httpStatus;
        e.code = std::move(code);
        e.message = std::move(message);
        return e;
    }
};

const char* errorKindName(ErrorKind kind);
// "Service 400 ResourceNotFoundException: Requested resource not found", for logs.
std::string describe(const Error& error);

} // namespace aws
