/*
 * A zoomable photo page of the gallery pager, or, when built with an action, a bordered grid tile
 * with no zoom whose full-size transparent button darkens while pressed. Both kinds share build(),
 * which makes the image view the zoom target and adds a spinner. setPhotoFrame later sizes the
 * content by the current zoom. On a page, touchesEnded arms a one-shot timer for a single tap, and
 * handleTap reports it through on_tap. A second tap reaches touchesBegan first, cancels that timer
 * and toggles zoom around the finger.
 */
#include "playback/medialib/PixoraPhotoView.h"

#include "platform/ui/Make.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <chrono>

PixoraPhotoView::PixoraPhotoView(const ui::Rect& frame) : ui::ScrollView(frame) { build(frame); }

PixoraPhotoView::PixoraPhotoView(const ui::Rect& frame, std::function<void(ui::Control&)> action)
    : ui::ScrollView(frame) {
    build(frame);
    m_imageView->setContentMode(ui::ContentMode::AspectFill);
    m_imageView->setClipsToBounds(true);
    // Minimum and maximum are both pinned to 1, so a tile cannot be pinch-zoomed even though
    // build() allowed up to kMaxZoom.
    setMaximumZoomScale(1);
    setMinimumZoomScale(1);
    setScrollEnabled(false);
    // The zero frame is replaced by setPhotoFrame at the end of this constructor, which also gives
    // the button its highlight image.
    m_button = ui::make<ui::Button>(ui::Rect{0, 0, 0, 0});
    m_button->setBackgroundColor(ui::Color::clear());
    m_button->addTarget(std::move(action), ui::kTouchUpInside);
    addSubview(m_button);
    setBorderWidth(1);
    setBorderColor(ui::Color{0, 0, 0, 0.25});
    setPhotoFrame(frame);
}

// Invalidates a pending single-tap timer so it cannot fire for a view being destroyed.
PixoraPhotoView::~PixoraPhotoView() { stopTapTimer(); }

void PixoraPhotoView::build(const ui::Rect& frame) {
    setUserInteractionEnabled(true);
    setClipsToBounds(true);
    setContentMode(ui::ContentMode::Center);
    setMinimumZoomScale(1);
    setMaximumZoomScale(kMaxZoom);
    setDecelerationRate(0.85);
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    setContentSize(frame.size);
    m_imageView = ui::make<ui::ImageView>(ui::Rect{0, 0, frame.width(), frame.height()});
    m_imageView->setContentMode(ui::ContentMode::AspectFit);
    addSubview(m_imageView);
    setViewForZooming(m_imageView);
    m_activity = ui::make<ui::ActivityIndicator>(ui::ActivityIndicator::Style::White);
    addSubview(m_activity);
    // Any pinch that ends at a scale other than the minimum counts as zoomed, so the next double
    // tap zooms out; pinching back to 1 clears the flag.
    on_end_zooming = [this](ui::ScrollView&, ui::View*, double scale) { m_isZoomed = scale != minimumZoomScale(); };
}

void PixoraPhotoView::setPhotoFrame(const ui::Rect& f) {
    // Read before setFrame. For a 320x480 frame at z=2, the content becomes 640x960 and the image
    // view centre (320,480).
    const double z = zoomScale();
    setFrame(f);
    setContentSize({f.width() * z, f.height() * z});
    // The picture keeps its place in the content and takes the new size (it is scaled by z).
    m_imageView->setBounds({0, 0, f.width(), f.height()});
    m_imageView->setCenter({f.width() * z / 2, f.height() * z / 2});
    // The spinner is placed in unscaled frame coordinates, at the middle of the visible area.
    m_activity->setCenter({f.width() / 2, f.height() / 2});
    if (m_button) {
        m_button->setFrame({0, 0, f.width(), f.height()});
        m_button->setBackgroundImage(createHighlightImageWithFrame(f), ui::kStateHighlighted);
    }
}

ui::Image PixoraPhotoView::createHighlightImageWithFrame(const ui::Rect& f) {
    const int w = int(f.width()), h = int(f.height());
    // Sizes are truncated to int, so a frame 0.5 points wide yields 0 and an empty image.
    if (w <= 0 || h <= 0) return {};
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 102; // black at 40 %
    return ui::Image(rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGBA32), 1);
}

void PixoraPhotoView::resetZoom() {
    m_isZoomed = false;
    stopTapTimer();
    const ui::Rect f = frame();
    // The scale is reset first so that zoomScale() below already reads the minimum, making the
    // content size equal to the frame size.
    setZoomScale(minimumZoomScale(), false);
    setContentOffset({0, 0}, false);
    setContentSize({f.width() * zoomScale(), f.height() * zoomScale()});
}

void PixoraPhotoView::touchesBegan(const std::vector<ui::Touch*>& touches) {
    // Only the first touch is examined; tiles never zoom.
    if (isTile() || touches.empty()) return;
    ui::Touch* touch = touches.front();
    if (touch->tapCount != 2) return;
    // The first tap's touchesEnded armed the timer; cancelling it here keeps a double tap from
    // also sending on_tap.
    stopTapTimer();
    if (m_isZoomed) {
        m_isZoomed = false;
        setZoomScale(minimumZoomScale(), true);
        return;
    }
    m_isZoomed = true;
    const ui::Rect f = frame();
    // The touch point is taken relative to the visible area by subtracting the scroll offset.
    const ui::Point p = touch->locationIn(this) - contentOffset();
    // The target rect is the frame divided by the maximum zoom, kept inside the frame. Frame
    // 300x600 and max 3 give 100x200; a tap at (20,500) yields x=max(0,-30)=0 and y=400, since
    // 400+200 does not exceed 600.
    const double w = f.width() / maximumZoomScale();
    const double h = f.height() / maximumZoomScale();
    double x = std::max(0.0, p.x - w / 2);
    if (x + w > f.width()) x = f.width() - w;
    double y = std::max(0.0, p.y - h / 2);
    if (y + h > f.height()) y = f.height() - h;
    zoomToRect({x, y, w, h}, true);
}

void PixoraPhotoView::touchesEnded(const std::vector<ui::Touch*>& touches) {
    if (isTile()) return;
    // Only a single-finger first tap arms the timer; the second tap of a double tap has tapCount 2
    // and is ignored here.
    if (touches.size() != 1 || touches.front()->tapCount != 1) return;
    stopTapTimer();
    startTapTimer();
}

void PixoraPhotoView::startTapTimer() {
    // The callback holds only a weak reference, so the timer neither keeps the view alive nor
    // touches it after it is gone.
    std::weak_ptr<ui::View> weak = weak_from_this();
    m_tapTimer = rt::Timer::schedule(
        std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(kTapDelay)), false, [weak](rt::Timer&) {
            if (auto self = std::static_pointer_cast<PixoraPhotoView>(weak.lock())) self->handleTap();
        });
}

void PixoraPhotoView::stopTapTimer() {
    if (m_tapTimer) m_tapTimer->invalidate();
    m_tapTimer.reset();
}

void PixoraPhotoView::handleTap() {
    // The timer is dropped before the handler runs; on_tap is optional.
    m_tapTimer.reset();
    if (on_tap) on_tap(*this);
}
