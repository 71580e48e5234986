// Player4View: the connection pipeline (the login pass through the device-session service, the
// tiles' connects and requests, retry and page connect), play, stop, recording, close, reload and
// leaving.
#include "liveview/Player4View.h"
#include "liveview/LiveText.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/DispatchGroup.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using live::L;

// Link states as the facade answers them.
constexpr int kConnecting = app::DeviceSessions::kConnecting, kConnected = app::DeviceSessions::kConnected;
constexpr int kNoDevice = app::DeviceSessions::kNoDevice;
// What a lost link shows: the device unreachable, or the channel's link failed.
constexpr int kDeviceGone = -3, kChannelGone = -2;

} // namespace

void Player4View::startRequestVideoThread() {
    if (!m_settingsLoaded) {
        m_startPending = true; // once the settings are known
        return;
    }
    onGlobal([](Player4View& p) { p.runLoginRequestVideoThread(); });
}

void Player4View::runLoginRequestVideoThread() {
    // Distinct device records, in cart order.
    std::vector<std::shared_ptr<DeviceInfo>> devices;
    for (auto& r : m_statusArray) {
        auto cart = r->devCart();
        if (!cart || !cart->devInfo()) continue;
        if (std::find(devices.begin(), devices.end(), cart->devInfo()) == devices.end())
            devices.push_back(cart->devInfo());
    }
    for (auto& info : devices) {
        const int dev = m_qxkry->devmanager_get_devID_fromDeviceInfo(*info);
        for (auto& r : m_statusArray) {
            if (!r->holdsDevice(info.get())) continue;
            r->devID = dev;
            r->status = 0;
            r->login_state = 1;
        }
    }
    onMain([](Player4View& p) { p.updateInterest(); });

    std::vector<int> ids;
    // Every tile's device: a closed (empty) tile may sit between tiles that still hold carts.
    for (auto& r : m_statusArray) {
        const int d = r->devID;
        if (d == 0) continue;
        if (std::find(ids.begin(), ids.end(), d) == ids.end()) ids.push_back(d);
    }
    rt::DispatchGroup group;
    for (int d : ids) {
        auto s = self();
        group.async(rt::globalQueue(), [s, d] {
            s->deviceLoginBlock(d);
            rt::dispatch_async(rt::mainQueue(), [s] {});
        });
    }
    for (int d : ids) {
        auto s = self();
        group.notify(rt::globalQueue(), [s, d] {
            s->tileConnect(d);
            rt::dispatch_async(rt::mainQueue(), [s] {});
        });
    }
}

void Player4View::deviceLoginBlock(int d, bool retry) {
    const Busy busy(*this);
    std::vector<std::shared_ptr<StatusResult>> tiles;
    for (auto& r : m_statusArray)
        if (r->devID == d) tiles.push_back(r);
    for (auto& r : tiles)
        r->isCanChangeChn = false;
    onMain([tiles](Player4View& p) {
        p.disableCloseButton();
        p.disableStreamButton();
        p.hideActivityAnimating();
        p.hideStatusLabel();
        p.hideReplusButton();
        for (auto& t : tiles)
            p.showConnecting(*t);
    });

    // The results reach the screen only once the tiles are free again: a retry button shown
    // while the tile is still busy would refuse the tap it invites.
    std::vector<std::function<void(Player4View&)>> results;
    app::DeviceSessions::Request req;
    req.devID = d;
    req.list = m_services.deviceListKind();
    req.retry = retry;
    // The tiles' own channels are connected by their tile blocks.
    for (auto& r : tiles)
        if (r->chnNum() > 0) req.ownChannels.insert(r->chnNum());
    req.leaving = [this] { return m_isExit.load(); };
    req.onStep = [&](app::SessionStep step, int code) {
        for (auto& t : tiles) {
            if (step == app::SessionStep::Login) t->login_state = code;
            else t->sub_state = code;
        }
        if (step == app::SessionStep::Login)
            results.push_back([tiles](Player4View& p) {
                for (auto& t : tiles)
                    p.show_loginToDevice_status(*t);
            });
        else
            results.push_back([tiles](Player4View& p) {
                for (auto& t : tiles)
                    p.show_connectSubToDevice_status(*t);
            });
    };
    const auto out = m_sessions->bringUp(req);
    if (!out.up()) {
        // The tiles' connects must not run on a device that is not up.
        for (auto& t : tiles)
            t->login_state = out.code;
    } else if (!m_isExit) {
        for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
            m_qxkry->devmanager_openAlarmToDevice_devID(d, 0, type);
        // Left meanwhile: the exit's closes may have gone out before these opens.
        if (m_isExit)
            for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
                m_qxkry->devmanager_closeAlarmToDevice_devID(d, 0, type);
    }
    for (auto& r : tiles)
        r->isCanChangeChn = true;
    if (!results.empty())
        onMain([results](Player4View& p) {
            for (auto& show : results)
                show(p);
        });
}

