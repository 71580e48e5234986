// Starts another program the way a desktop starts its own tools, and lets it run on by itself.
//
// The program is found by name on PATH (or given by path) and gets an argument vector: no shell
// reads anything, so every argument reaches it exactly as given, spaces, quotes, "$(...)" and all.
// Its standard input, output and error are /dev/null, none of this process's other files are open
// in it, its signal mask and dispositions are the defaults, and it runs in a session of its own (a
// terminal's Ctrl+C meant for this program does not reach it, and it outlives this program). It is
// reaped when it ends: `onExit`, when given, is told its exit status (-1: it ended by a signal) on a
// thread of its own. Any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace svc {

struct SpawnResult {
    bool started = false;
    int error = 0;  // errno of a start that failed (ENOENT: no such program)
    pid_t pid = -1;
};

SpawnResult spawnDetached(const std::vector<std::string>& argv, std::function<void(int exitStatus)> onExit = {});

} // namespace svc
