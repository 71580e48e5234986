#include "sdk/model/KeyFrame.h"

#include <cstring>

namespace kry {

FrameUnits scanFrameUnits(const uint8_t* p, size_t n, NalCodec codec) {
    FrameUnits u;
    if (!p) return u;
    const size_t header = codec == NalCodec::H265 ? 2 : 1;
    // The first byte after the next start code at or after `from`, or n. A start code ends in the
    // only 0x01 byte with two zeros before it, so the search goes from one 0x01 to the next
    // (memchr's pace) rather than byte by byte through the slices.
    auto after = [&](size_t from) -> size_t {
        for (size_t k = from + 2; k < n;) {
            const void* one = std::memchr(p + k, 1, n - k);
            if (!one) return n;
            k = size_t(static_cast<const uint8_t*>(one) - p);
            if (p[k - 1] == 0 && p[k - 2] == 0) return k + 1;
            ++k;
        }
        return n;
    };
    for (size_t i = after(0); i < n;) {
        const size_t next = after(i);
        size_t end = next == n ? n : next - 3;
        while (end > i && p[end - 1] == 0) --end; // the next start code's leading zeros
        if (end - i >= header) {
            const int type = nalUnitType(codec, p[i]);
            if (isKeyPictureUnit(codec, type)) u.key = true;
            if (isParameterSetUnit(codec, type)) u.params = true;
            if (isSpsUnit(codec, type) && !u.sps) u.sps = p + i, u.spsLen = end - i;
        }
        i = next;
    }
    return u;
}

} // namespace kry
