// The help screen: one text that names the program's version and the P2P rendezvous server in use.
#pragma once

#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <string>

class HelpViewController : public ui::ViewController {
protected:
    HelpViewController();

public:
    void viewDidLoad() override;

    // The text the screen shows for a server address ("" while none is known yet).
    static std::string helpText(const std::string& serverAddress);
    // Where the address comes from: the composition root points it at the facade's rendezvous
    // client. Without a source the screen shows that no address is known.
    static void setServerAddressSource(std::function<std::string()> source);
    static bool hasServerAddressSource();

    std::shared_ptr<ui::TextView> textView() const { return m_textView.lock(); }

private:
    std::weak_ptr<ui::TextView> m_textView;
};
