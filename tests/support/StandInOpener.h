// A stand-in for the desktop's `xdg-open`, first on PATH while the object lives: a shell script
// that records the arguments of each run, exactly as it got them (NUL-separated, in a file of that
// run's own), notes whether the descriptor named in KRY_OPENER_FD was open in it, and exits with
// the status given. Tests of whatever starts xdg-open read what it was asked.
#pragma once

#include "TempHome.h"

#include <string>
#include <vector>

namespace testsupport {

class StandInOpener {
public:
    explicit StandInOpener(int exitStatus = 0);
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    // The argument vectors of the runs that have ended, without the program's name, oldest first.
    std::vector<std::vector<std::string>> calls() const;
    // Waits (real time, sleeping) until at least `count` runs have ended; false when they did not
    // within `seconds`. Don't use it where the main loop must run meanwhile.
    bool waitForCalls(size_t count, double seconds = 10) const;
    // How many runs found the descriptor named in KRY_OPENER_FD open.
    size_t runsWithDescriptorOpen() const;
    // The folder the script lives in (first on PATH).
    const std::string& folder() const { return m_dir.path(); }

private:
    TempHome m_dir{"kry-opener"};
    ScopedEnv m_env;
};

} // namespace testsupport
