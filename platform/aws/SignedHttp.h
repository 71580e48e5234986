// One HTTP call to a service, signed with AWS Signature Version 4 by libcurl itself
// (CURLOPT_AWS_SIGV4): the client only names the service and the region. Shared by the table and
// object-storage clients.
#pragma once

#include "platform/aws/AwsTypes.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace aws {

struct HttpCall {
    std::string method = "GET";  // GET, POST or PUT
    std::string path = "/";      // already percent-encoded, begins with "/"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    size_t maxAnswerBytes = 4u << 20; // a longer answer fails as a transport error
};

struct HttpAnswer {
    Error error;      // NotConfigured or Transport; None when an HTTP answer arrived
    int status = 0;
    std::string body;
};

// `service` is the signing name ("dynamodb", "s3"). Checks the configuration first: an empty or
// non-HTTP endpoint, a region that is not lower-case letters, digits and dashes, or a key id or
// secret that is empty or holds control characters gives NotConfigured without sending.
HttpAnswer signedHttpCall(const ServiceConfig& config, const std::string& service, const HttpCall& call);

// Percent-encodes all but the unreserved characters (A-Z a-z 0-9 - . _ ~); with keepSlash, "/" too.
std::string uriEncode(const std::string& text, bool keepSlash);

// One line on standard error, prefixed "aws: ". Callers never pass secrets.
void logLine(const std::string& line);

} // namespace aws
