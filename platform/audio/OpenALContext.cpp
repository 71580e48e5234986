#include "platform/audio/OpenALContext.h"

namespace audio {

std::recursive_mutex& openALLock() {
    static std::recursive_mutex lock;
    return lock;
}

ALContextScope::ALContextScope(ALCcontext* context) : m_lock(openALLock()), m_context(context) {
    if (alcGetCurrentContext() != context)
        alcMakeContextCurrent(context);
}

} // namespace audio
