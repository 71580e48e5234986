// Pull-to-refresh for a scroll view (a table): a header above the content that runs its action
// handler when the user pulls the content down past it and lets go, and a footer below the content
// that does the same for a pull up. While refreshing, the control stays in view with a spinning
// indicator until the program ends it. The program can also start it as if the user had pulled
// (the handler runs) or only show the spinner. The handler runs once per pull: a pull while
// refreshing does nothing. Main thread only.
#pragma once

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ScrollView.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class RefreshControl : public View {
public:
    enum class Position { Header, Footer };
    enum class State { Idle, Pulling, Refreshing };

    // Adds a control to `scrollView` (replacing one of the same position) and answers it.
    static std::shared_ptr<RefreshControl> addHeader(ScrollView& scrollView, std::function<void()> handler);
    static std::shared_ptr<RefreshControl> addFooter(ScrollView& scrollView, std::function<void()> handler);
    // The control of that position on the scroll view, if any.
    static std::shared_ptr<RefreshControl> of(ScrollView& scrollView, Position position);

protected:
    RefreshControl(Position position, std::function<void()> handler);
public:
    ~RefreshControl() override;
    std::string className() const override { return "RefreshControl"; }

    Position position() const { return m_position; }
    State state() const { return m_state; }
    bool isRefreshing() const { return m_state == State::Refreshing; }

    // As if the user had pulled: shows the control refreshing and runs the handler (unless it is
    // already refreshing).
    void beginRefreshing();
    void triggerRefresh() { beginRefreshing(); }
    // Ends the refresh: the content goes back and the spinner stops.
    void endRefreshing();
    // The spinner alone: shows the refreshing look without running the handler.
    void startAnimating();
    void stopAnimating() { endRefreshing(); }

    void setActionHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    // Texts of the three states.
    void setTitle(const std::string& title, State state);
    size_t handlerRuns() const { return m_runs; }

    void layoutSubviews() override;

    static constexpr double kHeight = 60;

private:
    void attach(ScrollView& sv);
    void scrolled(ScrollView& sv, ScrollEvent e);
    void setState(State s);
    void place();
    void showRefreshing(bool on);

    Position m_position;
    std::function<void()> m_handler;
    State m_state = State::Idle;
    std::weak_ptr<View> m_scroll;
    int m_observer = 0;
    bool m_insetAdded = false;
    size_t m_runs = 0;
    std::string m_titles[3];
    std::shared_ptr<Label> m_label;
    std::shared_ptr<ActivityIndicator> m_spinner;
};

}  // namespace ui
