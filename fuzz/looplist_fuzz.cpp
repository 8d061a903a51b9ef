// The loop list reader (the window's kept loops, brelvo-export --loops-from)
// on any bytes: rows or a line-numbered refusal, and what it reads it writes
// back as it read it.
#include "FuzzFiles.h"
#include "common/LoopList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    std::vector<LoopListRow> rows;
    try {
        rows = ParseLoopList(text);
    } catch (const LoopListError& e) {
        // A line of the text, named from 1.
        size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        FUZZ_CHECK(e.mLine >= 1 && e.mLine <= lines);
        FUZZ_CHECK(e.Message.rfind("line " + std::to_string(e.mLine) + ": ", 0) == 0);
        return 0;
    }
    for (const LoopListRow& row : rows)
        FUZZ_CHECK(row.mLoop.mStart < row.mLoop.mEnd && !row.mFile.empty());
    const std::vector<LoopListRow> again = ParseLoopList(LoopListText(rows));
    FUZZ_CHECK(again.size() == rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(again[i].mName == rows[i].mName && again[i].mFile == rows[i].mFile);
        FUZZ_CHECK(again[i].mOffset == rows[i].mOffset && again[i].mLoop == rows[i].mLoop);
        FUZZ_CHECK(again[i].mStamp == rows[i].mStamp);
    }
    return 0;
}
