#pragma once
#include "common/Exception.h"

// Every failure of the wave engine but the fade writer's sample-width check.
class WavException : public Exception {
public:
    using Exception::Exception;
};
