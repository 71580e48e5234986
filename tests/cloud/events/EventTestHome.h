// A temporary home folder for the event-store tests (its Documents hold "EventImage" and its
// Library the user defaults with the event-service settings), and a TZ set for one scope.
#pragma once

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace eventtest {

class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/kry-events-XXXXXX";
        m_dir = mkdtemp(tmpl);
        rt::Paths::setHome(m_dir + "/home");
        rt::Paths::ensureHomeLayout();
    }
    ~TempHome() {
        rt::Paths::setHome("");
        rt::Files::removeRecursive(m_dir);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    // A folder beside the home (outside Documents), for checks that nothing escapes.
    const std::string& root() const { return m_dir; }

private:
    std::string m_dir;
};

class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ() {
        if (m_old) setenv("TZ", m_old->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

} // namespace eventtest
