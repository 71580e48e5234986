// Player4View's side of its media sink: the channels it watches, drawing the pictures, the sound
// that plays, the alarms of the playing tiles, the rate tick and link watch, and the thumbnails due.
#include "liveview/Player4View.h"

#include "platform/runtime/Dispatch.h"

#include <algorithm>

void Player4View::startMediaSink() {
    m_sink = std::make_unique<live::MediaSink>(live::MediaSink::configFor(m_services));
    m_sink->start(live::MediaSink::hooksOf(std::weak_ptr<Player4View>(self())));
}

void Player4View::showRateText(const std::string& text) {
    if (lbDataSpeed && !m_isStopDraw) lbDataSpeed->setText(text);
}

void Player4View::updateInterest() {
    if (!m_sink) return;
    app::Interest in;
    for (auto& r : m_statusArray) {
        const int d = r->devID, c = r->chnNum();
        if (d > 0 && c > 0) in.channel(d, c);
    }
    if (m_isOpenVoiceTalk && m_talk_devID > 0 && !in.watchesDevice(m_talk_devID)) in.device(m_talk_devID);
    // Only the selected tile's sound is played (playsSound): the other channels' is dropped before
    // it is copied for the main thread.
    in.noLiveSound();
    if (m_isOpenAudio && !m_isOpenVoiceTalk && m_tileNum != 0 && m_StatusResult && m_StatusResult->devID > 0 &&
        m_StatusResult->chnNum() > 0)
        in.liveSoundOf(m_StatusResult->devID, m_StatusResult->chnNum());
    m_sink->watch(std::move(in));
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

bool Player4View::playsSound(const app::SoundBlock& s) const {
    if (m_isStopDraw) return false;
    if (s.source == app::SoundSource::Live)
        return m_isOpenAudio && !m_isOpenVoiceTalk && m_tileNum != 0 && m_StatusResult &&
               m_StatusResult->devID == s.devID && m_StatusResult->chnNum() == s.channel;
    if (s.source == app::SoundSource::Talk) return m_isOpenVoiceTalk && m_tileNum != 0 && s.devID == m_talk_devID;
    return false;
}

std::vector<live::MediaSink::AlarmTarget> Player4View::alarmTargets(const app::AlarmEvent& a) const {
    std::vector<live::MediaSink::AlarmTarget> out;
    if (!m_isOpenAlram || m_isStopDraw) return out;
    const uint32_t mask = a.channelMask;
    for (auto& r : m_statusArray) {
        const int chn = r->chnNum();
        if (r->devID != a.devID || chn < 1 || chn > 32 || !((mask >> (chn - 1)) & 1u)) continue;
        // Only tiles that play list their channel's alarms: a stopped, failed or connecting tile
        // shows nothing of the channel.
        if (r->play_status != 1) continue;
        live::MediaSink::AlarmTarget t;
        auto cart = r->devCart();
        if (cart && cart->devInfo()) t.devName = cart->devInfo()->devname();
        t.channel = chn;
        out.push_back(std::move(t));
    }
    return out;
}

void Player4View::addAlarm(AlarmInfo info) {
    if (on_alarm_info) on_alarm_info(*this, 0);
    if (m_sound) m_sound->play();
    if (m_alarmView) m_alarmView->addAlarmInfo(std::move(info));
}

std::optional<rt::Image> Player4View::saveCurVideoPic(const StatusResult& r) const {
    if (r.play_status != 1 || !m_sink) return std::nullopt;
    return m_sink->lastPicture(r.devID, r.chnNum());
}

std::vector<live::MediaSink::ThumbnailChannel> Player4View::thumbnailChannels() const {
    std::vector<live::MediaSink::ThumbnailChannel> out;
    const bool cloud = m_services.deviceListKind() == app::DeviceListKind::Cloud;
    for (auto& r : m_statusArray) {
        if (r->play_status != 1) continue;
        auto cart = r->devCart();
        if (!cart || !cart->devInfo()) continue;
        const int row = kry::intValue(cart->devInfo()->djLsh());
        if (row <= 0) continue;
        out.push_back({r->devID, cart->chnNum(), row, cloud});
    }
    return out;
}

void Player4View::saveCurVideoPicToLocal() {
    if (m_sink) m_sink->saveThumbnails();
}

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
    return live::rateText(rate, m_totalDataFlow);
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
            r->silence.reset();
            continue;
        }
        const int epoch = r->playEpoch; // read before the links: the loss belongs to this stream
        const auto loss = m_sessions->linkLoss(d, c);
        if (!loss.channel) {
            r->lostTicks = 0;
            // Counted only while pictures are taken.
            if (m_isStopDraw) {
                r->silence.reset();
            } else if (r->silence.tick(r->curChnDataFlow, kSilentTicks)) {
                r->reopenLink = true;
                onMain([r, d, c, epoch](Player4View& p) { p.tileLinkLost(r, d, c, false, epoch); });
            }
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
