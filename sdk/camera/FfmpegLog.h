// libavformat's and libavcodec's own log lines, kept from ever showing a camera's credentials.
//
// FFmpeg writes URLs into some of its lines (a failed connection, a redirect) and, at its debug
// level, whole requests with their Authorization headers. Once a camera has connected, every line
// FFmpeg logs in this process goes through one callback: lines above the warning level are dropped
// (the requests among them), and what is left goes to the SDK's log (LogTag::Camera, as a
// diagnostic) with the user information of any URL replaced by "***" and every secret in use
// (CredentialsInUse) replaced too, as typed, percent-encoded or in Basic form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace camera {

// Installs the callback (once per process; later calls do nothing).
void installFfmpegLog();

// Registers a camera's user and password while a session may log with them; the destructor takes
// them back. Secrets shorter than four characters are not looked for as such (they would blank out
// ordinary words); the URL and level rules cover them.
class CredentialsInUse {
public:
    CredentialsInUse(const std::string& user, const std::string& password);
    ~CredentialsInUse();
    CredentialsInUse(const CredentialsInUse&) = delete;
    CredentialsInUse& operator=(const CredentialsInUse&) = delete;

private:
    std::vector<std::string> m_forms;
};

// The line as the log gets it: URLs' user information and the given secrets replaced.
std::string scrubLogLine(std::string line, const std::vector<std::string>& secrets);

// The forms of a secret looked for: as typed, percent-encoded, and "user:password" in base64.
std::vector<std::string> secretForms(const std::string& user, const std::string& password);

} // namespace camera
