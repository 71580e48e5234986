// A Secret Service of the test's own: a session bus (dbus-daemon, set to start nothing on demand)
// and gnome-keyring's daemon on it, with a throw-away login keyring unlocked with a known
// password, all under a temporary folder. One per test program (GLib keeps the first session bus
// a program reaches): shared() starts it at the first call, and it goes with the program (the bus
// dies with the program's main thread, the keyring's daemon with the bus). The user's own bus and
// keyring are never touched.
//
// A test points the program at it by the bus address, for its own length:
//   auto& keyring = testsupport::KeyringPeer::shared();
//   ASSERT_TRUE(keyring.ok()) << keyring.error();
//   testsupport::ScopedEnv env;
//   env.set("DBUS_SESSION_BUS_ADDRESS", keyring.busAddress());
// Start it from the test's main thread.
#pragma once

#include "PeerProcess.h"
#include "TempHome.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class KeyringPeer {
public:
    static constexpr const char* kPassword = "throw-away keyring password";

    static KeyringPeer& shared();

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& busAddress() const { return m_address; }
    // The folder in which the keyring's daemon keeps its keyrings.
    std::string keyringFolder() const { return m_root.path() + "/data/keyrings"; }
    // Asked through the bus with libsecret's own command-line client (secret-tool): the secret of
    // the item with these attributes (name, value, name, value...), nothing when there is none; and
    // what a search for them prints (labels, attributes and secrets of every match).
    std::optional<std::string> lookup(const std::vector<std::string>& attributes) const;
    std::string search(const std::vector<std::string>& attributes) const;

private:
    KeyringPeer();
    bool start();

    TempHome m_root{"kry-keyring"};
    PeerProcess m_bus;
    std::string m_address;
    std::string m_error;
    bool m_ok = false;
};

}  // namespace testsupport
