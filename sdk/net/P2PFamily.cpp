#include "sdk/net/P2PFamily.h"

#include <mutex>

namespace {
std::mutex g_factoryLock;
P2PFamilyFactory g_factory;
} // namespace

int NullP2PFamily::getStatus_uuid(const char* uuid, char* ipaddr, int len, char*, int) {
    if (!uuid || !ipaddr || len <= 0) return -3;
    ipaddr[0] = '\0';
    return -3; // no socket: the client is not running
}

int NullP2PFamily::send_connect(int id, const uint8_t* data, int length) {
    if (id <= 0 || !data || length <= 0) return -1;
    return -2; // no connection in that slot
}

void setP2PFamilyFactory(P2PFamilyFactory factory) {
    std::lock_guard<std::mutex> lk(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<P2PFamily> makeP2PFamily() {
    P2PFamilyFactory f;
    {
        std::lock_guard<std::mutex> lk(g_factoryLock);
        f = g_factory;
    }
    std::unique_ptr<P2PFamily> family;
    if (f) family = f();
    if (!family) family = std::make_unique<NullP2PFamily>();
    return family;
}
