#include "app/settings/HelpViewController.h"
#include "platform/ui/Make.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringTable.h"

HelpViewController::HelpViewController(ServerAddressSource serverAddress)
    : ui::ViewController("HelpViewController"), m_serverAddress(std::move(serverAddress)) {
    setSupportedOrientations(ui::kOrientationPortrait);
    setShouldAutorotate(false);
    outlet("textView", &m_textView);
}

std::string HelpViewController::helpText(const std::string& address) {
    // Before the first connection to the server there is no address: say so instead of a blank.
    std::string shown = address.empty() ? Common::LocalizedString("versionInfo_noServer") : address;
    return rt::StringTable::main().format("versionInfo", {rt::Bundle::version(), shown});
}

void HelpViewController::viewDidLoad() {
    setTitle(Common::LocalizedString("tab_version"));
    setLeftBarButtonItem(shell::backButtonItem(*this));
    auto tv = m_textView.lock();
    if (!tv) { // the layout resource is missing: a plain text view of the screen's size
        auto made = ui::make<ui::TextView>(view()->bounds());
        made->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        view()->addSubview(made);
        m_textView = made;
        tv = made;
    }
    tv->setText(helpText(m_serverAddress ? m_serverAddress() : std::string()));
}
