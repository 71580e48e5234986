// Puts the history and favourites pages into the home screen: pages 1 and 2 of its pager, each
// made the first time it shows (chosen, or scrolled into view) and loaded again whenever it is
// chosen or the home screen reappears with it current.
#pragma once

#include <memory>

class HomeViewController;

void installHomePages(const std::shared_ptr<HomeViewController>& home);
