/*
 * Formats each SDK log line and sends it either to the sink the program set or to stderr. Both
 * public writers go through write, which copies the current sink under a mutex, so a sink replaced
 * on another thread stays alive for a call already in progress. The verbose flag is an atomic: the
 * first use sets it from KRY_VERBOSE, and kryLogSetVerbose or kryLogConfigure change it later.
 */
#include "sdk/base/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

bool verboseFromEnvironment() {
    const char* v = std::getenv("KRY_VERBOSE");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::atomic<bool>& verbose() {
    static std::atomic<bool> on{verboseFromEnvironment()};
    return on;
}

std::mutex g_sinkMutex;
std::shared_ptr<LogSink> g_sink;  // under g_sinkMutex

void write(LogTag tag, LogLevel level, const char* fmt, va_list ap) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    // A diagnostic is dropped before formatting unless the log is verbose, but a set sink receives
    // it either way.
    if (level == LogLevel::Diagnostic && !sink && !verbose().load(std::memory_order_relaxed)) return;
    char buf[1024];
    va_list again;
    // The first vsnprintf uses up ap, so a copy is kept for the second pass that a long line
    // needs.
    va_copy(again, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string line;
    // For example, a 1500-character message makes n 1500. line is sized 1501 so that vsnprintf has
    // room for its terminator, then cut back to 1500.
    if (static_cast<size_t>(n) >= sizeof buf) {
        line.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(line.data(), line.size(), fmt, again);
        line.resize(static_cast<size_t>(n));
    } else {
        line.assign(buf, static_cast<size_t>(n));
    }
    va_end(again);
    if (sink) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        (*sink)(tag, level, line);
        return;
    }
    // One write per line, so lines of different threads don't interleave.
    std::fprintf(stderr, (!line.empty() && line.back() == '\n') ? "%s" : "%s\n", line.c_str());
}

} // namespace

void kryLog(LogTag tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write(tag, LogLevel::Diagnostic, fmt, ap);
    va_end(ap);
}

void kryLogError(LogTag tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write(tag, LogLevel::Error, fmt, ap);
    va_end(ap);
}

bool kryLogIsVerbose() { return verbose().load(); }

void kryLogSetVerbose(bool on) { verbose().store(on); }

void kryLogConfigure(const std::vector<std::string>& args) {
    bool asked = std::find(args.begin(), args.end(), "--verbose") != args.end();
    kryLogSetVerbose(asked || verboseFromEnvironment());
}

void kryLogSetSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}
