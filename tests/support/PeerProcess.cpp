/*
 * Runs each test peer as a forked child in its own process group and collects its standard output.
 * A reader thread splits that output into lines, stores them in a bounded list under m_mutex, and
 * signals m_cv; waitUntil and waitForLine block on that signal. stop() signals the peer's group,
 * reaps the peer, then wakes and joins the reader through the wake pipe. PeerLauncher owns the
 * Peers and runs a readiness callback over each new batch of lines to fill in ports and endpoints,
 * and it stops the peers in reverse order.
 */
#include "PeerProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, copied into envStore so that entries of `env` can replace inherited
// variables by name.
extern char** environ;

namespace testsupport {

namespace {
// Bounds on what a peer's output may hold in memory.
constexpr size_t kMaxLineBytes = 64 * 1024;
// Lines past the 10000th are dropped, but the reader keeps reading, so the pipe keeps draining and
// the child never blocks on a full pipe.
constexpr size_t kMaxLines = 10000;

// Resets the descriptor to -1 so that a second call does nothing; stop() relies on this when it
// checks m_wake[1] >= 0.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

// Does nothing when the peer was never started or is already stopped; otherwise it reaps the peer
// and joins the reader, whose lambda captures `this`.
PeerProcess::~PeerProcess() {
    stop(2s);
}

bool PeerProcess::start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
    // m_pid is positive only between a successful fork and stop(), so starting again after a stop
    // is allowed.
    if (m_pid > 0) {
        m_error = "already started";
        return false;
    }
    // Started again after a stop: nothing of the last run is left.
    m_status.reset();
    m_error.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_ended = false;
    }
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argStore;
    // argv[0] is also the path passed to execve, so `program` must be a path: a bare "node" is not
    // searched on PATH and the child exits with status 127.
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        // The name is the text before the first '='. For example, with an inherited "HOME=/root"
        // and an env entry "HOME=/tmp/x", only "HOME=/tmp/x" reaches the child.
        const std::string name = kv.substr(0, kv.find('='));
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) envStore.push_back(kv);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    // Both pipes are close-on-exec, so the program inherits only the stdout copy that dup2 makes.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        closeFd(out[0]);
        closeFd(out[1]);
        return false;
    }
    // Taken before fork so that the child can tell whether the parent died before its prctl took
    // effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        closeFd(out[0]);
        closeFd(out[1]);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // PR_SET_PDEATHSIG covers only deaths after the call; a parent already gone shows up as a
        // different parent pid, and the child exits with status 126.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(out[1], 1);  // dup2 clears close-on-exec on the copy
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so that stop() never races the child's own call
    ::close(out[1]);
    // Set only after fork has succeeded, so every failed start leaves m_pid at -1.
    m_pid = pid;
#ifdef SYS_pidfd_open
    // Stays -1 when the syscall fails; waitExit then falls back to sleeping and checking again.
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    // The reader owns out[0] and closes it; the wake descriptors stay members so that stop() can
    // close them.
    m_reader = std::thread([this, fd = out[0], wake = m_wake[0]] { readLoop(fd, wake); });
    return true;
}

void PeerProcess::readLoop(int fd, int wakeFd) {
    std::string partial;
    char buf[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Waits with no timeout: the loop ends only on the wake byte, end of output, or a poll
        // error.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Once woken, the reader stops even if output is still pending.
        if (p[1].revents) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means every write end is closed, including copies held by the peer's own
        // children.
        if (n <= 0) break;
        std::vector<std::string> got;
        // For example, the chunk "port 4\nlis" yields the line "port 4" and leaves "lis" in
        // partial; '\r' is kept, and a line longer than kMaxLineBytes is cut short, not split.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                got.push_back(std::move(partial));
                partial.clear();
            } else if (partial.size() < kMaxLineBytes) {
                partial += buf[i];
            }
        }
        // Locks once per chunk; notify_all wakes waitUntil, which runs its check again.
        if (!got.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& l : got)
                if (m_lines.size() < kMaxLines) m_lines.push_back(std::move(l));
            m_cv.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Trailing text with no newline is kept as the last line.
    if (!partial.empty() && m_lines.size() < kMaxLines) m_lines.push_back(partial);
    // Set after the final line is stored, so a waiter that sees the end has also seen every line.
    m_ended = true;
    m_cv.notify_all();
}

// `ready` runs while m_mutex is held, so it must not call lines() or outputEnded(), because the
// mutex is not recursive. `ready` is checked before the end flag, so a last line that satisfies it
// still counts.
bool PeerProcess::waitUntil(const std::function<bool(const std::vector<std::string>&)>& ready,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (ready(m_lines)) return true;
        // m_pid <= 0 covers both a peer that was never started and one that was stopped.
        if (m_ended || m_pid <= 0) return false;
        // When the deadline passes, `ready` gets one final check; a spurious wakeup simply runs
        // the loop again.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) return ready(m_lines);
    }
}

