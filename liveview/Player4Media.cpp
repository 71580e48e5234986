// Player4View: pictures, sound and alarms from the event adapter, the thumbnails, the data-rate
// label and the two background threads.
#include "liveview/Player4View.h"

#include "base/stores/MediaFileStores.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {
std::string L(const std::string& key) { return rt::localizedString(key); }
} // namespace

void Player4View::updateInterest() {
    if (!m_events) return;
    app::Interest in;
    for (auto& r : m_statusArray) {
        const int d = r->devID, c = r->chnNum();
        if (d > 0 && c > 0) in.channel(d, c);
    }
    if (m_isOpenVoiceTalk && m_talk_devID > 0 && !in.watchesDevice(m_talk_devID)) in.device(m_talk_devID);
    // Only the selected tile's sound is played (onSound): the other channels' is dropped before
    // it is copied for the main thread.
    in.noLiveSound();
    if (m_isOpenAudio && !m_isOpenVoiceTalk && m_tileNum != 0 && m_StatusResult && m_StatusResult->devID > 0 &&
        m_StatusResult->chnNum() > 0)
        in.liveSoundOf(m_StatusResult->devID, m_StatusResult->chnNum());
    m_events->setInterest(std::move(in));
}

void Player4View::onPicture(const app::LivePicture& p) {
    if (m_isStopDraw) return;
    for (auto& r : m_statusArray) {
        if (m_isStopDraw) break;
        if (r->devID != p.devID || r->chnNum() != p.channel) continue;
        r->curChnDataFlow = p.dataFlow;
        r->isP2P = p.isP2P;
        if (p.bandWidth > 0) r->bandWidth = p.bandWidth;
        if (r->play_status == 1) {
            if (auto tv = r->tileView(); tv && tv->playImage()) {
                tv->playImage()->setImage(p.picture);
                ++m_picturesDrawn;
            }
        }
    }
    if (m_isFullView && !m_isStopDraw && m_StatusResult && m_StatusResult->devID == p.devID &&
        m_StatusResult->chnNum() == p.channel && m_StatusResult->play_status == 1 && playImage) {
        playImage->setImage(p.picture);
        ++m_picturesDrawn;
    }
}

void Player4View::onSound(const app::SoundBlock& s) {
    if (m_isStopDraw || s.pcm.empty()) return;
    bool play = false;
    if (s.source == app::SoundSource::Live) {
        play = m_isOpenAudio && !m_isOpenVoiceTalk && m_tileNum != 0 && m_StatusResult &&
               m_StatusResult->devID == s.devID && m_StatusResult->chnNum() == s.channel;
    } else if (s.source == app::SoundSource::Talk) {
        play = m_isOpenVoiceTalk && m_tileNum != 0 && s.devID == m_talk_devID;
    }
    if (!play) return;
    if (!m_ALPlayer) {
        if (!m_services.makeAudioOutput) return;
        m_ALPlayer = m_services.makeAudioOutput();
        if (!m_ALPlayer) return;
        m_ALPlayer->initOpenAL(4353, s.sampleRate);
    }
    m_ALPlayer->openAudioFromQueue(s.pcm.data(), s.pcm.size());
    ++m_soundBlocks;
}

void Player4View::onAlarm(const app::AlarmEvent& a) {
    if (!m_isOpenAlram || m_isStopDraw) return;
    if (a.info.size() < 4) return; // no channel mask: nothing to tell
    const uint32_t mask = a.channelMask;
    for (auto& r : m_statusArray) {
        const int chn = r->chnNum();
        if (r->devID != a.devID || chn < 1 || chn > 32 || !((mask >> (chn - 1)) & 1u)) continue;
        // Only tiles that play list their channel's alarms: a stopped, failed or connecting tile
        // shows nothing of the channel.
        if (r->play_status != 1) continue;
        if (on_alarm_info) on_alarm_info(*this, 0);
        if (m_sound) m_sound->play();
        AlarmInfo info;
        auto cart = r->devCart();
        if (cart && cart->devInfo()) info.devName = cart->devInfo()->devname();
        info.chnNum = chn;
        info.date = std::chrono::system_clock::now();
        if (const char* key = LiveAlarmType::detailKey(a.type)) {
            info.alarmType = a.type;
            info.alarmDetail = L(key);
        }
        info.alarmImage = saveCurVideoPic(*r);
        if (m_alarmView) m_alarmView->addAlarmInfo(std::move(info));
    }
}

std::optional<rt::Image> Player4View::saveCurVideoPic(const StatusResult& r) const {
    if (r.play_status != 1) return std::nullopt;
    auto tv = r.tileView();
    if (!tv || !tv->playImage()) return std::nullopt;
    auto img = tv->playImage()->image();
    if (img.empty()) return std::nullopt;
    return img.pixels();
}