void Player4View::tileConnect(int d) {
    std::vector<std::shared_ptr<StatusResult>> tiles;
    for (auto& r : m_statusArray) {
        if (r->devID != d) continue;
        if (r->login_state < 0) return;
        tiles.push_back(r);
    }
    for (auto& r : tiles)
        onGlobal([r](Player4View& p) { p.connectTile(r, false); });
}

bool Player4View::tileWants(const StatusResult& r, int d, int chn, int sub) {
    return r.devID == d && r.chnNum() == chn && r.isSubStream == sub && r.devCart().has_value();
}

void Player4View::releaseStream(int d, int chn, int sub) {
    // Another tile that plays the channel, or is being connected to it, keeps the stream.
    for (auto& t : m_statusArray)
        if (tileWants(*t, d, chn, sub) && (t->play_status == 1 || !t->isCanChangeChn) && !m_isExit) return;
    if (m_isExit) {
        std::lock_guard<std::mutex> lock(m_exitStopsMu);
        m_exitStops.push_back({d, chn, sub});
        return;
    }
    onSerial([d, chn, sub](Player4View& p) { p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, chn, sub); });
}

void Player4View::connectTile(const std::shared_ptr<StatusResult>& r, bool reconnect) {
    r->isCanChangeChn = false;
    const int d = r->devID;
    const int chn = r->chnNum();
    const int sub = r->isSubStream;
    if (chn < 1 || d == 0) {
        r->isCanChangeChn = true;
        return;
    }
    // Held until the tile's result has been shown (or its stream given back) on the main thread.
    auto busy = std::make_shared<Busy>(*this);
    // What the tile shows (its failure with the retry button, or its picture) is posted once the
    // tile is free again, so nothing on screen invites a tap that would be refused as busy.
    std::vector<std::function<void(Player4View&)>> results;
    const auto link = m_sessions->openVideoLink(d, chn, r->reopenLink.exchange(false), [this] { return m_isExit.load(); });
    const int res = link.code;
    if (!link.wasUp) r->status = res;
    // A player that is leaving leaves the link open: the next player may already use it.
    if (res < 1 || m_isExit) {
        if (!link.wasUp && !m_isExit) results.push_back([r](Player4View& p) { p.show_connectVideoToDevice_status(*r); });
    } else if (!tileWants(*r, d, chn, sub)) {
        // The tile was closed or given another channel while its link opened: nothing to ask.
    } else {
        r->chnID = m_qxkry->devmanager_get_videoID_fromDevID(d, chn);
        const int q = m_qxkry->devmanager_requestVideoFromDevice_devID(d, chn, sub);
        const bool current = tileWants(*r, d, chn, sub);
        if (current) r->status = q;
        if (q < 1) {
            m_qxkry->devmanager_stopVideoFromDevice_devID(d, chn, sub);
            if (current) results.push_back([r](Player4View& p) { p.show_requestVideoFromDevice_status(*r); });
        } else if (m_isExit) {
            // The exit's own stop may have gone out before this request was answered.
            m_qxkry->devmanager_stopVideoFromDevice_devID(d, chn, sub);
        } else {
            // Decided on the main thread, where tiles are closed and changed: a tile that moved on
            // while its request was under way gives the stream back instead of leaving it running.
            results.push_back([r, reconnect, d, chn, sub](Player4View& p) {
                if (!tileWants(*r, d, chn, sub) || p.m_isExit) return p.releaseStream(d, chn, sub);
                // Another connect of the tile has begun (a retry): it shows its own result.
                if (!r->isCanChangeChn) return;
                p.show_requestVideoFromDevice_status(*r);
                ++r->playEpoch;
                r->play_status = 1;
                p.showPlaying(*r);
                if (reconnect || p.m_StatusResult == r) {
                    if (p.m_tileNum != 0 && p.m_StatusResult == r) p.enableCloseButton();
                    p.enableStreamButton();
                }
                if (reconnect) p.enableCloseButton();
            });
        }
    }
    r->isCanChangeChn = true;
    onMain([results, busy](Player4View& p) {
        for (auto& show : results)
            show(p);
    });
}

