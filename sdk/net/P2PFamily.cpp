#include "sdk/net/P2PFamily.h"

int NullP2PFamily::getStatus_uuid(const char* uuid, char* ipaddr, int len, char*, int) {
    if (!uuid || !ipaddr || len <= 0) return -3;
    ipaddr[0] = '\0';
    return -3; // no socket: the client is not running
}

int NullP2PFamily::send_connect(int id, const uint8_t* data, int length) {
    if (id <= 0 || !data || length <= 0) return -1;
    return -2; // no connection in that slot
}
