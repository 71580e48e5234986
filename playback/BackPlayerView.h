// BackPlayerView: a player of one recorded file with a position slider instead of the day
// timeline: no clip download and no advance to another file; the end of the file leaves the last
// picture on screen. Bring-up, status texts and the play controls are those of the timeline
// playback. Laid out from the layout resource "BackPlayerView"; hosted by BackViewController.
#pragma once

#include "playback/FilePlayerView.h"
#include "platform/ui/kit/Slider.h"

class BackPlayerView : public FilePlayerView {
protected:
    BackPlayerView();

public:
    std::string className() const override { return "BackPlayerView"; }

    void initBackPlayerView(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, const DevCart& cart,
                            bool cloudList, const DirInfo& file, std::shared_ptr<base::DeviceSessions> sessions,
                            base::Facilities facilities);

    // The slider: held (touch down), let go (touch up: seek to its value), and the position step.
    void pressSliderAction();
    void touchUpSliderAction();
    void setSliderValue(double percent);

    void transformViewFrameToLandscape() override;
    void returnViewFrameFromLandscape() override;

    ui::Slider* slider() const { return m_slider.get(); }
    bool isPressSlider() const { return m_isPressSlider; }

protected:
    DirInfo fileForPass() const override { return m_fileInfo; }
    void didShowFrame(double percent) override { setSliderValue(percent); }

private:
    DirInfo m_fileInfo;
    bool m_isPressSlider = false;
    // The drag was refused (recording, or a bring-up pass runs): its release does not seek.
    bool m_pressRefused = false;
    std::shared_ptr<ui::Slider> m_slider;
};
