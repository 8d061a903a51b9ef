#pragma once
// A loop from a song's tags (Vorbis comments, ID3v2 TXXX frames): LOOPSTART
// with LOOPLENGTH (the body's frames) or LOOPEND (the loop's last frame), or
// LOOP_START with LOOP_END; keys in any letter case, the first of a key
// counts. A start alone loops to the end of the stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/LoopRegion.h"

struct TagLoop {
    std::optional<LoopRegion> mLoop;
    // Why the tags give no loop, naming the tag ("LOOPSTART(12x) is not a
    // whole number"); empty when they give one or hold no loop tag.
    std::string mProblem;
};

using TagList = std::vector<std::pair<std::string, std::string>>;

// The loop of iTags in a stream of iFrames frames.
TagLoop LoopFromTags(const TagList& iTags, uint64_t iFrames);

// The value of the first tag named iKey (any letter case), or null.
const std::string* FindTag(const TagList& iTags, const char* iKey);

// The comments of a Vorbis comment list at the start of iData (vendor
// string, count, then each comment; every string after its 32-bit
// little-endian length), as FLAC, Vorbis and Opus keep them; oEnd the byte
// after the list. False when the list does not fit in iCount bytes.
bool ReadCommentList(const uint8_t* iData, size_t iCount, TagList& oTags, size_t* oEnd = nullptr);

// "KEY=value" split at its first '='; a comment without one gives nothing.
std::optional<std::pair<std::string, std::string>> SplitComment(const char* iComment,
                                                                size_t iLength);
