#include "sdk/media/AVDecoderLock.h"

namespace {
std::mutex g_instanceLock;
std::shared_ptr<AVDecoderLock> g_instance;
} // namespace

std::shared_ptr<AVDecoderLock> AVDecoderLock::sharedInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance = std::make_shared<AVDecoderLock>();
    return g_instance;
}

void AVDecoderLock::destroyInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance.reset();
}
