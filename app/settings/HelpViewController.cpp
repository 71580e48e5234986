#include "app/settings/HelpViewController.h"
#include "platform/ui/Make.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringTable.h"

#include <mutex>

namespace {

std::mutex g_sourceMutex;
std::function<std::string()> g_source;

std::string serverAddress() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_source;
    }
    return source ? source() : std::string();
}

} // namespace

HelpViewController::HelpViewController() : ui::ViewController("HelpViewController") {
    setSupportedOrientations(ui::kOrientationPortrait);
    setShouldAutorotate(false);
    outlet("textView", &m_textView);
}

void HelpViewController::setServerAddressSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

bool HelpViewController::hasServerAddressSource() {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return bool(g_source);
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
    tv->setText(helpText(serverAddress()));
}
