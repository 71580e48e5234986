/*
 * Drives playback of one recording. The constructor binds the nib's outlets and the play button's
 * action. viewDidLoad creates the movie player and wires its frame, end and error callbacks, then
 * opens the file through setMoviePlayURL. Every callback and control change ends in
 * updateControls, which redraws the play button, the time label and the slider from the player's
 * state. A failed open or decode goes through showFailure instead. setMoviePlayURL does nothing
 * before viewDidLoad, because the player is made there, so a path set earlier is opened when the
 * view loads. m_failed blocks play/pause and zeroes the shown times until the next open.
 */
#include "playback/medialib/RecordPlayerViewController.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

#include <cmath>
#include <cstdio>

namespace {

// Rounds to whole seconds and prints minutes and seconds; negatives show as 00:00 and minutes do
// not wrap into hours, so 3725.4 s gives "62:05".
std::string clock(double seconds) {
    const int s = std::max(0, int(std::lround(seconds)));
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    return text;
}

} // namespace

RecordPlayerViewController::RecordPlayerViewController() : ui::ViewController("RecordPlayerViewController") {
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
    outlet("playerView", &m_playerView);
    outlet("btnPlay", &m_btnPlay);
    outlet("lbTime", &m_lbTime);
    outlet("lbError", &m_lbError);
    outlet("sliderPosition", &m_slider);
    action("btnPlayClick:", [this](ui::View&) { playPauseClick(); });
}

// Drops the player's callbacks so that frames, ends or errors arriving after this screen is gone
// reach none of them.
RecordPlayerViewController::~RecordPlayerViewController() {
    if (m_moviePlayer) {
        m_moviePlayer->onFrame = nullptr;
        m_moviePlayer->onEnd = nullptr;
        m_moviePlayer->onError = nullptr;
    }
}

void RecordPlayerViewController::viewDidLoad() {
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    {
        // The back button stops the player before it pops.
        auto b = std::static_pointer_cast<ui::Button>(shell::backButtonItem(*this).customView);
        // The back button's existing targets are removed so that a tap only runs back(), which
        // stops playback before popping.
        b->removeAllTargets();
        b->addTarget(
            [weakSelf](ui::Control&) {
                if (auto self = std::static_pointer_cast<RecordPlayerViewController>(weakSelf.lock())) self->back();
            },
            ui::kTouchUpInside);
        setLeftBarButtonItem(ui::BarButtonItem::withCustomView(b), false);
    }
    m_moviePlayer = media::MoviePlayer::create();
    m_moviePlayer->shouldAutoplay = true;
    // Each decoded frame is shown in the picture view and refreshes the time label and slider, so
    // the controls advance frame by frame.
    m_moviePlayer->onFrame = [weakSelf](const rt::Image& picture, double) {
        auto self = std::static_pointer_cast<RecordPlayerViewController>(weakSelf.lock());
        if (!self) return;
        if (self->m_playerView) self->m_playerView->setImage(picture);
        self->updateControls();
    };
    m_moviePlayer->onEnd = [weakSelf] {
        if (auto self = std::static_pointer_cast<RecordPlayerViewController>(weakSelf.lock())) self->updateControls();
    };
    m_moviePlayer->onError = [weakSelf](const std::string&) {
        if (auto self = std::static_pointer_cast<RecordPlayerViewController>(weakSelf.lock())) self->showFailure();
    };
    if (m_slider) {
        // While the finger is down, m_seeking keeps updateControls from moving the slider under
        // it. On release the slider's value is taken as a fraction of the duration, so 0.5 of a 40
        // s file seeks to 20 s. With no known duration the release only ends the drag.
        m_slider->addTarget([this](ui::Control&) { m_seeking = true; }, ui::kTouchDown);
        m_slider->addTarget(
            [this](ui::Control&) {
                m_seeking = false;
                if (m_moviePlayer && m_moviePlayer->duration() > 0)
                    m_moviePlayer->seek(m_slider->value() * m_moviePlayer->duration());
            },
            ui::kTouchUpInside | ui::kTouchUpOutside);
    }
    // The failure text is set once here; setMoviePlayURL and showFailure only hide or show it.
    if (m_lbError) m_lbError->setText(Common::LocalizedString("videoPlayFail"));
    setMoviePlayURL();
}

void RecordPlayerViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    if (m_moviePlayer) m_moviePlayer->pause();
}

void RecordPlayerViewController::setMoviePlayURL() {
    if (!m_moviePlayer) return; // the view loads later and opens the file then
    // Each open clears the last failure, hides its message and blanks the picture, so the previous
    // file's last frame is not left on screen.
    m_failed = false;
    if (m_lbError) m_lbError->setHidden(true);
    if (m_playerView) m_playerView->setImage(ui::Image());
    std::string error;
    if (!m_moviePlayer->open(m_filePath, &error)) {
        showFailure();
        return;
    }
    // Stopping before playing starts the newly opened file from its beginning.
    m_moviePlayer->stop();
    m_moviePlayer->play();
    updateControls();
}

void RecordPlayerViewController::showFailure() {
    m_failed = true;
    if (m_lbError) m_lbError->setHidden(false);
    if (m_playerView) m_playerView->setImage(ui::Image());
    updateControls();
}

void RecordPlayerViewController::playPauseClick() {
    if (!m_moviePlayer || m_failed) return;
    using S = media::MoviePlayer::State;
    // An ended recording is stopped first so that play starts it over; any other state that is not
    // playing resumes with play.
    switch (m_moviePlayer->state()) {
    case S::Playing: m_moviePlayer->pause(); break;
    case S::Ended:
        m_moviePlayer->stop();
        m_moviePlayer->play();
        break;
    default: m_moviePlayer->play(); break;
    }
    updateControls();
}

void RecordPlayerViewController::updateControls() {
    if (!m_moviePlayer) return;
    const bool playing = m_moviePlayer->state() == media::MoviePlayer::State::Playing;
    if (m_btnPlay) {
        m_btnPlay->setImage(ui::Image::named(playing ? "player_pause.png" : "player_play.png"));
        m_btnPlay->setAccessibilityLabel(playing ? "btnPause" : "btnPlay");
        m_btnPlay->setEnabled(!m_failed);
    }
    // After a failure both times show 0. Once ended, the position is pinned to the duration, so
    // the label reads e.g. "00:40 / 00:40" and the slider sits at 1.
    const double duration = m_failed ? 0 : m_moviePlayer->duration();
    const bool ended = m_moviePlayer->state() == media::MoviePlayer::State::Ended;
    const double position = m_failed ? 0 : ended ? duration : m_moviePlayer->currentPlaybackTime();
    if (m_lbTime) m_lbTime->setText(clock(position) + " / " + clock(duration));
    // The fraction is clamped to 0–1 and is 0 when the duration is unknown; mid-drag the slider is
    // left where the finger holds it.
    if (m_slider && !m_seeking) m_slider->setValue(duration > 0 ? std::clamp(position / duration, 0.0, 1.0) : 0);
    if (m_slider) m_slider->setEnabled(!m_failed);
}

// Stopping before the pop keeps playback from running on behind the list, which keeps this screen
// for its next choice.
void RecordPlayerViewController::back() {
    if (m_moviePlayer) m_moviePlayer->stop();
    if (auto* nav = navigationController()) nav->popViewController(true);
}
