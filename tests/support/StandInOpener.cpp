/*
 * Writes an xdg-open shell script into its own temporary folder and puts that folder first on
 * PATH. Each run of the script leaves a NUL-separated ".args" file in runs/, plus an ".fd" marker
 * when the named descriptor was open in it. calls, waitForCalls and runsWithDescriptorOpen only
 * read that folder.
 */
#include "StandInOpener.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

StandInOpener::StandInOpener(int exitStatus) {
    // m_dir, a member, already exists here, so the script can be written into it.
    const std::string script = m_dir / "xdg-open";
    {
        std::ofstream out(script);
        // Each run writes its own file (named by the time and its pid), whole or not at all.
        out << "#!/bin/sh\n"
               "dir='" << m_dir.path() << "/runs'\n"
               "name=\"$(date +%s%N)-$$\"\n"
               "mkdir -p \"$dir\"\n"
               "if [ -n \"$KRY_OPENER_FD\" ] && [ -e \"/proc/$$/fd/$KRY_OPENER_FD\" ]; then : > \"$dir/$name.fd\"; fi\n"
               "printf '%s\\0' \"$@\" > \"$dir/$name.tmp\"\n"
               "mv \"$dir/$name.tmp\" \"$dir/$name.args\"\n"
               "exit "
            << exitStatus << "\n";
    }
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    m_env.set("PATH", m_dir.path() + ":" + (path && *path ? path : "/usr/bin:/bin"));
}

std::vector<std::vector<std::string>> StandInOpener::calls() const {
    std::vector<std::string> files;
    std::error_code ec;
    // The error code covers a runs/ folder that no run has made yet, giving no calls.
    for (const auto& e : fs::directory_iterator(m_dir / "runs", ec))
        if (e.path().extension() == ".args") files.push_back(e.path().string());
    // Names start with the start time in nanoseconds, all with the same number of digits, so text
    // order is start order. Only renamed ".args" files count, so a run still writing is not seen.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        size_t from = 0;
        // printf ends every argument with a NUL, so a run with no arguments gives an empty vector.
        for (size_t at = all.find('\0'); at != std::string::npos; at = all.find('\0', from)) {
            args.push_back(all.substr(from, at - from));
            from = at + 1;
        }
        out.push_back(std::move(args));
    }
    return out;
}

bool StandInOpener::waitForCalls(size_t count, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Rereads the folder every 10 ms until enough ".args" files exist or the deadline passes.
    while (calls().size() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts the ".fd" markers; the script makes one only when KRY_OPENER_FD is set and /proc shows
// that descriptor in its own process.
size_t StandInOpener::runsWithDescriptorOpen() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_dir / "runs", ec))
        if (e.path().extension() == ".fd") ++n;
    return n;
}

} // namespace testsupport
