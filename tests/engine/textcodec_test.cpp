/*
 * Checks that DecodeShiftJis turns Shift-JIS bytes into UTF-8, puts U+FFFD where no character can
 * be read, and keeps no state that concurrent calls could share. One test walks a table of inputs,
 * the other decodes from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/TextCodec.h"

namespace {

struct DecodeCase {
    std::string mName;
    std::string mBytes;
    std::string mText;
};

const char* const kBad = "\xEF\xBF\xBD"; // U+FFFD

TEST(TextCodecTest, DecodesShiftJis)
{
    // A std::string, so that the table can join it to literals with +.
    const std::string bad = kBad;
    // An unmapped pair gives one U+FFFD for both bytes, but an ASCII second byte survives: 85 5C
    // becomes U+FFFD and a backslash. Some literals are split because a hex escape would swallow a
    // following "a" or "b".
    const std::vector<DecodeCase> cases = {
        {"empty", "", ""},
        {"ASCII, backslash and tilde kept", "bgm\\01~.wav", "bgm\\01~.wav"},
        {"second byte 0x5C stays in its character", "\x95\x5C.wav", "表.wav"},
        {"two characters with 0x5C", "\x83\x5C\x94\x5C", "ソ能"},
        {"kana and kanji after ASCII", "a\x82\xA0\x8B\xC8", "aあ曲"},
        {"half-width kana", "\xB1\xDD", "ｱﾝ"},
        {"NEC special character", "\x87\x40", "①"},
        {"IBM extension", "\xED\x40", "纊"},
        {"byte without a character",
         "a\x80"
         "b",
         "a" + bad + "b"},
        {"bytes 0xA0 and 0xFD to 0xFF", "\xA0\xFD\xFE\xFF", bad + bad + bad + bad},
        {"lead byte at the end", "ab\x81", "ab" + bad},
        {"unmapped pair is one character", "\x85\x95x", bad + "x"},
        {"broken pair keeps its ASCII second byte",
         "\x85\x5C"
         "a",
         bad + "\\a"},
        {"lead byte before a space", "\x81 \x95\x5C", bad + " 表"},
        {"decoding goes on after a bad byte", "\xFF\x95\x5C\xFF\x82\xA0", bad + "表" + bad + "あ"},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(DecodeShiftJis(c.mBytes), c.mText) << c.mName;
}

TEST(TextCodecTest, ThreadsDecodeAtTheSameTime)
{
    // Each thread decodes its own texts while the others do; any shared
    // converter state would mix them up.
    const std::vector<DecodeCase> texts = {
        {"kanji", "\x95\x5C\x8B\xC8.wav", "表曲.wav"},
        {"bad", "\x82\xA0\xFF\x82\xA2", "あ\xEF\xBF\xBDい"},
        {"lead at end", "\x83\x5C\x81", "ソ\xEF\xBF\xBD"},
    };
    // One counter per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // The start is shifted by t, so neighbouring threads are at different texts in the
                // same round.
                const DecodeCase& c = texts[(t + size_t(round)) % texts.size()];
                if (DecodeShiftJis(c.mBytes) != c.mText)
                    ++mismatches[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < mismatches.size(); ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