void Player4View::keepTrying(StatusResult& r) {
    if (r.lostLive) return; // already tried by itself: its wait goes on growing
    r.retryWait = kRetryTicksFirst;
    r.retryCountdown = kRetryTicksFirst;
    r.lostLive = true;
}

void Player4View::tileLinkLost(const std::shared_ptr<StatusResult>& r, int d, int c, bool deviceLost, int epoch) {
    if (m_isExit || r->devID != d || r->chnNum() != c || r->play_status != 1 || !r->isCanChangeChn) return;
    // Seen on a stream that has ended since: the one playing now came from a retry after it.
    if (r->playEpoch != epoch) return;
    // The file keeps what came before the loss.
    if (r->isRecord) stopRecordOf(*r);
    r->play_status = -1;
    // Tried again by itself until it plays (the recorder may come back).
    keepTrying(*r);
    // A frozen picture would pass for a live one: the tile shows the failure on black instead.
    clearPicture(*r);
    // Its decoder goes with the stream; the link is closed already.
    const int sub = r->isSubStream;
    onSerial([d, c, sub](Player4View& p) { p.m_qxkry->devmanager_stopVideoFromDevice_devID(d, c, sub); });
    // A device that went away is brought up again by the retry; a lost channel is connected again.
    StatusStep step;
    int code;
    if (deviceLost) {
        step = StatusStep::Login;
        code = kDeviceGone;
        r->login_state = code;
        show_loginToDevice_status(*r);
    } else {
        step = StatusStep::VideoConnect;
        code = kChannelGone;
        r->status = code;
        show_connectVideoToDevice_status(*r);
    }
    if (m_StatusResult == r) disableStreamButton();
    if (m_isFullView && m_StatusResult == r) {
        if (playImage) playImage->setImage(ui::Image());
        hideActivityAnimating();
        if (auto key = StatusKeyTable::tileKey(step, code)) showStatusLabel(L(*key));
        showReplusButton();
    }
}

void Player4View::retryLostTiles(const std::vector<std::shared_ptr<StatusResult>>& due) {
    if (m_isExit) return;
    std::vector<int> devices;
    for (auto& r : due) {
        if (!r->lostLive || r->play_status == 1 || !r->isCanChangeChn || !r->devCart()) continue;
        const bool deviceLevel = r->login_state <= 0;
        if (deviceLevel) {
            if (std::find(devices.begin(), devices.end(), int(r->devID)) != devices.end()) continue;
            devices.push_back(r->devID);
        }
        if (const int n = tileNumberOf(r.get()); n >= 1) btnPlusDevClick(n);
    }
}

void Player4View::runRequestVideoThread(const std::shared_ptr<StatusResult>& r) {
    if (!r || r->login_state <= 0) return;
    disableCloseButton();
    disableStreamButton();
    showConnecting(*r);
    r->isCanChangeChn = false;
    onGlobal([r](Player4View& p) { p.connectTile(r, true); });
}

void Player4View::runRequest4VideoThread() {
    auto first = record(1);
    if (!first) return;
    const int d = first->devID;
    disableCloseButton();
    disableStreamButton();
    hideActivityAnimating();
    hideStatusLabel();
    hideReplusButton();
    std::vector<std::shared_ptr<StatusResult>> tiles;
    for (auto& r : m_statusArray) {
        if (r->devID != d || r->chnNum() < 1) {
            if (r->chnNum() < 1) r->isCanChangeChn = true;
            continue;
        }
        showConnecting(*r);
        r->isCanChangeChn = false;
        tiles.push_back(r);
    }
    for (auto& r : tiles) {
        if (r->login_state < 0) break;
        onGlobal([r](Player4View& p) { p.connectTile(r, true); });
    }
}

