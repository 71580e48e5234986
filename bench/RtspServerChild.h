// GStreamer's RTSP server with the test cameras (tools/rtspserver) in a child process, so that its
// encoding does not count for the benchmark: its port and control port from its first lines, a
// stream's address, and a command on its control port. The child ends with the object.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct RtspServerChild {
    static constexpr const char* kUser = "viewer";
    static constexpr const char* kPassword = "secret";
    pid_t pid = -1;
    int port = 0, control = 0;
    FILE* out = nullptr;

    // `script`: tools/rtspserver/rtspserver.py of the source tree; `args`: its options (--stamp).
    explicit RtspServerChild(const std::string& script, const std::vector<std::string>& args = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char line[256];
        while (out && fgets(line, sizeof line, out)) {
            std::sscanf(line, "port %d", &port);
            std::sscanf(line, "control %d", &control);
            if (std::string(line) == "ready\n") break;
        }
    }
    ~RtspServerChild() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
    }
    RtspServerChild(const RtspServerChild&) = delete;
    RtspServerChild& operator=(const RtspServerChild&) = delete;

    bool ok() const { return port > 0 && control > 0; }
    std::string url(const std::string& path, bool credentials) const {
        return std::string("rtsp://") + (credentials ? std::string(kUser) + ":" + kPassword + "@" : "") +
               "127.0.0.1:" + std::to_string(port) + path;
    }
    bool command(const std::string& line) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(control));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const std::string l = line + "\n";
        ok = ok && ::send(fd, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size());
        char buf[256] = {};
        ok = ok && ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string(buf).rfind("ok", 0) == 0;
        ::close(fd);
        return ok;
    }
};
