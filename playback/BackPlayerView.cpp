/*
 * Plays one recorded file under a position slider. The constructor binds the slider and its two
 * actions to the layout. A press decides whether the drag counts, refusing it with an alert while
 * recording or while channel changes are barred, and the release seeks in the file to the slider's
 * value only if the press was accepted. Frame progress moves the knob except while it is held. Two
 * layouts are kept: a landscape one where the picture fills the host, and a fixed-size portrait
 * one.
 */
#include "playback/BackPlayerView.h"

#include "platform/ui/Make.h"

BackPlayerView::BackPlayerView() : FilePlayerView("BackPlayerView") {
    outlet("slider", &m_slider);
    action("pressSliderAction:", [this](ui::View&) { pressSliderAction(); });
    action("touchUpSliderAction:", [this](ui::View&) { touchUpSliderAction(); });
    loadLayout();
    // If the layout lacks the slider, an error is recorded and a detached slider is used, so later
    // code never dereferences null.
    if (!m_slider) {
        // An error already reported by the layout load is kept.
        if (layoutError().empty()) m_layoutError = "BackPlayerView: views missing";
        m_slider = ui::make<ui::Slider>();
    }
}

void BackPlayerView::initBackPlayerView(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, const DevCart& cart,
                                        bool cloudList, const DirInfo& file,
                                        std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities) {
    setUpPlayer(sdk, std::move(events), cart, cloudList, std::move(sessions), facilities);
    m_fileInfo = file;
}

void BackPlayerView::pressSliderAction() {
    // The refusal is cleared on each press so it never carries over from an earlier drag.
    m_pressRefused = false;
    // The recording check comes first, so when both conditions hold only the alertMsg39 alert
    // appears.
    if (m_isRecord) {
        showAlert("alertMsg39");
        m_pressRefused = true;
    } else if (!m_isCanChangeChn) {
        showAlert("alertMsg1");
        m_pressRefused = true;
    } else {
        m_isPressSlider = true;
    }
}

void BackPlayerView::touchUpSliderAction() {
    // A refused drag does not move the playback.
    if (!m_pressRefused) seekInFile(m_fileInfo, m_slider->value());
    // Both flags are cleared so frame progress moves the knob again.
    m_pressRefused = false;
    m_isPressSlider = false;
}

void BackPlayerView::setSliderValue(double percent) {
    // While the finger holds the knob, playback progress does not move it.
    if (m_isPressSlider) return;
    m_slider->setValue(percent);
}

void BackPlayerView::transformViewFrameToLandscape() {
    ui::View* host = superview();
    // Without a superview a 480 x 320 area is assumed.
    const ui::Size s = host ? host->bounds().size : ui::Size{480, 320};
    setFrame(ui::Rect{0, 0, s.width, s.height});
    setContentSize(s);
    m_rootView->setFrame(ui::Rect{0, 0, s.width, s.height});
    // The controls are hidden so the picture alone fills the area.
    m_controlView->setHidden(true);
    m_playerView->setFrame(ui::Rect{0, 0, s.width, s.height});
    if (m_svPlayerView) m_svPlayerView->setFrame(ui::Rect{0, 0, s.width, s.height});
    m_playImage->setFrame(ui::Rect{0, 0, s.width, s.height});
    // The 20-point spinner is centred; for 480 x 320 its origin is (230, 150).
    m_activity->setFrame(ui::Rect{s.width / 2 - 10, s.height / 2 - 10, 20, 20});
    m_lbStatus->setFrame(ui::Rect{s.width / 2 - 150, s.height / 2 + 14, 300, 20});
    // The 50-point button sits above the centre; for a height of 320 it spans y 95 to 145.
    m_btnPlus->setFrame(ui::Rect{s.width / 2 - 25, s.height / 2 - 65, 50, 50});
    // The speed label keeps an 8-point margin from the top and right edges: x = w - 76, with width
    // 68.
    if (m_lbSpeed) m_lbSpeed->setFrame(ui::Rect{s.width - 76, 8, 68, 18});
}

void BackPlayerView::returnViewFrameFromLandscape() {
    ui::View* host = superview();
    // Without a superview a 320 x 416 area is assumed.
    const ui::Size s = host ? host->bounds().size : ui::Size{320, 416};
    setFrame(ui::Rect{0, 0, s.width, s.height});
    setContentSize(s);
    m_rootView->setFrame(ui::Rect{0, 0, s.width, s.height});
    m_controlView->setHidden(false);
    // Portrait frames are fixed and do not follow the host size; the picture is 316 x 258 at (2,
    // 30), and the subviews below are placed inside it.
    m_playerView->setFrame(ui::Rect{2, 30, 316, 258});
    if (m_svPlayerView) m_svPlayerView->setFrame(ui::Rect{0, 0, 316, 258});
    m_playImage->setFrame(ui::Rect{0, 0, 316, 258});
    m_activity->setFrame(ui::Rect{148, 126, 20, 20});
    m_lbStatus->setFrame(ui::Rect{8, 149, 300, 20});
    m_btnPlus->setFrame(ui::Rect{133, 71, 50, 50});
    if (m_lbSpeed) m_lbSpeed->setFrame(ui::Rect{240, 8, 68, 18});
}
