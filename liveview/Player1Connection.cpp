// Player1View: the connection pass (login, auxiliary link, video link, stream request), retry,
// play, stop, channel change and leaving.
#include "liveview/Player1View.h"
#include "liveview/LiveText.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/TextFormat.h"
#include "platform/ui/kit/AlertView.h"
#include "sdk/device/facade/qxkry.h"

namespace {
using live::L;
} // namespace

void Player1View::subscribeEvents() {
    if (!m_sink || m_exited) return;
    app::Interest in;
    const int d = m_devID, c = m_chnNum;
    if (d > 0 && c > 0) in.channel(d, c);
    if (!m_isOpenAudio) in.noLiveSound(); // not listening: the sound is dropped before it is copied
    m_sink->watch(std::move(in));
}

void Player1View::clearPicture() {
    // A frozen picture would pass for a live one; nor does an alarm or a thumbnail take it.
    if (playImage) playImage->setImage(ui::Image());
    if (m_sink) m_sink->forgetPicture(m_devID, m_chnNum);
}

void Player1View::showConnecting() {
    showActivityAnimating();
    showStatusLabel(L("connecting"));
    hideReplusButton();
    disableCloseButton();
    disableStreamButton();
}

void Player1View::startRequestVideoThread(bool reconnect) {
    if (m_isExit) return;
    m_isCanChangeChn = false;
    showConnecting();
    if (!m_settingsLoaded) {
        m_pendingStart = reconnect; // once the settings are known
        return;
    }
    runPass(reconnect);
}

void Player1View::runPass(bool reconnect) {
    onGlobal([reconnect](Player1View& p) { p.runConnectionPass(reconnect); });
}

void Player1View::btnPlusDevClick() {
    // One pass at a time: a retry while one runs would race it for the same links.
    if (!m_isCanChangeChn || m_isExit) return;
    m_isplay_status = false;
    startRequestVideoThread(true);
}

void Player1View::show_loginToDevice_status() {
    const int v = m_status;
    if (v >= 0) return;
    hideActivityAnimating();
    const std::string key = StatusKeyTable::singleKey(StatusStep::Login, v).value_or("loginFailed");
    showStatusLabel(L(key));
    setAlertKey(key);
    showReplusButton();
    disableCloseButton();
}

void Player1View::show_connectSubToDevice_status() {
    const int v = m_status;
    if (v >= 0) return;
    hideActivityAnimating();
    if (auto key = StatusKeyTable::singleKey(StatusStep::SubConnect, v)) {
        showStatusLabel(L(*key));
        setAlertKey(*key);
    }
    showReplusButton();
}

void Player1View::show_connectVideoToDevice_status() {
    const int v = m_status;
    if (v >= 0) return;
    hideActivityAnimating();
    if (auto key = StatusKeyTable::singleKey(StatusStep::VideoConnect, v)) {
        showStatusLabel(L(*key));
        setAlertKey(*key);
    }
    showReplusButton();
}

void Player1View::show_requestVideoFromDevice_status() {
    const int v = m_status;
    hideActivityAnimating();
    if (v >= 0) return;
    if (auto key = StatusKeyTable::singleKey(StatusStep::Request, v)) {
        showStatusLabel(L(*key));
        setAlertKey(*key);
    }
    showReplusButton();
}

void Player1View::runConnectionPass(bool reconnect) {
    m_isCanChangeChn = false;
    auto finish = [this] { m_isCanChangeChn = true; };
    if (m_isExit) {
        finish();
        return;
    }
    if (!m_devInfo || m_chnNum < 1) {
        m_status = -1;
        onMainWait([](Player1View& p) { p.show_loginToDevice_status(); });
        finish();
        return;
    }
    const int d = m_qxkry->devmanager_get_devID_fromDeviceInfo(*m_devInfo);
    m_devID = d;
    onMainWait([](Player1View& p) { p.subscribeEvents(); });
    if (d <= 0) {
        // The facade has no device for this record: a login failure the user can retry.
        m_status = -1;
        onMainWait([](Player1View& p) { p.show_loginToDevice_status(); });
        finish();
        return;
    }

    // The device: logged in, its auxiliary link open, its other channels pre-connected.
    app::DeviceSessions::Request req;
    req.devID = d;
    req.list = m_services.deviceListKind();
    req.retry = reconnect;
    // The shown channel is connected by the pass itself.
    req.ownChannels = {m_chnNum};
    req.leaving = [this] { return m_isExit.load(); };
    req.onStep = [this](app::SessionStep step, int code) {
        m_status = code;
        if (step == app::SessionStep::Login) onMainWait([](Player1View& p) { p.show_loginToDevice_status(); });
        else onMainWait([](Player1View& p) { p.show_connectSubToDevice_status(); });
    };
    const auto up = m_sessions->bringUp(req);
    m_status = up.code;

    if (m_status > 0) {
        for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
            m_qxkry->devmanager_openAlarmToDevice_devID(d, 0, type);
        const int chn = m_chnNum;
        const auto link = m_sessions->openVideoLink(d, chn, reconnect, [this] { return m_isExit.load(); });
        m_status = link.code;
        if (!link.wasUp) onMainWait([](Player1View& p) { p.show_connectVideoToDevice_status(); });
        if (m_status < 1 || m_isExit) {
            if (m_status >= 1) m_qxkry->devmanager_disconnectVideoFromDevice_devID(d, chn);
        } else {
            const int sub = m_isSubStream;
            m_status = m_qxkry->devmanager_requestVideoFromDevice_devID(d, chn, sub);
            const int q = m_status;
            if (q >= 1 && m_isExit) {
                // The player left while the request was on its way: nothing may go on streaming.
                m_qxkry->devmanager_stopVideoFromDevice_devID(d, chn, sub);
            } else {
                onMainWait([](Player1View& p) { p.show_requestVideoFromDevice_status(); });
                if (q < 1) {
                    m_qxkry->devmanager_stopVideoFromDevice_devID(d, chn, sub);
                } else {
                    onMainWait([](Player1View& p) {
                        p.hideActivityAnimating();
                        p.hideReplusButton();
                        p.hideStatusLabel();
                        p.enableCloseButton();
                        p.enableStreamButton();
                    });
                    m_isplay_status = true;
                }
            }
        }
    }
    finish();
}

