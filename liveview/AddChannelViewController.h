// The screen on which the user adds channels to the live view: it hosts the channel picker
// (AddView) with the playing channels ticked and hands the choice back to the live-view screen
// (reloadPlayView with the kept and the new carts), then closes. Back closes it and hands nothing
// back. Portrait only; made through ScreenDirectory::addChannel.
#pragma once

#include "base/ScreenDirectory.h"
#include "base/stores/DevCart.h"
#include "devices/AddView.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>
#include <vector>

class AddChannelViewController : public ui::ViewController {
public:
    using ReloadPlayView = ScreenDirectory::ReloadPlayView;

    // The screen for the carts playing now (null: none); a choice goes to reloadPlayView. The
    // picker offers the devices of `catalogue`'s local list (none: a catalogue of the screen's own
    // over the program's store files).
    static std::shared_ptr<AddChannelViewController> make(const ScreenDirectory::CartList& playing,
                                                          ReloadPlayView reloadPlayView,
                                                          std::shared_ptr<base::DeviceCatalogue> catalogue = {});

    // The live-view screen's stand-in: told of a choice unless it has gone. Set right after creation.
    void setRealPlayerViewController(ReloadPlayView reloadPlayView) { m_reloadPlayView = std::move(reloadPlayView); }

    void back();
    // The picker's Play: the choice goes back to the live view, and the screen closes.
    void addView_didSelectedChannels_newChannels(const std::vector<DevCart>& kept, const std::vector<DevCart>& added);

    AddView* addView() const { return m_addView.get(); }

protected:
    explicit AddChannelViewController(std::vector<DevCart> selectedDevCarts);
    void loadView() override;
    void viewDidLoad() override;

private:
    std::vector<DevCart> m_selected;
    std::shared_ptr<AddView> m_addView;
    ReloadPlayView m_reloadPlayView;
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
};
