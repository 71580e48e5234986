// PlayerController's intents: selection, play and stop, channel picks, recording, snapshot,
// listening, talk, the stream switch, the favourite and PTZ. The device work goes through
// live::actions and live::TalkSession off the main thread; results come back as events.
#include "liveview/PlayerController.h"

#include "base/stores/MediaNames.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <chrono>
#include <thread>

namespace live {

void PlayerController::select(int n) {
    m_selected = valid(n) ? n : 0;
    updateInterest(); // the sound follows the selection
}

// ---------------------------------------------------------------------------------------------
// Play and stop

void PlayerController::stop() {
    auto stopOne = [this](int n) {
        const TileEffects e = session(n).stop();
        if (!e.any()) return;
        apply(n, e);
        changed(n);
    };
    if (!valid(m_selected)) {
        for (int n = 1; n <= tileCount(); ++n) {
            stopOne(n);
            // No tile shows a picture any more.
            if (on_clear_picture) on_clear_picture(n);
        }
        return;
    }
    stopOne(m_selected);
}

void PlayerController::play() {
    // One request per stopped tile, after any stop still on its way. Its answer is taken only by a
    // tile that still holds that channel and waits for it; a tile closed or changed meanwhile
    // gives the stream back.
    auto playOne = [this](int n) {
        const TileEffects e = session(n).play();
        if (!e.request) return;
        changed(n);
        apply(n, e);
    };
    if (!valid(m_selected)) {
        for (int n = 1; n <= tileCount(); ++n)
            playOne(n);
        return;
    }
    playOne(m_selected);
}

// ---------------------------------------------------------------------------------------------
// Channels

void PlayerController::pickChannel(int chn) {
    const int n = m_selected;
    if (!valid(n)) return alert("alertMsg17");
    const auto& t = tile(n);
    if (t.recording) return alert("alertMsg19");
    if (t.busy()) return alert("alertMsg1");
    if (!t.cart || !t.cart->devInfo()) return alert("alertMsg17");
    const int count = kry::intValue(t.cart->devInfo()->nChnNum());
    if (chn < 1 || chn > count) return alert("alertMsg10", rt::StringTable::main().format("alertMsg10", {count}));
    for (const auto& o : m_tiles) {
        const auto& s = o.state();
        if (s.cart && s.cart->devInfo() && s.devID == t.devID && s.cart->devInfo()->djLsh() == t.cart->devInfo()->djLsh() &&
            s.chnNum() == chn)
            return alert("alertMsg35");
    }
    changeSelected(chn);
}

void PlayerController::stepChannel(int step) {
    if (!valid(m_selected)) return;
    const auto& t = tile(m_selected);
    if (!t.cart || !t.cart->devInfo()) return;
    const int chn = t.chnNum(), count = kry::intValue(t.cart->devInfo()->nChnNum());
    // As if picked from the channel list: the same refusals apply.
    if (step < 0 && chn >= 2) pickChannel(chn - 1);
    else if (step > 0 && chn < count) pickChannel(chn + 1);
}

void PlayerController::changeSelected(int chn) {
    const int n = m_selected;
    const auto& t = tile(n);
    if (!t.cart || t.busy() || t.chnNum() == chn) return;
    if (t.recording) return alert("alertMsg13");
    const DevCart from = *t.cart;
    const TileEffects e = session(n).changeChannel(chn);
    // The cart list follows the tiles. It is compacted when a tile closes, so the tile's cart is
    // found by its device and old channel, not by the tile's number.
    for (auto& c : *m_carts) {
        if (c.chnNum() != from.chnNum() || !c.devInfo() || !from.devInfo()) continue;
        if (c.devInfo() != from.devInfo() && c.devInfo()->djLsh() != from.devInfo()->djLsh()) continue;
        c.setChnNum(chn);
        break;
    }
    if (on_change_channel) on_change_channel(from, chn);
    changed(n);
    updateInterest();
    apply(n, e);
}

// ---------------------------------------------------------------------------------------------
// Recording and snapshot

void PlayerController::record() {
    // One recording at a time: while one runs, the button finishes it, whichever tile is selected.
    for (int n = 1; n <= tileCount(); ++n) {
        if (!tile(n).recording) continue;
        TileEffects e;
        e.devID = tile(n).devID;
        e.channel = tile(n).chnNum();
        session(n).setRecording(false);
        stopRecordingOf(e);
        changed(n);
        // Said once the stop has finished the file, so that it plays when the user opens it.
        onSerial([](PlayerController& c) {
            const bool empty = c.m_lastRecordEmpty; // the stop removed a file without a picture
            c.onMain([empty, path = c.m_lastRecordPath](PlayerController& m) {
                if (empty) m.result("videoEmpty", false);
                else m.saved("videoSucc", path);
            });
        });
        return;
    }
    const int n = m_selected;
    if (!valid(n)) return alert("alertMsg17");
    if (tile(n).phase != TilePhase::Playing) return result("videoFail", false);
    const int d = tile(n).devID, c = tile(n).chnNum(), epoch = tile(n).epoch;
    // Marked at once; a recording that could not be started says so and loses its mark.
    session(n).setRecording(true);
    changed(n);
    toolsChanged();
    onSerial([n, d, c, epoch](PlayerController& p) {
        const auto res = actions::startRecord(p.m_sdk, d, c);
        if (res.ok) return;
        p.onMain([n, epoch, key = res.key](PlayerController& m) {
            if (m.leaving() || !m.tile(n).recording || m.tile(n).epoch != epoch) return;
            m.session(n).setRecording(false);
            m.changed(n);
            m.toolsChanged();
            m.alert(key);
        });
    });
}

void PlayerController::snapshot() {
    const int n = m_selected;
    if (!valid(n)) return alert("alertMsg17");
    if (tile(n).phase != TilePhase::Playing) return result("photoFail", false);
    // The tile's last picture, as the media sink kept it.
    const rt::Image picture = lastPicture(n).value_or(rt::Image());
    svc::PhotoAlbum* album = m_saveToAlbum ? m_services.facilities.album : nullptr;
    // The file's name says which device and channel it shows.
    const auto& cart = tile(n).cart;
    const std::string label = cart && cart->devInfo() ? MediaNames::label(cart->devInfo()->devname(), cart->chnNum())
                                                      : std::string();
    onGlobal([picture, album, label](PlayerController& c) {
        const auto res = actions::snapshot(picture, album, label);
        c.onMain([res](PlayerController& m) {
            if (res.ok) m.saved(res.key, res.path);
            else m.result(res.key, res.ok);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Listening and talk

void PlayerController::toggleListening() {
    m_listening = !m_listening;
    updateInterest();
    toolsChanged();
    // The choice holds for the next player too.
    const bool on = m_listening;
    onSerial([on, catalogue = m_services.catalogueOrOwn()](PlayerController&) {
        // The settings file may be busy with a reader for a moment; the choice is not dropped.
        for (int attempt = 0; attempt < 5 && !actions::setListenDefault(*catalogue, on); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
}

void PlayerController::talk() {
    // An open talk can always be closed, on the device it was opened with.
    if (m_talking && m_talkDevID > 0) {
        m_talking = false;
        m_talkDevID = 0;
        updateInterest();
        toolsChanged();
        auto talk = m_talk;
        onSerial([talk](PlayerController&) { talk->close(); });
        return;
    }
    if (m_talking) return; // still being opened
    const int n = m_selected;
    if (!valid(n)) return alert("alertMsg17");
    if (tile(n).phase != TilePhase::Playing) return result("alertMsg43", false);
    const int d = tile(n).devID;
    m_talking = true; // live sound is muted from now on
    m_talkDevID = 0;
    updateInterest();
    toolsChanged();
    if (on_talk_opening) on_talk_opening(true);
    auto talk = m_talk;
    onGlobal([talk, d](PlayerController& c) {
        auto res = talk->open(d);
        c.onMain([res, d, talk](PlayerController& m) {
            if (m.on_talk_opening) m.on_talk_opening(false);
            if (!res.ok) {
                m.m_talking = false;
                m.m_talkDevID = 0;
                m.updateInterest(); // the live sound again
                m.toolsChanged();
                m.alert(res.key);
                return;
            }
            if (m.leaving()) {
                m.onGlobal([talk](PlayerController&) { talk->close(); });
                return;
            }
            m.m_talkDevID = d;
            m.updateInterest();
            m.toolsChanged();
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Stream, favourite, PTZ

bool PlayerController::switchStream(int stream) {
    if (recording()) {
        alert("alertMsg19");
        return false;
    }
    if (busy()) {
        alert("alertMsg1");
        return false;
    }
    stop();
    if (valid(m_selected)) session(m_selected).setStream(stream);
    else
        for (auto& t : m_tiles)
            t.setStream(stream);
    play();
    return true;
}

bool PlayerController::useStream(int n, int stream) {
    if (!valid(n) || leaving() || (stream != 0 && stream != 1)) return false;
    const auto& t = tile(n);
    if (t.stream == stream) return true;
    // A tile at work, or writing a file of its stream, keeps what it has for now.
    if (t.busy() || t.recording) return false;
    if (t.phase != TilePhase::Playing) {
        session(n).setStream(stream);
        return true;
    }
    // The picture stays until the new stream's first one replaces it.
    TileEffects stopped = session(n).stop();
    stopped.clearPicture = false;
    apply(n, stopped);
    session(n).setStream(stream);
    const TileEffects asked = session(n).play();
    changed(n);
    apply(n, asked);
    return true;
}

void PlayerController::favourite() {
    // The favourites name local devices by their row id; a cloud-list row id would name another.
    if (cloudList()) return alert("favor_cloud_device");
    std::optional<DevCart> cart = valid(m_selected) ? tile(m_selected).cart : std::nullopt;
    // In order, so two quick presses cannot both find the channel missing and file it twice.
    onSerial([cart, catalogue = m_services.catalogueOrOwn()](PlayerController& c) {
        const auto res = actions::addFavourite(*catalogue, cart);
        // Added: the result overlay that fades, as after a snapshot; a refusal is an alert.
        c.onMain([ok = res.ok, key = res.key.empty() ? std::string("alertMsg30") : res.key](PlayerController& m) {
            if (ok) m.result(key, true);
            else m.alert(key);
        });
    });
}

void PlayerController::ptz(const PtzCommand& command, bool quiet) {
    const int n = m_selected;
    if (!valid(n)) {
        if (!quiet) alert("alertMsg17");
        return;
    }
    const int d = tile(n).devID, c = tile(n).chnNum();
    // PTZ commands reach the device in the order they were pressed; one the device didn't take
    // (its control service down, say) is said once its answer is in.
    onSerial([d, c, send = command.send](PlayerController& p) {
        if (send(p.m_sdk, d, c) <= 0) p.onMain([](PlayerController& m) { m.result("ptz_failed", false); });
    });
}

void PlayerController::advancedPtz(int mode, int function, int number) {
    const int n = m_selected;
    if (!valid(n)) return alert("alertMsg17");
    const int d = tile(n).devID, c = tile(n).chnNum();
    onSerial([d, c, mode, function, number](PlayerController& p) { actions::advancedPtz(p.m_sdk, d, c, mode, function, number); });
}

} // namespace live
