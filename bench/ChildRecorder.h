// A simulated recorder in a child process, for benchmarks that measure the SDK without the
// recorder's own work on their clock. The child starts a devsim::Device with the given settings and
// hands its ports back through a pipe; the destructor ends it, and so does the end of the parent in
// any other way (a crash, a kill): the child never outlives the benchmark. `port` is 0 when it did
// not start; `rawPort` is its raw stream's (Settings::raw_stream), else 0.
#pragma once

#include "tools/devsim/Device.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildRecorder {
    pid_t pid = -1;
    int port = 0, rawPort = 0;
    explicit ChildRecorder(const devsim::Settings& s) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Ended with the thread that made it (benchmarks run on the main thread), or now if the
            // parent is already gone.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(1);
            devsim::Device dev(s);
            const int p[2] = {dev.start() ? dev.port() : 0, dev.raw_port()};
            (void)!write(fds[1], p, sizeof p);
            for (;;) pause(); // until the parent ends it
        }
        close(fds[1]);
        int p[2] = {0, 0};
        if (read(fds[0], p, sizeof p) == sizeof p) port = p[0], rawPort = p[1];
        close(fds[0]);
    }
    ~ChildRecorder() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    ChildRecorder(const ChildRecorder&) = delete;
    ChildRecorder& operator=(const ChildRecorder&) = delete;
};
