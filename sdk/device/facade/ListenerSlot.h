// The facade's listener slots are the SDK's shared ListenerSlot.
#pragma once

#include "sdk/protocol/ListenerSlot.h"
