// Test rig for the live players: a home folder with the database templates, the facade with short
// time limits, the screens' event adapter, simulated recorders on loopback with their records in
// the local device list, a headless window holding a four-tile player, and fake audio.
#pragma once

#include "liveview/GridView.h"
#include "platform/ui/Make.h"
#include "platform/ui/RootController.h"
#include "platform/ui/TestDriver.h"
#include "tools/devsim/Device.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FakeAudioStats {
    std::atomic<int> made{0};
    std::atomic<int> blocks{0};
    std::atomic<int> cleaned{0};
    std::atomic<int> alarmSounds{0};
};

// The screen hosting the player: records what the player tells it; turns with the window.
class TestHost : public ui::RootController {
public:
    std::shared_ptr<ui::View> root = ui::make<ui::View>();
    std::shared_ptr<live::GridView> player;
    int alarmSignals = 0;
    int addChannelCalls = 0;
    std::vector<int> removed;

    std::shared_ptr<ui::View> rootView() override { return root; }
    unsigned supportedOrientations() override { return ui::kOrientationAllButUpsideDown; }
    void didRotateFromOrientation(ui::Orientation from) override;
    // Subscribes the host (held weakly) to the player's events.
    static void listen(const std::shared_ptr<TestHost>& host, live::GridView& player);
};

class PlayerRig {
public:
    explicit PlayerRig(bool shortScreen = false);
    ~PlayerRig();

    // Starts a recorder (small pictures) and puts its record in the local device list with row id
    // `row`; the facade gets a device for it. Answers the recorder's index.
    // A recorder added with running = false keeps its port closed until startRecorder.
    size_t addRecorder(int row, int channels, const std::function<void(devsim::Settings&)>& tweak = {},
                       bool running = true);
    bool startRecorder(size_t i);
    devsim::Device& sim(size_t i) { return *m_sims[i]; }
    std::shared_ptr<DeviceInfo> record(size_t i) { return m_records[i]; }
    int devID(size_t i) const { return m_devIDs[i]; }
    DevCart cart(size_t recorder, int chn);

    // Makes the player with these carts and starts its login pass.
    void open(std::vector<DevCart> carts);
    live::GridView& player() { return *m_host->player; }
    TestHost& host() { return *m_host; }
    std::shared_ptr<TestHost> sharedHost() { return m_host; }
    ui::TestDriver& driver() { return *m_driver; }
    qxkry* sdk() { return m_sdk; }
    // What the rig hands the players and screens it makes, as the composition root does (set a
    // part before the player or screen is made).
    live::Services& services() { return m_services; }
    FakeAudioStats& audio() { return *m_audio; }
    std::filesystem::path documents() const;

    // Serves the main loop until pred holds (real time).
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every tile with a cart plays, has drawn a picture and is free again (its connect finished).
    bool allPlaying();
    // Saves a screenshot as build/screenshots/liveview/NAME-short.png or NAME-tall.png.
    void screenshot(const std::string& name);
    // Exits the player and waits until no worker block holds it.
    void close();

    static constexpr int kWidth = 64, kHeight = 48;

private:
    std::filesystem::path m_home;
    std::vector<std::unique_ptr<devsim::Device>> m_sims;
    std::vector<devsim::Settings> m_settings;
    std::vector<std::shared_ptr<DeviceInfo>> m_records;
    std::vector<int> m_devIDs;
    std::unique_ptr<qxkry> m_facade;
    qxkry* m_sdk = nullptr;
    std::shared_ptr<base::FacadeEvents> m_events;
    live::Services m_services;
    std::shared_ptr<FakeAudioStats> m_audio = std::make_shared<FakeAudioStats>();
    std::unique_ptr<ui::TestDriver> m_driver;
    std::shared_ptr<TestHost> m_host;
    bool m_closed = false;
};
