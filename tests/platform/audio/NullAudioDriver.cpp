// Every test program of this folder plays through OpenAL Soft's null driver: no sound card is
// needed, and the null device still consumes queued sound at its real pace.
#include <cstdlib>

namespace {
const int kNullDriver = [] { return setenv("ALSOFT_DRIVERS", "null", 1); }();
}
