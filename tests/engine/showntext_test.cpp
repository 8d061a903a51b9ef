#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/ExportCli.h"
#include "common/ShownText.h"
#include "support/CliRun.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

using namespace std::string_literals;

namespace {

TEST(ShownText, ControlCharactersAreSeenNotActedOn)
{
    const struct {
        std::string text, escaped, pictures;
    } cases[] = {
        {"plain.wav", "plain.wav", "plain.wav"},
        {"a\tb", "a\\tb",
         "a\xE2\x90\x89"
         "b"},
        {"a\nb\rc", "a\\nb\\rc",
         "a\xE2\x90\x8A"
         "b\xE2\x90\x8D"
         "c"},
        {"back\\slash", "back\\\\slash", "back\\slash"},
        {"\x1b[31mred", "\\x1b[31mred", "\xE2\x90\x9B[31mred"},
        {"nul\0end"s, "nul\\x00end",
         "nul\xE2\x90\x80"
         "end"},
        {"del\x7f", "del\\x7f", "del\xE2\x90\xA1"},
        // U+009B (CSI) in UTF-8; a Japanese name stays as it is.
        {"c1\xC2\x9B", "c1\\xc2\\x9b", "c1\xEF\xBF\xBD"},
        {"日本語.wav", "日本語.wav", "日本語.wav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CEscaped(c.text), c.escaped) << c.escaped;
        EXPECT_EQ(ControlPictures(c.text), c.pictures) << c.escaped;
    }
}

// Names from an archive with tabs, line breaks and an escape sequence: every
// --list row is one line of seven fields, and no status line is split.
TEST(ShownText, ListRowsAndStatusLinesKeepTheirShape)
{
    TempDir dir;
    const std::vector<std::string> names = {"tab\there.wav", "line\nbreak.wav", "cr\rhere.wav",
                                            "\x1b]0;title\x07.wav", "back\\slash.wav"};
    std::vector<OvkEntry> entries;
    for (const std::string& name : names)
        entries.push_back({name, Song(1, 8000, 8, Pattern(300))});
    const std::string archive = dir.File("names.ovk");
    WriteFile(archive, OvkArchive(entries));

    CliRun list = Cli({"--list", archive});
    EXPECT_EQ(list.status, 0);
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = list.out.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(list.out.substr(start, end - start));
    // The scan's own lines: start (2), one per entry, the summary; then the rows.
    ASSERT_EQ(rows.size(), 2 + names.size() + 1 + names.size()) << list.out;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& row = rows[rows.size() - names.size() + i];
        EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 6) << row;
        EXPECT_EQ(row.substr(0, row.find('\t')), CEscaped(names[i]));
        EXPECT_EQ(rows[2 + i], " add " + CEscaped(names[i]));
    }
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(list.out.find('\r'), std::string::npos);

    const std::string out = dir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    CliRun run = Cli({"-o", out, archive});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& name : names)
        EXPECT_NE(run.out.find("\n saving " + CEscaped(name) + "...\n  done.\n"), std::string::npos)
            << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // The files keep the names as stored ("\\" becomes "_" as for every output).
    EXPECT_TRUE(FileExists(out + "/line\nbreak.wav"));
    EXPECT_TRUE(FileExists(out + "/back_slash.wav"));
}

// An archive, an output folder and a missing archive whose paths hold a line
// break and an escape sequence: the scan's and the export's lines that name
// them, and the errors, stay one line each and send no escape to the terminal.
TEST(ShownText, PathsInStatusLinesAreEscapedToo)
{
    TempDir dir;
    const std::string archive = dir.File("arc\n\x1b[2J.ovk");
    WriteFile(archive, OvkArchive({{"a.wav", Song(1, 8000, 8, Pattern(300))}}));
    const std::string out = dir.File("out\x1b]0;t\x07\ndir");
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const std::string missing = dir.File("gone\n.ovk");
    const std::string longName = dir.File(std::string(256, 'n') + "\x1b.wav");

    CliRun run = Cli({"-o", out, archive, missing, longName});
    EXPECT_EQ(run.status, 1);
    const std::string all = run.out + run.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_NE(run.out.find("\nファイル:" + CEscaped(archive) + "\n add a.wav\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nerror!\nCan't open file(" + CEscaped(missing) + ")\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nerror!\nCan't add file(" + CEscaped(longName) + ")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("wav出力中...\nフォルダ:" + CEscaped(out) + "\n saving a.wav...\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(FileExists(out + "/a.wav"));
}

} // namespace
