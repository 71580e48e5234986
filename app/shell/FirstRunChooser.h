// A plain first-run chooser used until the cloud account's own chooser is wired: the application's
// name and the two choices. Either choice tells the delegate, which takes the chooser away.
#pragma once

#include "app/shell/DefaultViewDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>

class FirstRunChooser : public ui::View {
public:
    static std::shared_ptr<FirstRunChooser> make(DefaultViewDelegate* delegate);
    std::string className() const override { return "FirstRunChooser"; }

    ui::Button& localButton() { return *m_local; }
    ui::Button& cloudButton() { return *m_cloud; }

protected:
    FirstRunChooser() = default;

private:
    void build(const ui::Rect& bounds);
    DefaultViewDelegate* m_delegate = nullptr;
    std::shared_ptr<ui::Label> m_title, m_prompt;
    std::shared_ptr<ui::Button> m_cloud, m_local;
};