void Player4View::btnPlusDevClick(int tile) {
    auto r = record(tile);
    if (!r || !r->devCart() || !r->isCanChangeChn) return;
    auto info = r->devCart()->devInfo();
    if (!info) return;
    if (r->play_status == 1) keepTrying(*r);
    r->play_status = -1;
    disableCloseButton();
    disableStreamButton();
    showConnecting(*r);
    if (m_isFullView && m_StatusResult == r) {
        // The enlarged tile's own failure goes with the retry.
        hideStatusLabel();
        hideReplusButton();
    }
    r->isCanChangeChn = false;
    onGlobal([r, info](Player4View& p) {
        const int dev = r->devID;
        const int main = dev > 0 ? p.m_qxkry->devmanager_isConnectMainToDevice(dev) : kNoDevice;
        {
            std::lock_guard<std::mutex> lock(p.m_retryMu);
            auto pass = p.m_deviceRetries.find(info.get());
            if (pass != p.m_deviceRetries.end()) {
                // The device is being brought up again by another retry (a tap, or the automatic
                // retry of a lost stream), whose connects take this tile too: a second bring-up
                // would log out under the first one's links, a connect of its own would race them.
                pass->second.push_back(r);
                return;
            }
            if (!(r->login_state > 0 && (main == kConnected || main == kConnecting)))
                p.m_deviceRetries[info.get()];
        }
        if (r->login_state > 0 && (main == kConnected || main == kConnecting)) {
            p.connectTile(r, true);
            return;
        }
        // The device itself failed or went away (login, auxiliary connection, lost link, no
        // device): bring it up again, then connect its tiles.
        const int fresh = p.m_qxkry->devmanager_get_devID_fromDeviceInfo(*info);
        for (auto& t : p.m_statusArray)
            if (t->holdsDevice(info.get())) {
                // Its links went with the device's; one that was live goes on being tried.
                if (t->play_status == 1) p.keepTrying(*t);
                t->devID = fresh;
                t->status = 0;
                t->login_state = 1;
                t->play_status = -1;
            }
        p.onMain([](Player4View& q) { q.updateInterest(); });
        p.deviceLoginBlock(fresh, true);
        std::vector<std::shared_ptr<StatusResult>> joined;
        {
            std::lock_guard<std::mutex> lock(p.m_retryMu);
            auto pass = p.m_deviceRetries.find(info.get());
            joined = std::move(pass->second);
            p.m_deviceRetries.erase(pass);
        }
        // The tiles that joined are connected below with the device's others; one that is not
        // (the device did not come up, or the tile was closed) is free again, showing the
        // device's failure.
        bool up = true;
        for (auto& t : p.m_statusArray)
            if (t->devID == fresh && t->login_state < 0) up = false;
        for (auto& t : joined) {
            if (up && t->devID == fresh && t->devCart()) continue;
            t->isCanChangeChn = true;
            p.onMain([t, fresh](Player4View& q) {
                if (t->isCanChangeChn && t->devID == fresh && t->devCart()) q.show_loginToDevice_status(*t);
            });
        }
        p.tileConnect(fresh);
    });
}

void Player4View::btnAddChannelClick() {
    if (on_add_channel) on_add_channel(*this, m_devCartArray);
}

void Player4View::btnPlayClick() {
    // One request per stopped tile. Its answer is taken on the main thread only by a tile that
    // still holds that channel and is still stopped; a tile closed or changed meanwhile gives the
    // stream back (an empty tile is never marked playing).
    struct Ask {
        std::shared_ptr<StatusResult> r;
        int d, c, s;
    };
    auto request = [](Player4View& p, const Ask& a) {
        auto busy = std::make_shared<Busy>(p);
        const int q = p.m_qxkry->devmanager_requestVideoFromDevice_devID(a.d, a.c, a.s);
        return std::make_pair(q, busy);
    };
    auto settle = [](Player4View& m, const Ask& a, int q) {
        if (!tileWants(*a.r, a.d, a.c, a.s) || a.r->play_status != 0 || m.m_isExit) {
            if (q >= 1) m.releaseStream(a.d, a.c, a.s);
            return false;
        }
        a.r->status = q;
        m.show_requestVideoFromDevice_status(*a.r);
        if (q >= 1) {
            ++a.r->playEpoch;
            a.r->play_status = 1;
        }
        return true;
    };
    auto askOf = [](const std::shared_ptr<StatusResult>& r) { return Ask{r, r->devID, r->chnNum(), r->isSubStream}; };
    if (m_tileNum == 0) {
        disableCloseButton();
        disableStreamButton();
        std::vector<Ask> tiles;
        for (auto& r : m_statusArray)
            if (r->play_status != -1) tiles.push_back(askOf(r));
        for (auto& a : tiles) {
            TileControls c;
            getTileControls(c, a.r->tileView().get());
            hideStatusSLabel(StatusLabel{c.label, {}});
        }
        // After any stop still on its way, so a stop never lands on the new stream.
        onSerial([tiles, request, settle](Player4View& p) {
            for (auto& a : tiles) {
                auto asked = request(p, a);
                const int q = asked.first;
                auto busy = asked.second;
                p.onMain([a, q, busy, settle](Player4View& m) { settle(m, a, q); });
            }
            p.onMain([](Player4View& m) {
                m.enableCloseButton();
                m.enableStreamButton();
            });
        });
        return;
    }
    auto r = m_StatusResult;
    if (!r || r->play_status == -1) return;
    disableCloseButton();
    disableStreamButton();
    TileControls c;
    getTileControls(c, r->tileView().get());
    hideStatusSLabel(StatusLabel{c.label, {}});
    if (m_isFullView) hideStatusLabel();
    // One request serves the tile and the full view; it follows any stop still on its way.
    onSerial([a = askOf(r), request, settle](Player4View& p) {
        auto asked = request(p, a);
        const int q = asked.first;
        auto busy = asked.second;
        p.onMain([a, q, busy, settle](Player4View& m) {
            const bool taken = settle(m, a, q);
            if (m.m_StatusResult != a.r) return;
            m.enableCloseButton();
            if (taken && q >= 1) m.enableStreamButton();
            else m.disableStreamButton();
        });
    });
}

