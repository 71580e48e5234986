// What the calling thread alone spends: its user-space instructions (from the CPU's counter, when
// the kernel lets a process count its own) and its CPU time. A player's main thread draws and takes
// the pictures over; counted apart from the decoders' threads, its cost per picture is what the
// drawing adds, steadier than time on a shared machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

class ThreadCounters {
public:
    // Starts counting on the calling thread.
    ThreadCounters() {
        perf_event_attr a;
        std::memset(&a, 0, sizeof a);
        a.size = sizeof a;
        a.type = PERF_TYPE_HARDWARE;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        m_fd = int(::syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
        m_instructions0 = instructions();
        m_cpu0 = cpuSeconds();
    }
    ~ThreadCounters() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ThreadCounters(const ThreadCounters&) = delete;
    ThreadCounters& operator=(const ThreadCounters&) = delete;

    // Whether instructions are counted (false: no counter on this machine, or not allowed).
    bool countsInstructions() const { return m_fd >= 0; }
    // Since the start: user-space instructions, CPU seconds of the thread.
    double instructionsSince() const { return double(instructions() - m_instructions0); }
    double cpuSecondsSince() const { return cpuSeconds() - m_cpu0; }

private:
    uint64_t instructions() const {
        uint64_t v = 0;
        if (m_fd < 0 || ::read(m_fd, &v, sizeof v) != ssize_t(sizeof v)) return 0;
        return v;
    }
    static double cpuSeconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    int m_fd = -1;
    uint64_t m_instructions0 = 0;
    double m_cpu0 = 0;
};
