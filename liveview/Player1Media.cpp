// Player1View: pictures, sound, alarms, listening, talk, snapshot, local recording, stream switch,
// favourite, the data-rate and thumbnail threads and the thumbnail files.
#include "liveview/Player1View.h"

#include "base/stores/MediaFileStores.h"
#include "base/stores/StoreLocks.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/StringTable.h"
#include "platform/services/PhotoAlbum.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {
std::string L(const std::string& key) { return rt::localizedString(key); }
} // namespace

// ---------------------------------------------------------------------------------------------
// Pictures, sound and alarms (on the main thread, from the event adapter)

void Player1View::onPicture(const app::LivePicture& p) {
    // Only this player's channel: another player's pictures of the same device are not ours.
    if (m_isExit || p.devID != m_devID || p.channel != m_chnNum) return;
    m_curChnDataFlow = p.dataFlow;
    if (!m_isplay_status || !playImage) return;
    playImage->setImage(p.picture);
    ++m_picturesDrawn;
}

void Player1View::onSound(const app::SoundBlock& s) {
    if (m_isExit || s.pcm.empty() || s.devID != m_devID) return;
    bool play = false;
    if (s.source == app::SoundSource::Live) play = s.channel == m_chnNum && m_isOpenAudio && !m_isOpenVoiceTalk;
    else if (s.source == app::SoundSource::Talk) play = m_isOpenVoiceTalk;
    if (!play) return;
    if (!m_ALPlayer) {
        if (!m_services.makeAudioOutput) return;
        m_ALPlayer = m_services.makeAudioOutput();
        if (!m_ALPlayer) return;
        m_ALPlayer->initOpenAL(0x1101, s.sampleRate);
    }
    m_ALPlayer->openAudioFromQueue(s.pcm.data(), s.pcm.size());
    ++m_soundBlocks;
}

void Player1View::onAlarm(const app::AlarmEvent& a) {
    if (!m_isOpenAlram || m_isExit || a.devID != m_devID) return;
    if (a.info.size() < 4) return; // no channel mask: nothing to tell
    const int chn = m_chnNum;
    if (chn < 1 || !((a.channelMask >> ((chn - 1) % 32)) & 1u)) return;
    if (on_alarm_info) on_alarm_info(*this, 0);
    if (m_sound) m_sound->play();
    AlarmInfo info;
    if (m_devInfo) info.devName = m_devInfo->devname();
    info.chnNum = chn;
    info.date = std::chrono::system_clock::now();
    if (const char* key = LiveAlarmType::detailKey(a.type)) {
        info.alarmType = a.type;
        info.alarmDetail = L(key);
    }
    info.alarmImage = saveCurVideoPic();
    if (m_alarmView) m_alarmView->addAlarmInfo(std::move(info));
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
    // Any playing picture, the device stored or not.
    const ui::Image shown = playImage ? playImage->image() : ui::Image();
    if (!m_isplay_status || shown.empty()) {
        showHud("error", "photoFail");
        return;
    }
    const bool album = m_isSaveToAlbum;
    onGlobal([img = shown.pixels(), album](Player1View& p) {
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
// Data rate and thumbnails

std::string DataRateWindow::tick(uint64_t cur) {
    const uint64_t delta = cur > m_previous ? cur - m_previous : 0;
    m_total += delta;
    if (m_window.size() > 5) m_window.pop_front();
    m_window.push_back(delta);
    uint64_t sum = 0;
    for (uint64_t v : m_window)
        sum += v;
    const uint64_t mean = sum / m_window.size();
    m_previous = cur;
    char text[96];
    std::snprintf(text, sizeof text, "Rate: %2.2fKbps,Total:%.2fMB", double(mean) * 8 / 1024,
                  double(m_total >> 10) / 1024);
    return text;
}

std::string Player1View::refreshDataSpeedTick() { return m_rate.tick(m_curChnDataFlow); }

std::optional<rt::Image> Player1View::saveCurVideoPic() const {
    if (!m_isplay_status || deviceRow() <= 0 || !playImage) return std::nullopt;
    auto img = playImage->image();
    if (img.empty()) return std::nullopt;
    return img.pixels();
}

std::string Player1View::thumbnailFileName(bool cloudList, int row, int channel) {
    const std::string local = ThumbnailManager::fileName(row, channel);
    return cloudList ? "p2p-" + local : local;
}

void Player1View::saveCurVideoPicToLocal() {
    auto img = saveCurVideoPic();
    if (!img) return;
    writeThumbnail(*img, isCloudList(), deviceRow(), m_chnNum);
}

void Player1View::writeThumbnail(const rt::Image& img, bool cloudList, int row, int chn) {
    if (!cloudList) {
        ThumbnailManager::writeImage(img, row, chn);
        return;
    }
    std::vector<uint8_t> png = rt::ImageCodec::encodePNGFast(img);
    if (png.empty()) return;
    ThumbnailManager::createThumbnailFolder();
    rt::Files::writeAtomic(rt::Files::join(ThumbnailManager::getFilePathName(), thumbnailFileName(true, row, chn)),
                           std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

void Player1View::watchLinkTick() {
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
        return;
    }
    const auto loss = m_sessions->linkLoss(d, c);
    if (!loss.channel) {
        m_lostTicks = 0;
        return;
    }
    if (++m_lostTicks < Player4View::kLostTicks) return;
    m_lostTicks = 0;
    onMain([d, c, device = loss.device](Player1View& p) { p.linkLost(d, c, device); });
}

void Player1View::startBackgroundThreads() {
    auto flags = m_threads;
    {
        std::lock_guard<std::mutex> lock(flags->mu);
        flags->runDataSpeed = true;
        flags->runThumbnails = true;
    }
    std::weak_ptr<Player1View> weak = self();
    rt::detachThread([flags, weak] {
        for (;;) {
            for (int i = 0; i < 10; ++i) {
                std::unique_lock<std::mutex> lock(flags->mu);
                flags->cv.wait_for(lock, 100ms, [&] { return !flags->runDataSpeed; });
                if (!flags->runDataSpeed) return;
            }
            auto p = weak.lock();
            if (!p) return;
            p->watchLinkTick();
            rt::dispatch_async(rt::mainQueue(), [p = std::move(p)] {
                std::string text = p->refreshDataSpeedTick();
                if (p->lbDataSpeed && !p->m_isExit) p->lbDataSpeed->setText(text);
            });
        }
    });
    rt::detachThread([flags, weak] {
        for (;;) {
            for (int i = 0; i < 100; ++i) {
                std::unique_lock<std::mutex> lock(flags->mu);
                flags->cv.wait_for(lock, 100ms, [&] { return !flags->runThumbnails; });
                if (!flags->runThumbnails) return;
            }
            auto p = weak.lock();
            if (!p) return;
            // The picture is read off the view on the main thread, where it lives; the file is
            // written on a global queue.
            rt::dispatch_async(rt::mainQueue(), [p = std::move(p)] {
                if (p->m_isExit) return;
                auto img = p->saveCurVideoPic();
                if (!img) return;
                rt::dispatch_async(rt::globalQueue(), [img = std::move(*img), cloud = p->isCloudList(),
                                                       row = p->deviceRow(), chn = p->m_chnNum.load()] {
                    writeThumbnail(img, cloud, row, chn);
                });
            });
        }
    });
}

void Player1View::stopBackgroundThreads() {
    std::lock_guard<std::mutex> lock(m_threads->mu);
    m_threads->runDataSpeed = false;
    m_threads->runThumbnails = false;
    m_threads->cv.notify_all();
}
