// Starts the table and object-storage test peers (tools/awspeers/peers.js: dynalite and s3rver
// behind a signature-checking front) as a child process on loopback ports the OS chooses, and stops
// them when the object goes. Header-only so that every test folder of the event client can use it.
#pragma once

#include "kry/BuildPaths.h"
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The process environment, copied below into the child's environment.
extern char** environ;

namespace awstest {

class AwsTestPeers {
public:
    // The key pair the peers accept (the clients under test may use another to be refused).
    // extraArgs go to peers.js as they are (for example {"--demo", "SERIAL"}).
    AwsTestPeers(const std::string& keyId, const std::string& secret, const std::vector<std::string>& buckets,
                 const std::vector<std::string>& extraArgs = {}) {
        // KRY_SOURCE_DIR anchors the script path, so the current working directory does not
        // matter.
        const std::string dir = std::string(KRY_SOURCE_DIR) + "/tools/awspeers";
        // Fails early with a set-up hint when the script's packages are missing, rather than
        // waiting for a start line that never comes.
        if (access((dir + "/node_modules/dynalite").c_str(), R_OK) != 0 ||
            access((dir + "/node_modules/s3rver").c_str(), R_OK) != 0)
            throw std::runtime_error("the test peers are not installed in tools/awspeers: run scripts/setup");
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child
        // descriptors 0 and 1 without that flag, so only those survive exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args = {"node", dir + "/peers.js"};
        for (const auto& b : buckets) {
            args.push_back("--bucket");
            args.push_back(b);
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        // argv points into the strings held by args, so args must stay alive until posix_spawnp
        // returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Inherited AWSPEERS_ variables are dropped, so the key pair passed here is the only one
        // the peers see.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "AWSPEERS_", 9) != 0) env.emplace_back(*e);
        env.push_back("AWSPEERS_KEY_ID=" + keyId);
        env.push_back("AWSPEERS_SECRET=" + secret);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's pipe ends so that reads on m_stdout reach end-of-file once
        // node exits.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        // m_pid is reset, so stop only closes the pipes and does not wait for a process that never
        // started.
        if (rc != 0) {
            m_pid = -1;
            stop();
            throw std::runtime_error("node could not be started: " + std::string(std::strerror(rc)));
        }
        // The peers announce themselves with one JSON line that names the table and storage
        // endpoints. A timeout or an early exit yields a partial line, which fails the check
        // below.
        std::string line = readLine(std::chrono::seconds(60));
        // With exceptions turned off, unparsable text gives a discarded value, which is_object
        // rejects.
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_object() || !json.contains("table") || !json.contains("storage")) {
            stop();
            throw std::runtime_error("the test peers did not start: '" + line + "'");
        }
        m_table = json["table"].get<std::string>();
        m_storage = json["storage"].get<std::string>();
    }

    ~AwsTestPeers() { stop(); }
    AwsTestPeers(const AwsTestPeers&) = delete;
    AwsTestPeers& operator=(const AwsTestPeers&) = delete;

    const std::string& tableEndpoint() const { return m_table; }
    const std::string& storageEndpoint() const { return m_storage; }

private:
    // Reads one byte at a time so that nothing past the newline is taken from the pipe. On
    // timeout, end-of-file or a read error, it returns whatever it has read so far.
    std::string readLine(std::chrono::seconds limit) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_stdout, POLLIN, 0};
            // Remaining time, kept at 1 ms or more because a negative poll timeout would block
            // without limit.
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            // A timeout or an interrupted poll loops back to the deadline check.
            if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
            char c;
            ssize_t n = read(m_stdout, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    // Closing stdin asks the peers to exit; they get 10 s, checked every 20 ms, before SIGKILL,
    // and the child is reaped either way. Resetting each field to -1 makes a second call do
    // nothing, which the constructor's failure paths and the destructor rely on.
    void stop() {
        if (m_stdin >= 0) close(m_stdin); // the peers stop when their input closes
        m_stdin = -1;
        if (m_pid > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            bool gone = false;
            while (std::chrono::steady_clock::now() < deadline) {
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    gone = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!gone) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        if (m_stdout >= 0) close(m_stdout);
        m_stdout = -1;
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_table;
    std::string m_storage;
};

} // namespace awstest
