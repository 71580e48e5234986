// Player1View: its side of the media sink (drawing, which sound plays, alarms, the rate tick and
// link watch, the thumbnail due), listening, talk, snapshot, local recording, stream switch and
// favourite.
#include "liveview/Player1View.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The media sink: pictures, sound and alarms (main thread), rate and thumbnails (its threads)

void Player1View::startMediaSink() {
    m_sink = std::make_unique<live::MediaSink>(live::MediaSink::configFor(m_services));
    m_sink->start(live::MediaSink::hooksOf(std::weak_ptr<Player1View>(self())));
}

void Player1View::showRateText(const std::string& text) {
    if (lbDataSpeed && !m_isExit) lbDataSpeed->setText(text);
}

void Player1View::onPicture(const app::LivePicture& p) {
    // Only this player's channel: another player's pictures of the same device are not ours.
    if (m_isExit || p.devID != m_devID || p.channel != m_chnNum) return;
    m_curChnDataFlow = p.dataFlow;
    if (!m_isplay_status || !playImage) return;
    playImage->setImage(p.picture);
    ++m_picturesDrawn;
}

bool Player1View::playsSound(const app::SoundBlock& s) const {
    if (m_isExit || s.devID != m_devID) return false;
    if (s.source == app::SoundSource::Live) return s.channel == m_chnNum && m_isOpenAudio && !m_isOpenVoiceTalk;
    if (s.source == app::SoundSource::Talk) return m_isOpenVoiceTalk;
    return false;
}

std::vector<live::MediaSink::AlarmTarget> Player1View::alarmTargets(const app::AlarmEvent& a) const {
    if (!m_isOpenAlram || m_isExit || a.devID != m_devID) return {};
    const int chn = m_chnNum;
    if (chn < 1 || !((a.channelMask >> ((chn - 1) % 32)) & 1u)) return {};
    live::MediaSink::AlarmTarget t;
    if (m_devInfo) t.devName = m_devInfo->devname();
    t.channel = chn;
    t.withPicture = m_isplay_status && deviceRow() > 0;
    return {t};
}

void Player1View::addAlarm(AlarmInfo info) {
    if (on_alarm_info) on_alarm_info(*this, 0);
    if (m_sound) m_sound->play();
    if (m_alarmView) m_alarmView->addAlarmInfo(std::move(info));
}

std::string Player1View::refreshDataSpeedTick() { return m_rate.tick(m_curChnDataFlow); }

std::optional<rt::Image> Player1View::saveCurVideoPic() const {
    if (!m_isplay_status || deviceRow() <= 0 || !m_sink) return std::nullopt;
    return m_sink->lastPicture(m_devID, m_chnNum);
}

std::vector<live::MediaSink::ThumbnailChannel> Player1View::thumbnailChannels() const {
    if (!m_isplay_status || deviceRow() <= 0) return {};
    return {{m_devID, m_chnNum, deviceRow(), isCloudList()}};
}

void Player1View::saveCurVideoPicToLocal() {
    if (m_sink) m_sink->saveThumbnails();
}

// ---------------------------------------------------------------------------------------------
// Listening and talk

void Player1View::btnCtrAudioClick(ui::Button* pressed) {
    const bool wasOn = pressed ? pressed->isSelected() : m_isOpenAudio;
    if (wasOn) {
        disselectAudioButton();
        m_isOpenAudio = false;
    } else {
        selectAudioButton();
        m_isOpenAudio = true;
    }
    subscribeEvents(); // the live sound comes only while listening
    // The choice holds for the next player too.
    const bool on = m_isOpenAudio;
    onSerial([on](Player1View&) {
        // The settings file may be busy with a reader for a moment; the choice is not dropped.
        for (int attempt = 0; attempt < 5 && !live::actions::setListenDefault(on); ++attempt)
            std::this_thread::sleep_for(50ms);
    });
}

