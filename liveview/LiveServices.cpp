// The live screens' shared services, set once by the program's composition root.
#include "liveview/LiveServices.h"

namespace live {
Services& Services::shared() {
    static Services s;
    return s;
}
} // namespace live

