// A small client of object storage: get one object (and put one, for tests and the demo data).
// Path-style addresses: <endpoint>/<bucket>/<key>, the key percent-encoded with its "/" kept.
// Each call blocks until the answer or the configured time-out; a client may be shared by threads.
#pragma once

#include "platform/aws/AwsTypes.h"

#include <cstddef>
#include <string>

namespace aws {

struct GetObjectResult {
    Error error;
    std::string body; // the object's bytes on success
};

class S3Client {
public:
    static constexpr size_t kDefaultMaxObjectBytes = 16u << 20;
    static constexpr size_t kMaxKeyBytes = 1024;

    explicit S3Client(ServiceConfig config) : m_config(std::move(config)) {}

    // An object larger than maxBytes fails as a transport error and nothing of it is returned.
    GetObjectResult getObject(const std::string& bucket, const std::string& key,
                              size_t maxBytes = kDefaultMaxObjectBytes) const;
    Error putObject(const std::string& bucket, const std::string& key, const std::string& body,
                    const std::string& contentType = "application/octet-stream") const;

    const ServiceConfig& config() const { return m_config; }

    // Lower-case letters, digits, "." and "-", 3 to 63 characters.
    static bool validBucketName(const std::string& bucket);
    // The error of an answer with a status other than 200: the <Code> and <Message> of its XML.
    static Error serviceError(int status, const std::string& body);

private:
    ServiceConfig m_config;
};

} // namespace aws