// Each check scans every line from the start, so the first matching line in output order is the
// one returned.
std::optional<std::string> PeerProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                    std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    waitUntil(
        [&](const std::vector<std::string>& lines) {
            for (const auto& l : lines)
                if (match(l)) {
                    found = l;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::vector<std::string> PeerProcess::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool PeerProcess::outputEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

// Also true when the peer has already been reaped, and when waitid fails. `info` is zeroed because
// WNOHANG leaves si_pid at 0 while the child is still alive.
bool PeerProcess::hasExited() {
    if (m_pid <= 0 || m_status) return true;
    // WNOWAIT: the peer stays a zombie until stop() reaps it, so its process and group ids stay
    // ours and a signal to them can never reach another process.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid == m_pid;
}

bool PeerProcess::running() {
    return m_pid > 0 && !hasExited();
}

// Waits at most one second per round, then checks hasExited again.
bool PeerProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (hasExited()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (m_pidfd >= 0) {
            // Readable once the child has exited.
            pollfd p{m_pidfd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        } else {
            // Without pidfd (old kernels) there is nothing to wait on; look again shortly.
            ::usleep(10'000);
        }
    }
}

int PeerProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) return -1;
    if (!hasExited()) {
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        if (!waitExit(grace)) ::kill(m_pid, SIGKILL);
    }
    // Whatever is left of its group (children that ignored SIGTERM) goes too; the peer is not
    // reaped yet, so the group id is still its own.
    ::kill(-m_pid, SIGKILL);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    // -1 when waitpid fails, so m_status is always set and the dereference below is valid.
    m_status = r == m_pid ? st : -1;
    if (m_reader.joinable()) {
        // The output may stay open in a grandchild; the wake pipe ends the reader regardless.
        if (m_wake[1] >= 0) {
            const char c = 1;
            [[maybe_unused]] auto w = ::write(m_wake[1], &c, 1);
        }
        m_reader.join();
    }
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
    closeFd(m_pidfd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Marks the output as ended, so any later waitUntil returns false immediately.
        m_ended = true;
    }
    // Cleared last: running() now returns false and start() may run again.
    m_pid = -1;
    return *m_status;
}

// For example, 256 gives "exit status 1", a SIGKILL gives "killed by signal 9", and -1 gives
// "unknown".
std::string PeerProcess::exitDescription(int status) {
    if (status < 0) return "unknown";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Exactly "port " followed by one to five digits and nothing else. "port 080" gives 80, while
// "port 70000" and "port 8080 " (with a trailing space) give 0.
uint16_t parsePortLine(const std::string& line) {
    if (line.rfind("port ", 0) != 0) return 0;
    const std::string digits = line.substr(5);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
    const long v = std::strtol(digits.c_str(), nullptr, 10);
    return v > 0 && v < 65536 ? uint16_t(v) : 0;
}

// When KRY_TOOLS_DIR is set, only that folder is tried. Otherwise the search walks up from the
// test binary's folder: for /b/tests/unit/t it tries /b/tests/unit/tools, /b/tests/tools,
// /b/tools, then /tools.
std::string toolProgram(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto executable = [&](const fs::path& p) { return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0; };
    if (const char* dir = std::getenv("KRY_TOOLS_DIR"); dir && *dir) {
        fs::path p = fs::path(dir) / name;
        return executable(p) ? p.string() : "";
    }
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    for (fs::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path p = dir / "tools" / name;
        if (executable(p)) return p.string();
        // The parent of the root is the root itself, so without this check the loop would never
        // end.
        if (dir == dir.root_path()) break;
    }
    return "";
}

// nth is decremented only for a matching label. With endpoints listen, relay, listen,
// portOf("listen", 1) returns the third endpoint's port.
uint16_t Peer::portOf(const std::string& label, size_t nth) const {
    for (const auto& e : endpoints)
        if (e.label == label && nth-- == 0) return e.port;
    return 0;
}

PeerLauncher::PeerLauncher() = default;

// Pops from the back so that the last peer started is the first one stopped.
PeerLauncher::~PeerLauncher() {
    while (!m_peers.empty()) {
        m_peers.back()->process.stop();
        m_peers.pop_back();
    }
}

Peer* PeerLauncher::startUntil(const std::string& name, const std::string& program,
                               const std::vector<std::string>& args, const Ready& ready,
                               std::chrono::milliseconds deadline) {
    m_error.clear();
    // toolProgram returns an empty string when the tool is not found.
    if (program.empty()) {
        m_error = name + ": the program is not built";
        return nullptr;
    }
    auto peer = std::make_unique<Peer>();
    peer->name = name;
    // On failure the unique_ptr destroys the Peer, and its PeerProcess destructor does nothing
    // because no child exists.
    if (!peer->process.start(program, args)) {
        m_error = name + ": " + peer->process.error();
        return nullptr;
    }
    Readiness state = Readiness::Waiting;
    // The return value of waitUntil is not used: `state` keeps the last verdict, and Failed ends
    // the wait at once because it is not Waiting.
    peer->process.waitUntil(
        [&](const std::vector<std::string>& lines) {
            // Cleared before each call so that `ready` rebuilds the endpoints from all lines
            // without duplicates; peer->port is not cleared.
            peer->endpoints.clear();
            state = ready(lines, *peer);
            return state != Readiness::Waiting;
        },
        deadline);
    if (state != Readiness::Ready) {
        // Read before stop(), because stop() always sets the end flag.
        const auto lines = peer->process.lines();
        const bool ended = peer->process.outputEnded();
        const int st = peer->process.stop(2s);
        m_error = name + ": not ready";
        if (state == Readiness::Failed) m_error += " (unexpected output)";
        else if (ended) m_error += " (it ended: " + PeerProcess::exitDescription(st) + ")";
        else m_error += " within " + std::to_string(deadline.count()) + " ms";
        m_error += "; its output:";
        for (const auto& l : lines) m_error += "\n  " + l;
        return nullptr;
    }
    // rendezvous's callback never sets port, so its main port becomes its first listener's port.
    if (peer->port == 0 && !peer->endpoints.empty()) peer->port = peer->endpoints.front().port;
    m_peers.push_back(std::move(peer));
    return m_peers.back().get();
}

// The "port N" line is recorded as the endpoint "port" at 127.0.0.1.
Peer* PeerLauncher::start(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds deadline) {
    return startUntil(
        name, program, args,
        [](const std::vector<std::string>& lines, Peer& peer) {
            if (lines.empty()) return Readiness::Waiting;
            peer.port = parsePortLine(lines.front());
            if (peer.port == 0) return Readiness::Failed;
            peer.endpoints.push_back({"port", "127.0.0.1", peer.port});
            return Readiness::Ready;
        },
        deadline);
}

// The first line starting with "lan-" decides the outcome; "lan-port 5001" is cut to "port 5001"
// and parsed.
Peer* PeerLauncher::devsim(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    const bool lan = std::find(args.begin(), args.end(), "--no-lan") == args.end();
    return startUntil(
        "devsim", toolProgram("devsim"), args,
        [lan](const std::vector<std::string>& lines, Peer& peer) {
            if (lines.empty()) return Readiness::Waiting;
            if ((peer.port = parsePortLine(lines[0])) == 0) return Readiness::Failed;
            peer.endpoints.push_back({"port", "127.0.0.1", peer.port});
            if (!lan) return Readiness::Ready;
            for (size_t i = 1; i < lines.size(); ++i)
                if (lines[i].rfind("lan-", 0) == 0) {
                    const uint16_t p = parsePortLine(lines[i].substr(4));
                    if (p == 0) return Readiness::Failed;
                    peer.endpoints.push_back({"lan-port", "127.0.0.1", p});
                    return Readiness::Ready;
                }
            return Readiness::Waiting;
        },
        deadline);
}

Peer* PeerLauncher::rendezvous(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    std::vector<std::string> all = args;
    // Only the exact token "--port" counts as a port given by the args.
    if (std::find(all.begin(), all.end(), "--port") == all.end()) {
        all.push_back("--port");
        all.push_back("0");
    }
    // Two listeners (127.0.0.1 and 127.0.0.2) unless the args name their own.
    const size_t named = size_t(std::count(all.begin(), all.end(), "--listen"));
    // For example, three "--listen" tokens mean three "listening on" lines must appear before the
    // peer counts as ready.
    const size_t want = named ? named : 2;
    const bool relay = std::find(all.begin(), all.end(), "--no-relay") == all.end();
    // "listening on ADDR:PORT" per listener, then "relay on ADDR:PORT".
    auto endpoint = [](const std::string& line, const std::string& prefix, Peer::Endpoint& e) {
        if (line.rfind(prefix, 0) != 0) return false;
        const std::string rest = line.substr(prefix.size());
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        const uint16_t p = parsePortLine("port " + rest.substr(colon + 1));
        if (p == 0) return false;
        e.address = rest.substr(0, colon);
        e.port = p;
        return true;
    };
    return startUntil(
        "rendezvous", toolProgram("rendezvous"), all,
        [=](const std::vector<std::string>& lines, Peer& peer) {
            size_t listening = 0;
            bool relayed = false;
            for (const auto& l : lines) {
                Peer::Endpoint e;
                if (endpoint(l, "listening on ", e)) {
                    e.label = "listen";
                    peer.endpoints.push_back(e);
                    ++listening;
                } else if (endpoint(l, "relay on ", e)) {
                    e.label = "relay";
                    peer.endpoints.push_back(e);
                    relayed = true;
                }
            }
            // Never Failed: lines that don't match are ignored, so output in the wrong form waits
            // out the whole deadline.
            return listening >= want && (!relay || relayed) ? Readiness::Ready : Readiness::Waiting;
        },
        deadline);
}

// A peer started through start(), so its first line must be "port N".
Peer* PeerLauncher::cloudsim(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    return start("cloudsim", toolProgram("cloudsim"), args, deadline);
}

// erase destroys the Peer, so `peer` must not be used afterwards; a pointer this launcher does not
// hold gives -1.
int PeerLauncher::stop(Peer* peer, std::chrono::milliseconds grace) {
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
        if (it->get() != peer) continue;
        const int st = (*it)->process.stop(grace);
        m_peers.erase(it);
        return st;
    }
    return -1;
}

}  // namespace testsupport
