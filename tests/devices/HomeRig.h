// Test rig of the Home tab: a temporary home with fresh stores, the facade with short time limits,
// simulated recorders on loopback, a listener that accepts and never answers (an unreachable
// recorder), and a simulated cloud service.
#pragma once

#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/Account.h"
#include "sdk/device/facade/qxkrySettings.h"
#include "tools/cloudsim/Service.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DeviceRefresh;
class qxkry;
struct ScreenDirectory;

// The facade of the running test's rig, constructed on the rig's m_settings at its first use (as
// the composition root constructs the program's), released at the test's end.
qxkry* homeFacade();

// The home screen's refresh service as the composition root makes it, on a session service of
// homeFacade(), without events, and on homeAccount().
std::shared_ptr<DeviceRefresh> homeRefresh();
// The cloud account the test hands its home screen (a new one for each test; its alerts go to the
// rig's m_alerts).
std::shared_ptr<cloud::Account> homeAccount();
// The screen directory the test hands its home screen, as the composition root hands the program's
// (empty at the start of each test; a test puts in the makers it needs).
std::shared_ptr<ScreenDirectory> homeDirectory();

class HomeRig : public ::testing::Test {
    friend qxkry* homeFacade();

protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated recorder with that many channels (small pictures); its port.
    uint16_t startRecorder(int channels);
    // A listener that takes connections but never answers: logins to it wait for their time-out.
    uint16_t silentPort();
    // A loopback port nobody listens on.
    uint16_t closedPort();
    // Adds a local-list row for 127.0.0.1:port; answers its row id.
    int addLocal(const std::string& name, uint16_t port, const std::string& password = "123456",
                 const std::string& channels = "0");
    DeviceInfo localRow(int id) const { return DeviceInfoSqlite::getItem(id); }

    static constexpr std::chrono::milliseconds kAnswerTimeout{1500};

    // Aims the P2P client at a rendezvous server on loopback (before the first use of the facade).
    void useRendezvous(uint16_t port);

    qxkrySettings m_settings;
    std::unique_ptr<qxkry> m_facade; // homeFacade()
    std::filesystem::path m_home;
    std::vector<std::unique_ptr<devsim::Device>> m_recorders;
    std::vector<int> m_sockets;
    cloudsim::Service m_cloud;
    std::vector<std::string> m_alerts;
};
