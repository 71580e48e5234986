// A simulated recorder with a short day of recordings (three 20-second files of two channels from
// 08:00:00, 10 s apart, played four times as fast as real time), a temporary home with the
// device-list templates and the facade with its event adapter, for the playback screens' tests.
#pragma once

#include "support/TempHome.h"

#include "base/DeviceSessions.h"
#include "base/Facilities.h"
#include "base/FacadeEvents.h"
#include "base/stores/DevCart.h"
#include "sdk/device/facade/qxkry.h"
#include "tools/devsim/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace timelinetest {

devsim::Settings recorderSettings();

class Rig {
public:
    explicit Rig(devsim::Settings settings = recorderSettings());
    ~Rig();
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    std::string documents() const;
    std::string recordFolder() const { return documents() + "/Record"; }
    std::string photoFolder() const { return documents() + "/Photo"; }
    // The MP4 files of the recordings folder.
    std::vector<std::string> recordings() const;

    // The device row of the local list, created in the facade (not logged in yet).
    DeviceInfo device;
    int devID = 0;
    DevCart cart(int channel = 1) const;
    // The day's files of a channel (the day of May 2024; the recordings are on the 6th), as the
    // record search lists them.
    std::vector<DirInfo> files(int channel = 1, int day = 6);
    // Logs the device in and out, so the control connection reads "closed".
    bool loginThenLogout();
    bool online() const; // the stored online flag of the row

    devsim::Device sim;
    std::unique_ptr<qxkry> facade;
    qxkry* sdk = nullptr;
    std::shared_ptr<base::FacadeEvents> events;
    // The device-session service the screens are given (its wait shortened by some tests).
    std::shared_ptr<base::DeviceSessions> sessions;
    // The program's album and list of work for its end, as the composition root hands them.
    base::Facilities facilities;

private:
    testsupport::TempHome m_home{"kry-timeline"};
    bool m_ok = false;
    std::string m_error;
};

// What libavformat reads of an MP4 file: its video frames and duration in seconds.
struct Probe {
    bool ok = false;
    int frames = 0;
    double seconds = 0;
    int width = 0, height = 0;
};
Probe probe(const std::string& path);

} // namespace timelinetest
