/*
 * Shows a labelled overlay over a view while a block runs, then runs the caller's completion and
 * takes the overlay off the view.
 */
#include "cloud/AccountProgress.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"

namespace account {

std::shared_ptr<ui::ProgressOverlay> runWithProgress(ui::View& over, const std::string& labelKey, bool dim,
                                                     std::function<void()> work,
                                                     std::function<void()> completion) {
    auto hud = ui::make<ui::ProgressOverlay>(over);
    over.addSubview(hud);
    hud->setDimBackground(dim);
    hud->setLabelText(rt::localizedString(labelKey));
    hud->setRemoveFromSuperviewOnHide(true);
    // The completion holds the overlay only weakly, so the overlay does not keep itself alive
    // through the block it stores.
    std::weak_ptr<ui::ProgressOverlay> weak = hud;
    hud->showWhileExecuting(std::move(work), true, [weak, completion = std::move(completion)] {
        if (completion) completion();
        if (auto h = weak.lock()) h->removeFromSuperview();
    });
    return hud;
}

} // namespace account