void Player4View::btnStopClick() {
    std::vector<std::shared_ptr<StatusResult>> stops;
    if (m_tileNum == 0) {
        enableCloseButton();
        disableStreamButton();
        for (auto& r : m_statusArray) {
            if (r->play_status == -1) continue;
            stops.push_back(r);
            TileControls c;
            getTileControls(c, r->tileView().get());
            showStatusSLabel(StatusLabel{c.label, L("stop")});
            r->play_status = 0;
        }
        for (auto& r : m_statusArray)
            clearPicture(*r);
    } else if (auto r = m_StatusResult; r && r->play_status != -1) {
        stops.push_back(r);
        enableCloseButton();
        disableStreamButton();
        TileControls c;
        getTileControls(c, r->tileView().get());
        showStatusSLabel(StatusLabel{c.label, L("stop")});
        r->play_status = 0;
        clearPicture(*r);
        if (m_isFullView) {
            showStatusLabel(L("stop"));
            if (playImage) playImage->setImage(ui::Image());
        }
    }
    struct S {
        int d, c, s;
    };
    std::vector<S> calls;
    for (auto& r : stops)
        calls.push_back({r->devID, r->chnNum(), r->isSubStream});
    if (!calls.empty())
        onSerial([calls](Player4View& p) {
            for (auto& c : calls)
                p.m_qxkry->devmanager_stopVideoFromDevice_devID(c.d, c.c, c.s);
        });
}

void Player4View::stopRecordOf(StatusResult& r) {
    if (!r.isRecord) return;
    r.isRecord = false;
    const int d = r.devID, c = r.chnNum();
    // In order before any stop that follows, so the file is finished while its stream still runs.
    onSerial([d, c](Player4View& p) { p.m_lastRecordEmpty = !live::actions::stopRecord(p.m_qxkry, d, c).ok; });
    if (m_StatusResult.get() == &r) endRecordButton();
    const int n = tileNumberOf(&r);
    if (n >= 1) hideRECImage(m_tiles[size_t(n - 1)].recImage);
    if (m_isFullView && m_fullTileNum == n) hideRECImage();
}

void Player4View::btnRecordClick() {
    // One recording at a time: while one runs, the button finishes it, whichever tile is selected.
    if (get_isRecord()) {
        for (auto& r : m_statusArray) {
            if (!r->isRecord) continue;
            stopRecordOf(*r);
            break;
        }
        endRecordButton();
        // Said once the stop queued above has finished the file, so that it plays when the user
        // opens it.
        onSerial([](Player4View& p) {
            const bool empty = p.m_lastRecordEmpty; // the stop removed a file without a picture
            p.onMain([empty](Player4View& m) { m.showResult(empty ? "videoEmpty" : "videoSucc", !empty); });
        });
        return;
    }
    auto r = m_StatusResult;
    if (!r || m_tileNum == 0) return alert("alertMsg17");
    if (r->play_status != 1) return showResult("videoFail", false);
    const int d = r->devID, c = r->chnNum();
    onSerial([r, d, c](Player4View& p) {
        const auto res = live::actions::startRecord(p.m_qxkry, d, c);
        p.onMain([r, res](Player4View& m) {
            // The mark shows only for a recording that really started.
            if (!res.ok) return m.alert(res.key);
            if (m.m_isExit) {
                r->isRecord = true;
                m.stopRecordOf(*r);
                return;
            }
            r->isRecord = true;
            const int n = m.tileNumberOf(r.get());
            if (n >= 1) showRECImage(m.m_tiles[size_t(n - 1)].recImage);
            m.beginRecordButton();
            if (m.m_isFullView && m.m_fullTileNum == n) m.showRECImage();
        });
    });
}

