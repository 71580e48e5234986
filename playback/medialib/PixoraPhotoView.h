// One photo of the gallery: a zoomable page of the pager (zoom 1 to 3, pinch, a double tap zooms
// in around the finger or back out, a single tap is reported half a second later unless a second
// tap follows), or, built with an action, a bordered tile of the thumbnail grid (no zoom, no
// scrolling, a button over it that darkens while pressed). Main thread only.
#pragma once

#include "platform/runtime/Timer.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/kit/ScrollView.h"

#include <functional>
#include <memory>
#include <optional>

class PixoraPhotoView : public ui::ScrollView {
protected:
    // A page.
    explicit PixoraPhotoView(const ui::Rect& frame);
    // A tile whose button sends `action`.
    PixoraPhotoView(const ui::Rect& frame, std::function<void(ui::Control&)> action);

public:
    ~PixoraPhotoView() override;
    std::string className() const override { return "PixoraPhotoView"; }

    ui::ImageView& imageView() { return *m_imageView; }
    ui::ActivityIndicator& activity() { return *m_activity; }
    // The tile's button; null on a page.
    ui::Button* button() { return m_button.get(); }
    bool isTile() const { return m_button != nullptr; }
    bool isZoomed() const { return m_isZoomed; }

    // Notification (optional): a single tap on a page, 0.5 s after it (not sent when a second tap came in time).
    std::function<void(PixoraPhotoView&)> on_tap;

    // Moves and resizes the view with its contents at the current zoom.
    void setPhotoFrame(const ui::Rect& frame);
    // Back to the unzoomed state at once.
    void resetZoom();
    // A picture of the frame's size filled with black at 40 %, or nothing for an empty frame.
    static ui::Image createHighlightImageWithFrame(const ui::Rect& frame);

    void touchesBegan(const std::vector<ui::Touch*>& touches) override;
    void touchesEnded(const std::vector<ui::Touch*>& touches) override;

    static constexpr double kMaxZoom = 3;
    static constexpr double kTapDelay = 0.5;

private:
    void build(const ui::Rect& frame);
    void startTapTimer();
    void stopTapTimer();
    void handleTap();

    std::shared_ptr<ui::ImageView> m_imageView;
    std::shared_ptr<ui::ActivityIndicator> m_activity;
    std::shared_ptr<ui::Button> m_button;
    std::shared_ptr<rt::Timer> m_tapTimer;
    bool m_isZoomed = false;
};
