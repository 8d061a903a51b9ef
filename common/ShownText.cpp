/*
 * Makes control characters in text visible in two ways. One writes them as C escapes, which the
 * decoder here turns back into the same bytes; the other puts symbols in their place and cannot be
 * undone. Both go through the text byte by byte, take the two UTF-8 bytes of a C1 control as one
 * unit and pass other bytes from 0x80 up unchanged.
 */
#include "common/ShownText.h"

namespace {

// U+0080 to U+009F are C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, is not among them.
bool IsC1Control(const std::string& iText, size_t iPos)
{
    return iPos + 1 < iText.size() && static_cast<unsigned char>(iText[iPos]) == 0xC2 &&
           static_cast<unsigned char>(iText[iPos + 1]) >= 0x80 &&
           static_cast<unsigned char>(iText[iPos + 1]) <= 0x9F;
}

void AppendHex(std::string& ioText, unsigned char iByte)
{
    static const char kDigits[] = "0123456789abcdef";
    ioText += "\\x";
    ioText += kDigits[iByte >> 4];
    ioText += kDigits[iByte & 15];
}

} // namespace

std::string CEscaped(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(iText[i]);
        if (byte == '\t')
            out += "\\t";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte == 0x7F)
            AppendHex(out, byte);
        else if (IsC1Control(iText, i)) {
            // Both bytes are escaped, U+0085 as \xc2\x85. The second is consumed here, since on
            // its own it would pass through raw.
            AppendHex(out, byte);
            AppendHex(out, static_cast<unsigned char>(iText[++i]));
        } else
            out += char(byte);
    }
    return out;
}

std::optional<std::string> CUnescaped(const std::string& iText)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i) {
        if (iText[i] != '\\') {
            out += iText[i];
            continue;
        }
        if (++i >= iText.size())
            return std::nullopt;
        switch (iText[i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Exactly two digits are taken, so "\x1bc" is the byte 0x1B and then a 'c'. With i on
            // the 'x', the second digit is at i + 2.
            if (i + 2 >= iText.size() || hex(iText[i + 1]) < 0 || hex(iText[i + 2]) < 0)
                return std::nullopt;
            out += char(hex(iText[i + 1]) * 16 + hex(iText[i + 2]));
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

std::string ControlPictures(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(iText[i]);
        if (byte < 0x20) {
            // U+2400 + byte: E2 90 80+byte
            out += "\xE2\x90";
            out += char(0x80 + byte);
        } else if (byte == 0x7F) {
            out += "\xE2\x90\xA1"; // U+2421
        } else if (IsC1Control(iText, i)) {
            // One U+FFFD stands for both bytes, so the second is skipped.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out += char(byte);
        }
    }
    return out;
}
