/*
 * Routes FFmpeg's log lines through a scrubber that hides camera credentials. A process-wide map
 * counts, for each secret form, the CredentialsInUse objects holding it. The callback copies the
 * current forms under the lock, formats the line, replaces URL user information and then each form
 * with "***", and logs what is left. installFfmpegLog sets the callback once.
 */
#include "sdk/camera/FfmpegLog.h"

#include "sdk/base/Log.h"
#include "sdk/camera/StreamAddress.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace camera {

namespace {

// Forms shorter than this are not searched for; for example, a three-letter password is not
// matched as typed, though its base64 form with the user is longer.
constexpr size_t kMinSecret = 4;

std::mutex& secretsLock() {
    static std::mutex m;
    return m;
}
// Each form with the number of sessions using it.
std::map<std::string, int>& secrets() {
    // Allocated once and never deleted, so no exit-time destructor runs on the map while a late
    // log line may still read it.
    static auto* s = new std::map<std::string, int>;
    return *s;
}

// Standard base64 with '=' padding: three input bytes give four characters, "ab" gives three
// characters and one '='.
std::string base64(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = unsigned(uint8_t(in[i])) << 16 | unsigned(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = unsigned(uint8_t(in[i])) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = unsigned(uint8_t(in[i])) << 16 | unsigned(uint8_t(in[i + 1])) << 8;
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

void replaceAll(std::string& s, const std::string& what, const char* with) {
    if (what.empty()) return;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 3)) s.replace(at, what.size(), with);
}

// Per-thread state that av_log_format_line2 uses to tell whether the next line begins fresh and
// needs its prefix.
thread_local int t_printPrefix = 1;

void onFfmpegLine(void* avcl, int level, const char* fmt, va_list vl) {
    // Information, verbose and debug lines (the requests with their headers among them) are not
    // needed to tell what went wrong.
    if (level > AV_LOG_WARNING) return;
    char buf[1024];
    va_list copy;
    // Formats from a copy, so vl itself stays untouched.
    va_copy(copy, vl);
    av_log_format_line2(avcl, level, fmt, copy, buf, int(sizeof buf), &t_printPrefix);
    va_end(copy);
    std::vector<std::string> forms;
    {
        std::lock_guard<std::mutex> l(secretsLock());
        // The forms are copied under the lock and the scrubbing runs outside it, so a slow line
        // does not hold up sessions registering.
        for (const auto& [form, users] : secrets()) forms.push_back(form);
    }
    std::string line = scrubLogLine(buf, forms);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) kryLog(LogTag::Camera, "libav: %s", line.c_str());
}

} // namespace

std::vector<std::string> secretForms(const std::string& user, const std::string& password) {
    std::vector<std::string> out;
    for (const std::string& s : {password, percentEncode(password), base64(user + ":" + password)})
        if (s.size() >= kMinSecret) out.push_back(s);
    return out;
}

std::string scrubLogLine(std::string line, const std::vector<std::string>& forms) {
    // The user information of every URL: between "://" and the last '@' before the URL's path.
    for (size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
        const size_t begin = at + 3;
        size_t end = begin;
        while (end < line.size() && line[end] != '/' && line[end] != ' ' && line[end] != '\t' && line[end] != '\n' &&
               line[end] != '"' && line[end] != '\'')
            ++end;
        // The last '@' before the host part's end counts, so an '@' inside the password is covered
        // too.
        const size_t sign = line.rfind('@', end == 0 ? 0 : end - 1);
        if (sign != std::string::npos && sign >= begin && sign < end) line.replace(begin, sign - begin, "***");
    }
    // Longest first, so that a form inside another is not left half.
    std::vector<std::string> sorted = forms;
    // Longest first: a short form inside a longer one would otherwise break it up before the long
    // one is matched.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& f : sorted) replaceAll(line, f, "***");
    return line;
}

void installFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(onFfmpegLine); });
}

// The count per form lets two sessions share a password: it stays registered until the last of
// them is gone.
CredentialsInUse::CredentialsInUse(const std::string& user, const std::string& password)
    : m_forms(secretForms(user, password)) {
    std::lock_guard<std::mutex> l(secretsLock());
    for (const auto& f : m_forms) ++secrets()[f];
}

CredentialsInUse::~CredentialsInUse() {
    std::lock_guard<std::mutex> l(secretsLock());
    for (const auto& f : m_forms) {
        auto it = secrets().find(f);
        // A form is removed only when its count reaches zero.
        if (it != secrets().end() && --it->second <= 0) secrets().erase(it);
    }
}

} // namespace camera
