/*
 * Starts a program with posix_spawnp from a string vector turned into a null-terminated argument
 * array. The file actions open /dev/null as descriptors 0 and 1, copy 1 onto 2 and close every
 * descriptor from 3 up. The attributes clear the signal mask, reset every signal to its default
 * and start a new session. A detached thread then waits for the child and passes its exit status
 * to onExit. Failures come back as the error number the spawn calls return.
 */
#include "platform/services/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svc {

namespace {

// Closes what the file actions leave open: every descriptor from 3 up.
int closeTheRest(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // glibc 2.34 and later can close the whole range in a single file action.
    return posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    // Without closefrom: those below the limit one by one (closing one that is not open is no
    // error for the file actions of this library).
    const long limit = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
    for (long fd = 3; fd < limit; ++fd)
        if (::fcntl(int(fd), F_GETFD) != -1)
            if (int r = posix_spawn_file_actions_addclose(actions, int(fd))) return r;
    return 0;
#endif
}

} // namespace

SpawnResult spawnDetached(const std::vector<std::string>& argv, std::function<void(int exitStatus)> onExit) {
    SpawnResult result;
    // An empty vector or an empty program name starts nothing and reports EINVAL.
    if (argv.empty() || argv.front().empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawnp takes non-const char pointers; the strings belong to argv and outlive the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // These calls return an error number instead of setting errno, which is why it is stored
    // directly.
    if (int r = posix_spawn_file_actions_init(&actions)) {
        result.error = r;
        return result;
    }
    if (int r = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        result.error = r;
        return result;
    }
    // 0 and 1 are opened before the dup of 1 onto 2; the closes start at 3, so none of the three
    // is touched.
    int r = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!r) r = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!r) r = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!r) r = closeTheRest(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!r) r = posix_spawnattr_setsigmask(&attr, &none);
    if (!r) r = posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and defaults set just above are ignored, and no new session is
    // made.
    if (!r) r = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // Each step runs only if all before it succeeded; the attribute objects are destroyed either
    // way.
    if (!r) r = posix_spawnp(&pid, args.front(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (r) {
        result.error = r;
        return result;
    }
    result.started = true;
    result.pid = pid;
    // Reaped when it ends, however long it runs; told to whoever asked.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        pid_t w;
        do {
            w = ::waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        if (!onExit) return;
        // A normal exit(3) reports 3; a child ended by a signal, or a waitpid that failed, reports
        // -1.
        onExit(w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return result;
}

} // namespace svc