void Player4View::btnAudioClick() { btnCtrAudioClick(); }

void Player4View::btnCloseClick() {
    auto r = m_StatusResult;
    if (!r || m_tileNum == 0) return;
    if (r->isRecord) stopRecordOf(*r);
    btnStopClick();
    disableCloseButton();
    TileControls c;
    getTileControls(c, r->tileView().get());
    hideStatusSLabel(StatusLabel{c.label, {}});
    hideReplusButton(c.btn);
    hideActivityAnimating(c.activity);
    showAddButton(c.addBtn);
    if (auto cart = r->devCart(); cart && cart->devInfo()) {
        const std::string lsh = cart->devInfo()->djLsh();
        auto& carts = *m_devCartArray;
        for (auto it = carts.begin(); it != carts.end(); ++it) {
            if (it->devInfo() && it->devInfo()->djLsh() == lsh && it->chnNum() == cart->chnNum()) {
                const DevCart closed = *it;
                carts.erase(it);
                if (on_remove_cart) on_remove_cart(*this, closed);
                break;
            }
        }
    }
    r->resetStatusResult();
    updateInterest();
}

void Player4View::reloadPlayer4ViewWithDevCartArray(const std::vector<DevCart>&,
                                                    const std::vector<DevCart>& newDevCartArray) {
    size_t next = 0;
    for (size_t i = 0; i < m_statusArray.size(); ++i) {
        auto& r = m_statusArray[i];
        if (r->devCart() || next >= newDevCartArray.size()) continue;
        r->resetStatusResult();
        r->setDevCart(newDevCartArray[next++]);
        r->isSubStream = m_isSubStream;
        hideAddButton(m_tiles[i].btnAdd);
    }
    auto& carts = *m_devCartArray;
    carts.clear();
    for (auto& r : m_statusArray)
        if (auto c = r->devCart()) carts.push_back(*c);
}

bool Player4View::get_isRecord() const {
    for (auto& r : m_statusArray)
        if (r->isRecord) return true;
    return false;
}

bool Player4View::get_isCanChangeChn() const {
    for (auto& r : m_statusArray)
        if (!r->isCanChangeChn) return false;
    return true;
}

void Player4View::exitDeleteDevice(std::function<void()> stopped) {
    if (m_exited) {
        // After the first exit's calls, which the serial chain keeps in order.
        if (stopped) onSerial([stopped](Player4View& p) { p.onMain([stopped](Player4View&) { stopped(); }); });
        return;
    }
    m_exited = true;
    m_isExit = true;
    // No more media, the two threads ended, the sound output closed. The last pictures stay for
    // the thumbnails below.
    if (m_sink) m_sink->stop();
    btnCancelClick();
    stopTalkOnExit();
    saveCurVideoPicToLocal();
    // Recordings first, so their files are finished before the streams stop.
    for (auto& r : m_statusArray)
        if (r->isRecord) stopRecordOf(*r);
    std::vector<int> alarmDevs;
    int prev = 0;
    for (auto& r : m_statusArray) {
        const int d = r->devID;
        if (d != prev && d > 0) alarmDevs.push_back(d);
        prev = d;
    }
    m_isStopDraw = true;
    struct S {
        int d, c, s;
    };
    std::vector<S> stops;
    for (auto& r : m_statusArray)
        if (r->devID > 0) stops.push_back({r->devID, r->chnNum(), r->isSubStream});
    onSerial([alarmDevs, stops](Player4View& p) {
        for (int d : alarmDevs)
            for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
                p.m_qxkry->devmanager_closeAlarmToDevice_devID(d, 0, type);
        for (auto& s : stops)
            p.m_qxkry->devmanager_stopVideoFromDevice_devID(s.d, s.c, s.s);
        // Connects and requests still under way end soon (their waits see the exit); a stream
        // one of them started for a tile that had moved on is stopped here, before the next
        // player is told to start.
        while (p.m_busyBlocks.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::array<int, 3>> late;
        {
            std::lock_guard<std::mutex> lock(p.m_exitStopsMu);
            late.swap(p.m_exitStops);
        }
        for (auto& s : late)
            p.m_qxkry->devmanager_stopVideoFromDevice_devID(s[0], s[1], s[2]);
    });
    if (stopped) onSerial([stopped](Player4View& p) { p.onMain([stopped](Player4View&) { stopped(); }); });
}
