// A progress overlay laid over a view while a block runs on a worker thread: labelled with a
// message key, optionally dimming what it covers, removed once the block has returned; then
// `completion` runs on the main thread.
#pragma once

#include "platform/ui/View.h"
#include "platform/ui/kit/ProgressOverlay.h"

#include <functional>
#include <memory>
#include <string>

namespace account {

std::shared_ptr<ui::ProgressOverlay> runWithProgress(ui::View& over, const std::string& labelKey, bool dim,
                                                     std::function<void()> work,
                                                     std::function<void()> completion = {});

} // namespace account
