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

std::unique_ptr<qxh264dec> AVDecoderLock::makeDecoder(int videoCodec) {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::make_unique<qxh264dec>(videoCodec);
}

void AVDecoderLock::releaseDecoder(std::unique_ptr<qxh264dec> decoder) {
    if (!decoder) return;
    std::lock_guard<std::mutex> guard(m_lock);
    decoder.reset();
}

void AVDecoderLock::destroyInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance.reset();
}
