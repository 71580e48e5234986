// The root screen of a tab whose real screen is not part of the program yet: an empty screen that
// shows its tab's name.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>
#include <string>

class PlaceholderScreen : public ui::ViewController {
public:
    static std::shared_ptr<PlaceholderScreen> make(const std::string& titleKey);
    void viewDidLoad() override;
    const std::string& titleKey() const { return m_titleKey; }

protected:
    explicit PlaceholderScreen(std::string titleKey) : m_titleKey(std::move(titleKey)) {}

private:
    std::string m_titleKey;
    std::shared_ptr<ui::Label> m_label;
};
