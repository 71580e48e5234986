// Plays one local recording with the platform movie player: the picture fitted in the screen and a
// control bar (play/pause, position, a slider to seek). Made once by the recordings list and kept;
// each choice of a row sets the file and starts it from the beginning. A file that cannot be played
// says so on the picture. Portrait only.
#pragma once

#include "platform/media/MoviePlayer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/Slider.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>
#include <string>

class RecordPlayerViewController : public ui::ViewController {
protected:
    RecordPlayerViewController();

public:
    ~RecordPlayerViewController() override;
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

    const std::string& filePath() const { return m_filePath; }
    void setFilePath(const std::string& path) { m_filePath = path; }
    // Opens `filePath` and plays it from the start (once the view has loaded).
    void setMoviePlayURL();
    // Stops the player and pops the screen.
    void back();

    std::shared_ptr<media::MoviePlayer> moviePlayer() const { return m_moviePlayer; }
    ui::ImageView* playerView() const { return m_playerView.get(); }
    // Whether the last file failed to open or to decode.
    bool hasFailed() const { return m_failed; }

private:
    void showFailure();
    void updateControls();
    void playPauseClick();

    std::string m_filePath;
    std::shared_ptr<media::MoviePlayer> m_moviePlayer;
    std::shared_ptr<ui::ImageView> m_playerView;
    std::shared_ptr<ui::Button> m_btnPlay;
    std::shared_ptr<ui::Label> m_lbTime;
    std::shared_ptr<ui::Label> m_lbError;
    std::shared_ptr<ui::Slider> m_slider;
    bool m_failed = false;
    bool m_seeking = false;
};
