// The help screen: one text that names the program's version and the P2P rendezvous server in use.
#pragma once

#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <string>

class HelpViewController : public ui::ViewController {
public:
    // Where the server address comes from (the composition root hands the facade's rendezvous
    // client); none: the screen shows that no address is known.
    using ServerAddressSource = std::function<std::string()>;

protected:
    explicit HelpViewController(ServerAddressSource serverAddress = {});

public:
    void viewDidLoad() override;

    // The text the screen shows for a server address ("" while none is known yet).
    static std::string helpText(const std::string& serverAddress);

    std::shared_ptr<ui::TextView> textView() const { return m_textView.lock(); }

private:
    const ServerAddressSource m_serverAddress;
    std::weak_ptr<ui::TextView> m_textView;
};
