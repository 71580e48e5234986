// A progress overlay laid over a view: a rounded box with a spinner, a determinate circle, a
// custom view (an image) or text only, a label and a details label, optionally over a dimmed
// background, moved by an x/y offset. It can show while a block runs on a worker thread: it shows,
// runs the block there, hides when the block returns, then runs the completion on the main thread
// and tells `on_hidden` it was hidden. Progress may be set from the worker. Main thread otherwise.
#pragma once

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace rt {
class Timer;
}

namespace ui {

class ProgressOverlay : public View {
public:
    enum class Mode { Indeterminate, Determinate, CustomView, Text };

    // Covers `view`'s bounds; add it to `view` (or to any view of that size) before showing it.
protected:
    explicit ProgressOverlay(const View& view);
    explicit ProgressOverlay(const Rect& frame);
public:
    ~ProgressOverlay() override;
    std::string className() const override { return "ProgressOverlay"; }

    // Makes one, adds it to `view` and shows it.
    static std::shared_ptr<ProgressOverlay> showOn(View& view, bool animated);
    // Hides (and removes) the overlays that are direct subviews of `view`; answers how many.
    static int hideAllFor(View& view, bool animated);

    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    const std::string& labelText() const { return m_labelText; }
    void setLabelText(const std::string& t);
    const std::string& detailsLabelText() const { return m_detailsText; }
    void setDetailsLabelText(const std::string& t);
    void setCustomView(std::shared_ptr<View> v);
    View* customView() const { return m_custom.get(); }
    bool dimBackground() const { return m_dim; }
    void setDimBackground(bool on);
    double xOffset() const { return m_xOffset; }
    void setXOffset(double x);
    double yOffset() const { return m_yOffset; }
    void setYOffset(double y);
    void setRemoveFromSuperviewOnHide(bool on) { m_removeOnHide = on; }
    bool removeFromSuperviewOnHide() const { return m_removeOnHide; }
    // Told on the main thread once the overlay has hidden (after the completion of
    // showWhileExecuting).
    std::function<void(ProgressOverlay&)> on_hidden;
    // Any thread; drawn on the main thread.
    void setProgress(double p);
    double progress() const { return m_progress.load(); }

    void show(bool animated);
    void hide(bool animated);
    void hide(bool animated, double afterDelay);
    bool isShowing() const { return m_showing; }
    bool isFinished() const { return m_finished; }

    // Shows, runs `work` on a worker thread, hides when it returns, then runs `completion` on the
    // main thread and tells the delegate. Refused (false) while a block is already running.
    bool showWhileExecuting(std::function<void()> work, bool animated, std::function<void()> completion = {});

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;

    static constexpr double kFadeDuration = 0.3;

private:
    void build();
    void done();
    Rect boxRect() const;

    Mode m_mode = Mode::Indeterminate;
    std::string m_labelText, m_detailsText;
    std::shared_ptr<View> m_custom;
    std::shared_ptr<ActivityIndicator> m_spinner;
    std::shared_ptr<Label> m_label, m_details;
    bool m_dim = false;
    double m_xOffset = 0, m_yOffset = 0;
    bool m_removeOnHide = false;
    std::atomic<double> m_progress{0};
    std::atomic<bool> m_redrawPosted{false};
    bool m_showing = false;
    bool m_finished = false;
    bool m_running = false;
    std::function<void()> m_completion;
    std::shared_ptr<rt::Timer> m_hideTimer;
    Size m_boxSize;
};

}  // namespace ui
