#include "KeyringPeer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// Runs a command with extra environment (NAME=VALUE) and answers its exit status and output.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* output) {
    PeerProcess p;
    if (!p.start(args.at(0), {args.begin() + 1, args.end()}, env)) return -1;
    p.waitUntil([](const std::vector<std::string>&) { return false; }, std::chrono::seconds(20));
    const int status = p.stop(std::chrono::seconds(1));
    if (output) {
        output->clear();
        for (const auto& line : p.lines()) *output += line + "\n";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

KeyringPeer& KeyringPeer::shared() {
    // Never destroyed: the bus and the keyring live as long as the program and its threads. Their
    // folder goes at the program's end (in the process that made it, not in a forked child).
    static KeyringPeer* peer = [] {
        auto* made = new KeyringPeer;
        static const pid_t owner = ::getpid();
        static std::string folder = made->m_root.path();
        std::atexit([] {
            if (::getpid() != owner) return;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return made;
    }();
    return *peer;
}

KeyringPeer::KeyringPeer() { m_ok = start(); }

bool KeyringPeer::start() {
    const std::string root = m_root.path();
    if (root.empty()) {
        m_error = "no temporary folder";
        return false;
    }
    // The session bus: a socket of its own, and no service started on demand (so neither the
    // machine's keyring daemon nor a second one of ours comes up behind the test's back).
    const std::string config = root + "/bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << root << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    if (!m_bus.start("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"})) {
        m_error = "dbus-daemon: " + m_bus.error();
        return false;
    }
    auto line = m_bus.waitForLine([](const std::string& l) { return l.rfind("unix:", 0) == 0; }, std::chrono::seconds(10));
    if (!line) {
        m_error = "dbus-daemon gave no address";
        return false;
    }
    m_address = *line;
    // The keyring's daemon, its files under the folder; --unlock makes the login keyring with the
    // password read from its input, unlocked. It leaves the bus when the bus goes.
    const std::vector<std::string> env = {
        "DBUS_SESSION_BUS_ADDRESS=" + m_address, "HOME=" + root,          "XDG_DATA_HOME=" + root + "/data",
        "XDG_CONFIG_HOME=" + root + "/config",   "XDG_RUNTIME_DIR=" + root, "DISPLAY=",
        "KRY_KEYRING_PASSWORD=" + std::string(kPassword),
    };
    std::string out;
    if (run({"/bin/sh", "-c",
             "printf %s \"$KRY_KEYRING_PASSWORD\" | exec gnome-keyring-daemon --unlock --components=secrets --daemonize"},
            env, &out) != 0) {
        m_error = "gnome-keyring-daemon did not start: " + out;
        return false;
    }
    // Ready once it owns the Secret Service's name on the bus.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                env, &out) == 0 &&
            out.find("boolean true") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "the keyring's daemon did not come onto the bus";
    return false;
}

std::optional<std::string> KeyringPeer::lookup(const std::vector<std::string>& attributes) const {
    std::vector<std::string> args = {"/usr/bin/secret-tool", "lookup"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    std::string out;
    if (run(args, {"DBUS_SESSION_BUS_ADDRESS=" + m_address}, &out) != 0) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back(); // the line break the capture adds
    return out;
}

std::string KeyringPeer::search(const std::vector<std::string>& attributes) const {
    std::vector<std::string> args = {"/usr/bin/secret-tool", "search", "--all", "--unlock"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    std::string out;
    run(args, {"DBUS_SESSION_BUS_ADDRESS=" + m_address}, &out);
    return out;
}

}  // namespace testsupport
