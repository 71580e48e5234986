// The simulated recorder's H.264 loops for a benchmark's FFmpeg reference, encoded in a child
// process and handed back whole through a pipe: the benchmark's own process never runs the
// encoder, whose buffers would otherwise stay in its peak memory (the reference's memory is that of
// decoding the streams, as the SDK's is, whose recorders run in child processes too).
#pragma once

#include "tools/devsim/Media.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace child_loops_detail {

inline bool writeAll(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= size_t(w);
    }
    return true;
}

inline bool readAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

} // namespace child_loops_detail

// One loop a label, of the given size, rate, key-frame interval and length (as devsim::video_loop
// makes them); empty when the child could not make every one.
inline std::vector<std::shared_ptr<const devsim::VideoLoop>> childVideoLoops(int width, int height, int fps, int gop,
                                                                             int frames,
                                                                             const std::vector<std::string>& labels) {
    using namespace child_loops_detail;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        for (const auto& label : labels) {
            auto loop = devsim::video_loop(width, height, fps, gop, frames, label);
            const uint32_t units = loop ? uint32_t(loop->units.size()) : 0;
            if (!writeAll(fds[1], &units, sizeof units)) _exit(1);
            for (uint32_t i = 0; i < units; ++i) {
                const uint8_t key = loop->key[i] ? 1 : 0;
                const uint32_t size = uint32_t(loop->units[i].size());
                if (!writeAll(fds[1], &key, 1) || !writeAll(fds[1], &size, sizeof size) ||
                    !writeAll(fds[1], loop->units[i].data(), size))
                    _exit(1);
            }
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::vector<std::shared_ptr<const devsim::VideoLoop>> loops;
    bool ok = true;
    for (size_t l = 0; ok && l < labels.size(); ++l) {
        auto loop = std::make_shared<devsim::VideoLoop>();
        loop->width = width;
        loop->height = height;
        loop->fps = fps;
        uint32_t units = 0;
        ok = readAll(fds[0], &units, sizeof units) && units > 0 && units <= 1000;
        for (uint32_t i = 0; ok && i < units; ++i) {
            uint8_t key = 0;
            uint32_t size = 0;
            ok = readAll(fds[0], &key, 1) && readAll(fds[0], &size, sizeof size) && size <= (64u << 20);
            if (!ok) break;
            std::vector<uint8_t> unit(size);
            ok = readAll(fds[0], unit.data(), size);
            loop->units.push_back(std::move(unit));
            loop->key.push_back(key != 0);
        }
        loops.push_back(std::move(loop));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return loops;
}
