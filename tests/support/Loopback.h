// Ports on loopback for tests that need an address nothing answers on.
#pragma once

#include <cstdint>

namespace testsupport {

// A loopback port nothing listens on: bound once to learn a free number, never listened on, then
// closed, so a connect to it is refused at once.
uint16_t closedPort();

}  // namespace testsupport
