// The one way the composition root makes the SDK's runtime (SdkRuntime.h) that it constructs the
// facade on: it gets the runtime by name only, an object it holds and hands to qxkry's constructor
// but whose parts (network layer, P2P client, decoder lock, warm streams, devIDs) it cannot reach.
// Those are the SDK's registry's, so SdkRuntime.h is not one of the facade's headers.
#pragma once

#include <memory>

class SdkRuntime;
struct qxkrySettings;

// A runtime made on these settings, which it reads once; nothing is sent when it is made. The
// pointer owns it: its last holder (the composition root or the facade made on it) ends it.
std::shared_ptr<SdkRuntime> makeSdkRuntime(const qxkrySettings& settings);
