#include "common/TextCodec.h"

#include <cerrno>
#include <iconv.h>

#include "common/Exception.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool IsLeadByte(unsigned char iByte)
{
    return (iByte >= 0x81 && iByte <= 0x9F) || (iByte >= 0xE0 && iByte <= 0xFC);
}

// One converter per thread: iconv_t keeps state and must not be shared, and
// opening one for every name would dominate the cost of a scan.
class Converter {
public:
    Converter() : mHandle(::iconv_open("UTF-8", "CP932")) {}
    ~Converter()
    {
        if (mHandle != kNone)
            ::iconv_close(mHandle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    iconv_t Get()
    {
        if (mHandle == kNone)
            throw Exception(ErrorKind::NoTextConverter);
        ::iconv(mHandle, nullptr, nullptr, nullptr, nullptr);
        return mHandle;
    }

private:
    inline static const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t mHandle;
};

} // namespace

std::string DecodeShiftJis(const std::string& iBytes)
{
    size_t asciiEnd = 0;
    while (asciiEnd < iBytes.size() && static_cast<unsigned char>(iBytes[asciiEnd]) < 0x80)
        ++asciiEnd;
    if (asciiEnd == iBytes.size())
        return iBytes; // CP932 keeps ASCII as it is, '\\' and '~' included

    thread_local Converter converter;
    iconv_t handle = converter.Get();

    std::string out(iBytes, 0, asciiEnd);
    // A CP932 character never needs more than 3 UTF-8 bytes per input byte.
    std::string buffer(3 * (iBytes.size() - asciiEnd) + 4, '\0');
    char* in = const_cast<char*>(iBytes.data()) + asciiEnd;
    size_t inLeft = iBytes.size() - asciiEnd;
    while (inLeft > 0) {
        char* outPos = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = ::iconv(handle, &in, &inLeft, &outPos, &outLeft);
        out.append(buffer.data(), size_t(outPos - buffer.data()));
        if (result != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        if (errno != EILSEQ && errno != EINVAL) {
            // Any other failure: the rest cannot be decoded.
            out += kReplacement;
            break;
        }
        // An unmapped pair is stepped over whole, unless its second byte is
        // ASCII: that byte then stands for itself, as a broken pair's
        // second half usually does.
        const unsigned char lead = static_cast<unsigned char>(*in);
        size_t skip = 1;
        if (IsLeadByte(lead) && inLeft >= 2 && static_cast<unsigned char>(in[1]) >= 0x80 &&
            static_cast<unsigned char>(in[1]) <= 0xFC)
            skip = 2;
        out += kReplacement;
        in += skip;
        inLeft -= skip;
        ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}
