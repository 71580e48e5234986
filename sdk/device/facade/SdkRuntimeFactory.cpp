/*
 * Makes a runtime on the given settings, owned by the returned shared pointer.
 */
#include "sdk/device/facade/SdkRuntimeFactory.h"

#include "sdk/device/facade/SdkRuntime.h"

std::shared_ptr<SdkRuntime> makeSdkRuntime(const qxkrySettings& settings) { return std::make_shared<SdkRuntime>(settings); }