std::vector<Player4View::Thumbnail> Player4View::currentThumbnails() const {
    std::vector<Thumbnail> out;
    const bool cloud = m_services.deviceListKind() == app::DeviceListKind::Cloud;
    for (auto& r : m_statusArray) {
        if (r->play_status != 1) continue;
        auto cart = r->devCart();
        if (!cart || !cart->devInfo()) continue;
        const int row = kry::intValue(cart->devInfo()->djLsh());
        if (row <= 0) continue;
        if (auto img = saveCurVideoPic(*r)) out.push_back({row, cart->chnNum(), std::move(*img), cloud});
    }
    return out;
}

void Player4View::writeThumbnails(const std::vector<Thumbnail>& thumbnails) {
    for (auto& t : thumbnails)
        ThumbnailManager::writeImage(t.picture, t.row, t.channel, t.cloudList);
}

void Player4View::saveCurVideoPicToLocal() { writeThumbnails(currentThumbnails()); }

std::string Player4View::refreshDataSpeedTick() {
    std::vector<uint64_t> cur;
    uint64_t sum = 0;
    for (auto& r : m_statusArray) {
        const uint64_t c = r->curChnDataFlow, v = r->videoDataFlow;
        const uint64_t delta = c > v ? c - v : 0;
        cur.push_back(c);
        sum += delta;
        r->pushDataFlow(delta);
    }
    m_totalDataFlow += sum;
    uint64_t rate = sum;
    const int sel = m_tileNum;
    if (sel >= 1 && sel <= int(m_statusArray.size())) rate = m_statusArray[size_t(sel - 1)]->dataFlowEachSecond;
    for (size_t i = 0; i < m_statusArray.size(); ++i)
        m_statusArray[i]->videoDataFlow = cur[i];
    char text[96];
    std::snprintf(text, sizeof text, "Rate: %2.2fKbps,Total:%.2fMB", double(rate) * 8 / 1024,
                  double(m_totalDataFlow.load() >> 10) / 1024);
    return text;
}

void Player4View::watchLinksTick() {
    if (m_isExit || !m_sessions) return;
    std::vector<std::shared_ptr<StatusResult>> due;
    for (auto& r : m_statusArray) {
        const int d = r->devID, c = r->chnNum();
        if (r->lostLive) {
            if (r->play_status == 1 || c <= 0) {
                r->lostLive = false; // back (by a retry or by itself), or the tile moved on
            } else if (r->isCanChangeChn && --r->retryCountdown <= 0) {
                due.push_back(r);
                r->retryWait = std::min(r->retryWait * 2, kRetryTicksMax);
                r->retryCountdown = r->retryWait.load();
            }
        }
        // Only a tile that plays and that no connect or request is busy with: a channel change or
        // retry closes and opens links on purpose.
        if (r->play_status != 1 || !r->isCanChangeChn || d <= 0 || c <= 0) {
            r->lostTicks = 0;
            continue;
        }
        const int epoch = r->playEpoch; // read before the links: the loss belongs to this stream
        const auto loss = m_sessions->linkLoss(d, c);
        if (!loss.channel) {
            r->lostTicks = 0;
            continue;
        }
        if (++r->lostTicks < kLostTicks) continue;
        r->lostTicks = 0;
        onMain([r, d, c, device = loss.device, epoch](Player4View& p) {
            p.tileLinkLost(r, d, c, device, epoch);
        });
    }
    if (!due.empty()) onMain([due](Player4View& p) { p.retryLostTiles(due); });
}

void Player4View::startBackgroundThreads() {
    auto flags = m_threads;
    {
        std::lock_guard<std::mutex> lock(flags->mu);
        flags->runDataSpeed = true;
        flags->runThumbnails = true;
    }
    std::weak_ptr<Player4View> weak = self();
    rt::detachThread([flags, weak] {
        int passes = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(flags->mu);
                flags->cv.wait_for(lock, 100ms, [&] { return !flags->runDataSpeed; });
                if (!flags->runDataSpeed) return;
            }
            if (++passes % 10 != 0) continue;
            auto p = weak.lock();
            if (!p) return;
            std::string text = p->refreshDataSpeedTick();
            p->watchLinksTick();
            rt::dispatch_async(rt::mainQueue(), [p = std::move(p), text = std::move(text)] {
                if (p->lbDataSpeed && !p->m_isStopDraw) p->lbDataSpeed->setText(text);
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
            // The pictures are read off the tiles on the main thread, where the views live; the
            // files are written on a global queue.
            rt::dispatch_async(rt::mainQueue(), [p = std::move(p)] {
                if (p->m_isStopDraw) return;
                auto thumbnails = p->currentThumbnails();
                if (!thumbnails.empty())
                    rt::dispatch_async(rt::globalQueue(), [t = std::move(thumbnails)] { writeThumbnails(t); });
            });
        }
    });
}

void Player4View::stopBackgroundThreads() {
    std::lock_guard<std::mutex> lock(m_threads->mu);
    m_threads->runDataSpeed = false;
    m_threads->runThumbnails = false;
    m_threads->cv.notify_all();
}
