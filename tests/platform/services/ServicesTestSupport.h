// Helpers of the platform services' tests: a temporary folder that goes with the test, and a wait
// on the main run loop.
#pragma once

#include "platform/runtime/Files.h"
#include "platform/runtime/RunLoop.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kry-svc-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        m_path = p ? p : "";
    }
    ~TempDir() {
        if (!m_path.empty())
            rt::Files::removeRecursive(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return rt::Files::join(m_path, name); }

private:
    std::string m_path;
};

// Serves the main loop until pred() holds (generous real-time bound).
inline bool runMainUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return rt::RunLoop::main().runUntil(pred, limit);
}
