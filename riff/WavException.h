#pragma once
// A failure of the wave engine: reading, writing or playing a song.
#include "common/Exception.h"

class WavException : public Exception {
public:
    using Exception::Exception;
};