void Player1View::btnVoiceTalkClick() {
    if (m_isExit || (m_hud && m_hud->superview())) return;
    auto s = self();
    if (m_isOpenVoiceTalk) {
        showHud("", "monitor_closing_talk", [s] {
            s->m_isOpenVoiceTalk = false;
            s->m_talk->close();
            rt::dispatch_async(rt::mainQueue(), [s] {
                if (s->btnToolAudio) s->btnToolAudio->setSelected(false);
            });
        });
        return;
    }
    showHud("", "monitor_opening_talk", [s] {
        // Set before the request, so that the live sound stops at once.
        s->m_isOpenVoiceTalk = true;
        const int d = s->m_devID;
        live::ActionResult r;
        if (d <= 0 || s->m_isExit) r.key = "monitor_open_talk_fail";
        else r = s->m_talk->open(d);
        if (!r.ok) {
            s->m_isOpenVoiceTalk = false;
            s->setAlertKey(r.key);
            rt::dispatch_async(rt::mainQueue(), [s, key = r.key] { s->alert(key); });
            return;
        }
        rt::dispatch_async(rt::mainQueue(), [s] {
            if (s->btnToolAudio) s->btnToolAudio->setSelected(true);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Snapshot, recording, stream switch, favourite

void Player1View::btnPhotoClick() {
    // Any playing picture, the device stored or not: the channel's last, as the media sink kept it.
    std::optional<rt::Image> shown;
    if (m_isplay_status && m_sink) shown = m_sink->lastPicture(m_devID, m_chnNum);
    if (!shown) {
        showHud("error", "photoFail");
        return;
    }
    const bool album = m_isSaveToAlbum;
    onGlobal([img = std::move(*shown), album](Player1View& p) {
        const live::ActionResult r = live::actions::snapshot(img, album);
        p.onMain([r](Player1View& m) { m.showHud(r.ok ? "check" : "error", r.key); });
    });
}

void Player1View::btnRecordClick() {
    if (!m_isplay_status) {
        showHud("error", "videoFail");
        return;
    }
    const int d = m_devID, c = m_chnNum;
    const bool running = btnRecord && btnRecord->isSelected();
    if (running) {
        m_isRecord = false;
        hideRECImage();
        endRecordButton();
        // Said once the stop has finished the file, so that it plays when the user opens it.
        onSerial([d, c](Player1View& p) {
            const live::ActionResult r = live::actions::stopRecord(p.m_qxkry, d, c);
            p.onMain([r](Player1View& m) { m.showHud(r.ok ? "check" : "error", r.key); });
        });
        return;
    }
    m_isRecord = true;
    showRECImage();
    beginRecordButton();
    onSerial([d, c](Player1View& p) {
        if (live::actions::startRecord(p.m_qxkry, d, c).ok) return;
        // The file could not be started: say so instead of showing a recording that isn't one.
        p.onMain([](Player1View& m) {
            if (!m.m_isRecord) return;
            m.m_isRecord = false;
            m.hideRECImage();
            m.endRecordButton();
            m.alert("record_failed");
        });
    });
}

void Player1View::sgChangeStreamClick() {
    if (!sgStream) return;
    const int index = sgStream->selectedSegmentIndex();
    if (m_isRecord) {
        alert("alertMsg19");
        sgStream->setSelectedSegmentIndex(1 - index);
        return;
    }
    if (!m_isCanChangeChn) {
        alert("alertMsg1");
        sgStream->setSelectedSegmentIndex(1 - index);
        return;
    }
    btnStopClick();
    if (index != m_isSubStream) {
        m_isSubStream = index != 0 ? 1 : 0;
        btnPlayClick();
    }
}

void Player1View::btnFavorClick() {
    if (isCloudList()) {
        // The favourites name local devices by their row id; a cloud-list row id would name
        // another device.
        alert("favor_cloud_device");
        return;
    }
    std::optional<DevCart> cart;
    if (m_devInfo && m_chnNum > 0) {
        cart.emplace();
        cart->setDevInfo(m_devInfo);
        cart->setChnNum(m_chnNum);
    }
    // On the chain, so that two quick presses file one entry.
    onSerial([cart](Player1View& p) {
        const live::ActionResult r = live::actions::addFavourite(cart);
        p.onMain([key = r.key.empty() ? std::string("alertMsg30") : r.key](Player1View& m) { m.alert(key); });
    });
}

// ---------------------------------------------------------------------------------------------
// Link watch

void Player1View::watchLinksTick() {
    const int d = m_devID, c = m_chnNum;
    if (m_lostLive) {
        if (m_isplay_status || m_isExit) {
            m_lostLive = false;
        } else if (m_isCanChangeChn && --m_retryCountdown <= 0) {
            m_retryWait = std::min(m_retryWait * 2, Player4View::kRetryTicksMax);
            m_retryCountdown = m_retryWait.load();
            onMain([](Player1View& p) {
                if (p.m_lostLive && !p.m_isplay_status) p.btnPlusDevClick();
            });
        }
    }
    // Only while it plays and no pass or request is busy: those close and open links on purpose.
    if (m_isExit || !m_sessions || !m_isplay_status || !m_isCanChangeChn || d <= 0 || c <= 0) {
        m_lostTicks = 0;
        m_silence.reset();
        return;
    }
    const auto loss = m_sessions->linkLoss(d, c);
    if (!loss.channel) {
        m_lostTicks = 0;
        // The retry reopens the link.
        if (m_silence.tick(m_curChnDataFlow, Player4View::kSilentTicks))
            onMain([d, c](Player1View& p) { p.linkLost(d, c, false); });
        return;
    }
    if (++m_lostTicks < Player4View::kLostTicks) return;
    m_lostTicks = 0;
    onMain([d, c, device = loss.device](Player1View& p) { p.linkLost(d, c, device); });
}
