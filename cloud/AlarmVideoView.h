// A pop-up that plays the recording around an alarm: it brings the alarm's device up through the
// device-session service, searches the alarm channel's recordings from 10 s before to 10 s after
// the alarm time and plays the first one found. Its views come from the layout resource
// "AlarmVideoView". Nothing in the application opens it yet.
//
// It plays the alarm's own channel (search, play and stop name the same channel). The record list
// and the pictures reach it through the screens' event adapter (FacadeEvents), for its device only,
// while it is shown; it never takes the facade's listener slot. It stops the file when it closes,
// and a device it had to create in the facade (one the program did not know) it logs out and
// deletes again whenever a step fails or it closes.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "sdk/device/facade/qxkry.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AlarmVideoView : public ui::View, public ui::LayoutOwner {
public:
    enum class Step { Login, SubLink, File };
    // The message key shown for a negative result of a step; nothing where the label stays as it is.
    static std::optional<std::string> statusKey(Step step, int code);

    // How long the search result may take (the 101 polls of 0.05 s).
    static constexpr std::chrono::milliseconds kResultWait{5050};

    // Notification (optional): Ignore closed the view (it takes itself away).
    std::function<void()> on_finish;

    ~AlarmVideoView() override;
    std::string className() const override { return "AlarmVideoView"; }
    const std::string& layoutError() const { return m_layoutError; }

    // Sets the view up from the payload ({"alarmdata": JSON text with "devicesn", "VideoChannel",
    // "time"}) and starts the request.
    void initAlarmVideoView(std::function<void()> onFinish, const nlohmann::json& userInfo);
    void showAlarmDetailInfo(const std::string& text);
    void btnIgnoreAction();

    // State for tests (main thread).
    bool isCanChange() const { return m_isCanChange.load(); }
    int chnNum() const { return m_chnNum; }
    int devID() const { return m_devID.load(); }
    std::string statusText() const { return m_lbStatus ? m_lbStatus->text() : std::string(); }
    bool statusHidden() const { return !m_lbStatus || m_lbStatus->isHidden(); }
    int framesShown() const { return m_framesShown; }
    int playResult() const { return m_playResult.load(); }
    // Subscribed to the event adapter (from initAlarmVideoView until it closes).
    bool listening() const { return m_events && m_events->active(); }

    void layoutSubviews() override;

protected:
    // `sessions`: the program's device-session service (and through it the facade); `events`: the
    // screens' event adapter of that facade; `catalogue`: where the device's stored record is
    // looked up (none: a catalogue of the view's own over the program's store files).
    AlarmVideoView(std::shared_ptr<base::DeviceSessions> sessions, std::shared_ptr<base::FacadeEvents> events,
                   std::shared_ptr<base::DeviceCatalogue> catalogue = {});

private:
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    void runRequestVideoThread();
    void showStatus(Step step, int code); // main thread
    void releaseDevice();                 // any thread; once
    void stopListening();                 // main thread
    // Main thread: the adapter's record list and pictures.
    void recordListArrived(const base::RecordList& list);
    void pictureArrived(const base::PlaybackPicture& picture);

    std::string m_layoutError;
    std::shared_ptr<ui::View> m_root;
    std::shared_ptr<ui::ImageView> m_playImageView;
    std::shared_ptr<ui::ActivityIndicator> m_activity;
    std::shared_ptr<ui::Label> m_lbStatus, m_lbAlarmTitle, m_lbAlarmDetail;
    std::shared_ptr<ui::Button> m_btnIgnore;

    qxkry* m_qxkry = nullptr;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    std::shared_ptr<base::FacadeEvents> m_facadeEvents;
    std::shared_ptr<base::FacadeEvents::Subscription> m_events; // main thread
    nlohmann::json m_userInfo;
    DeviceInfo m_devInfo;
    int m_chnNum = 1;
    std::optional<std::chrono::system_clock::time_point> m_alarmDate;
    std::atomic<int> m_devID{-1};
    std::atomic<bool> m_isCanChange{false};
    std::atomic<bool> m_deviceReleased{false};
    std::atomic<bool> m_createdDevice{false}; // the facade did not know the device: this view made it
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_playing{false};
    std::atomic<int> m_playResult{0};
    int m_framesShown = 0;

    std::mutex m_mutex; // guards m_array, m_isRevFile
    std::condition_variable m_resultArrived;
    std::vector<DirInfo> m_array;
    bool m_isRevFile = false;
};
