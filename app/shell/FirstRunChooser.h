// A plain first-run chooser used until the cloud account's own chooser is wired: the application's
// name and the two choices. Either choice raises on_finished; the host takes the chooser away.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

class FirstRunChooser : public ui::View {
public:
    static std::shared_ptr<FirstRunChooser> make(std::function<void()> onFinished);
    std::string className() const override { return "FirstRunChooser"; }

    // Required (set by make): a choice was made; raised on the main queue after the tap.
    std::function<void()> on_finished;

    ui::Button& localButton() { return *m_local; }
    ui::Button& cloudButton() { return *m_cloud; }

protected:
    FirstRunChooser() = default;

private:
    void build(const ui::Rect& bounds);
    std::shared_ptr<ui::Label> m_title, m_prompt;
    std::shared_ptr<ui::Button> m_cloud, m_local;
};
