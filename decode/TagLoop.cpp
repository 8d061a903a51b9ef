/*
 * Turns a song's text tags into a loop region, or into a sentence saying why they give none.
 * ReadCommentList cuts a raw comment block into strings and has SplitComment part each into key
 * and value; LoopFromTags looks up the loop keys in such a list and checks their numbers against
 * the stream's length. The region it gives is half open: the start frame belongs to the loop, the
 * end frame is the first one after it.
 */
#include "decode/TagLoop.h"

#include <cstring>
#include <strings.h>

#include "common/LittleEndian.h"

namespace {

// mTag points into the caller's TagList, which must stay unchanged while this is in use. A null
// mTag means the key is missing.
struct NamedValue {
    const std::pair<std::string, std::string>* mTag = nullptr;
    std::optional<uint64_t> mValue; // nullopt: not a whole number
};

// Decimal digits, spaces around them allowed; nullopt for anything else. A
// number beyond 64 bits is a whole number past any song: UINT64_MAX.
std::optional<uint64_t> WholeNumber(const std::string& iText)
{
    size_t begin = 0, end = iText.size();
    while (begin < end && (iText[begin] == ' ' || iText[begin] == '\t'))
        ++begin;
    while (end > begin && (iText[end - 1] == ' ' || iText[end - 1] == '\t'))
        --end;
    if (begin == end)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = iText[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so the sum cannot wrap. Once at UINT64_MAX the value stays
        // there, yet later characters are still checked: a huge number ending in x gives nullopt.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

NamedValue Named(const TagList& iTags, const char* iKey)
{
    NamedValue named;
    for (const auto& tag : iTags)
        if (strcasecmp(tag.first.c_str(), iKey) == 0) {
            named.mTag = &tag;
            named.mValue = WholeNumber(tag.second);
            break;
        }
    return named;
}

// Call only for a tag that was found. It prints the tag's own text, so a capped number still reads
// as written.
std::string Shown(const NamedValue& iNamed)
{
    return iNamed.mTag->first + "(" + iNamed.mTag->second + ")";
}

} // namespace

const std::string* FindTag(const TagList& iTags, const char* iKey)
{
    for (const auto& tag : iTags)
        if (strcasecmp(tag.first.c_str(), iKey) == 0)
            return &tag.second;
    return nullptr;
}

std::optional<std::pair<std::string, std::string>> SplitComment(const char* iComment,
                                                                size_t iLength)
{
    const void* equals = iComment && iLength > 0 ? std::memchr(iComment, '=', iLength) : nullptr;
    if (!equals)
        return std::nullopt;
    const size_t keyLength = size_t(static_cast<const char*>(equals) - iComment);
    return std::pair{std::string(iComment, keyLength),
                     std::string(iComment + keyLength + 1, iLength - keyLength - 1)};
}

bool ReadCommentList(const uint8_t* iData, size_t iCount, TagList& oTags, size_t* oEnd)
{
    if (iCount < 8)
        return false;
    uint64_t pos = 4;
    const uint64_t vendor = Le32(iData);
    // Four bytes are held back for the count, so reading it after the vendor string stays inside
    // iData.
    if (vendor > iCount - pos - 4)
        return false;
    pos += vendor;
    const uint64_t count = Le32(iData + pos);
    pos += 4;
    // Each comment takes at least its 4-byte length, so a larger count cannot fit.
    if (count > (iCount - pos) / 4)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (iCount - pos < 4)
            return false;
        const uint64_t length = Le32(iData + pos);
        pos += 4;
        if (length > iCount - pos)
            return false;
        // A comment without '=' is skipped and the list goes on. If a later one does not fit,
        // oTags keeps those already added and oEnd is not set.
        if (auto tag = SplitComment(reinterpret_cast<const char*>(iData + pos), size_t(length)))
            oTags.push_back(std::move(*tag));
        pos += length;
    }
    if (oEnd)
        *oEnd = size_t(pos);
    return true;
}

TagLoop LoopFromTags(const TagList& iTags, uint64_t iFrames)
{
    NamedValue start = Named(iTags, "LOOPSTART");
    NamedValue length, end;
    if (start.mTag) {
        // LOOPLENGTH outranks LOOPEND, which is then not even looked up and so cannot cause a
        // problem.
        length = Named(iTags, "LOOPLENGTH");
        if (!length.mTag)
            end = Named(iTags, "LOOPEND");
    } else {
        start = Named(iTags, "LOOP_START");
        if (start.mTag)
            end = Named(iTags, "LOOP_END");
    }
    TagLoop loop;
    if (!start.mTag)
        return loop;
    // Past this loop every tag that was found has a number, which the dereferences below rely on.
    for (const NamedValue* named : {&start, &length, &end})
        if (named->mTag && !named->mValue) {
            loop.mProblem = Shown(*named) + " is not a whole number";
            return loop;
        }
    const uint64_t first = *start.mValue;
    // The frame after the body; unsigned sums that cannot wrap.
    uint64_t after = iFrames;
    const NamedValue* endTag = nullptr;
    // LOOPSTART 1000 with LOOPLENGTH 500 and with LOOPEND 1499 both give after = 1500.
    if (length.mTag) {
        endTag = &length;
        after = *length.mValue > UINT64_MAX - first ? UINT64_MAX : first + *length.mValue;
    } else if (end.mTag) {
        endTag = &end;
        after = *end.mValue == UINT64_MAX ? UINT64_MAX : *end.mValue + 1;
    }
    const std::string frames = std::to_string(iFrames);
    if (first >= iFrames) {
        loop.mProblem = Shown(start) + " lies outside the song (" + frames + " frames)";
        return loop;
    }
    // Without an end tag, after is iFrames and so above first; endTag is therefore set here and in
    // the next check.
    if (after <= first) {
        loop.mProblem = Shown(start) + " and " + Shown(*endTag) + " give an empty loop";
        return loop;
    }
    if (after > iFrames) {
        loop.mProblem = Shown(*endTag) + " lies outside the song (" + frames + " frames)";
        return loop;
    }
    if (after > UINT32_MAX) {
        loop.mProblem = Shown(endTag ? *endTag : start) + " lies beyond 32-bit frame numbers";
        return loop;
    }
    loop.mLoop = LoopRegion{uint32_t(first), uint32_t(after)};
    return loop;
}