void Player1View::linkLost(int d, int c, bool deviceLost) {
    if (m_isExit || !m_isplay_status || !m_isCanChangeChn || m_devID != d || m_chnNum != c) return;
    m_isplay_status = false;
    // Tried again by itself until it plays (the recorder may come back).
    m_retryWait = Player4View::kRetryTicksFirst;
    m_retryCountdown = Player4View::kRetryTicksFirst;
    m_lostLive = true;
    // A frozen picture would pass for a live one.
    clearPicture();
    if (m_isRecord) {
        // The file keeps what came before the loss.
        m_isRecord = false;
        onSerial([d, c](Player1View& p) { live::actions::stopRecord(p.m_qxkry, d, c); });
        hideRECImage();
        endRecordButton();
    }
    const int sub = m_isSubStream;
    onSerial([d, c, sub](Player1View& p) { p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, c, sub); });
    disableStreamButton();
    // The device unreachable (the retry logs in again), or the channel's link failed.
    if (deviceLost) {
        m_status = -3;
        show_loginToDevice_status();
    } else {
        m_status = -2;
        show_connectVideoToDevice_status();
    }
}

void Player1View::btnPlayClick() {
    if (m_isExit) return;
    disableStreamButton();
    showActivityAnimating();
    showStatusLabel(L("connecting"));
    hideReplusButton();
    m_isCanChangeChn = false;
    const int d = m_devID, c = m_chnNum, sub = m_isSubStream;
    // After any stop still on its way, so the device sees stop, then request.
    onSerial([d, c, sub](Player1View& p) {
        int q = p.m_qxkry->devmanager_requestVideoFromDevice_devID(d, c, sub);
        if (q >= 1 && p.m_isExit) {
            p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, c, sub);
            q = -1;
        }
        p.m_status = q;
        p.onMainWait([q](Player1View& m) {
            m.show_requestVideoFromDevice_status();
            if (q >= 1) {
                m.enableStreamButton();
                m.hideStatusLabel();
                m.m_isplay_status = true;
                m.hideActivityAnimating();
                m.hideReplusButton();
            }
        });
        p.m_isCanChangeChn = true;
    });
}

void Player1View::btnStopClick() {
    m_isplay_status = false;
    const int d = m_devID, c = m_chnNum, sub = m_isSubStream;
    if (d > 0 && c > 0)
        onSerial([d, c, sub](Player1View& p) { p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, c, sub); });
    disableStreamButton();
    showStatusLabel(L("stop"));
    clearPicture();
}

void Player1View::btnChannelClick(int tag) {
    if (m_isRecord) {
        alert("alertMsg19");
        return;
    }
    if (!m_isCanChangeChn) {
        alert("alertMsg1");
        return;
    }
    const int count = deviceChannelCount();
    if (count < tag) {
        alert("alertMsg10", rt::formatText(L("alertMsg10"), {count}));
        return;
    }
    if (tag < 1 || m_isExit) return;
    m_lostLive = false;
    clearPicture();
    m_isplay_status = false;
    const int d = m_devID, old = m_chnNum, sub = m_isSubStream;
    m_chnNum = tag;
    if (m_carts && !m_carts->empty()) {
        const DevCart from = m_carts->front();
        m_carts->front().setChnNum(tag);
        // The screen's own list follows (this player's list is a copy of one cart).
        if (on_change_channel) on_change_channel(*this, from, tag);
    }
    for (auto& b : m_chnButtons)
        b->setSelected(b->tag() == tag);
    m_curChnDataFlow = 0;
    subscribeEvents();
    m_isCanChangeChn = false;
    showConnecting();
    // The old stream stops before the new pass begins.
    onSerial([d, old, sub](Player1View& p) {
        if (d > 0 && old > 0) p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, old, sub);
        p.runConnectionPass(false);
    });
}

void Player1View::exitDeleteDevice(std::function<void()> stopped) {
    auto tell = [this, stopped] {
        if (stopped) onSerial([stopped](Player1View& p) { p.onMain([stopped](Player1View&) { stopped(); }); });
    };
    if (m_exited) {
        tell();
        return;
    }
    m_exited = true;
    m_isExit = true;
    // No more media, the two threads ended, the sound output closed; the last picture stays for
    // the thumbnail.
    if (m_sink) m_sink->stop();
    saveCurVideoPicToLocal();
    const int d = m_devID, c = m_chnNum, sub = m_isSubStream;
    const bool recording = m_isRecord.exchange(false);
    const bool talking = m_isOpenVoiceTalk.exchange(false);
    m_isplay_status = false;
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    if (d <= 0) {
        tell();
        return;
    }
    onSerial([d, c, sub, recording, talking](Player1View& p) {
        // A recording is finished while its stream still runs (one without a picture goes).
        if (recording) live::actions::stopRecord(p.m_qxkry, d, c);
        if (talking) p.m_talk->close();
        for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
            p.m_qxkry->devmanager_closeAlarmToDevice_devID(d, 0, type);
        if (c > 0) p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, c, sub);
    });
    tell();
}
