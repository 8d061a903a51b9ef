#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "app/QtText.h"
#include "common/Trace.h"

namespace {

// Built from translations/brelvoplayer_en.ts. An installed program finds it
// in the data folder beside its own; every build also carries it in its
// resources, so the build folder's program finds it too.
const char* const kEnglishCatalog = "brelvoplayer_en";

QStringList CatalogFolders()
{
    return {QCoreApplication::applicationDirPath() + "/../share/brelvoplayer/translations",
            QStringLiteral(":/translations")};
}

QPointer<QTranslator> gTranslator;
Language gLanguage = Language::Japanese;
// Qt's own texts (the buttons of the file dialogs and message boxes) are
// English; Debian's catalog of Qt has them in Japanese.
QPointer<QTranslator> gQtTranslator;

// The engine's texts that the windows translate. "%1" and "%2" stand for
// what the engine fills in: a format, a folder, a path, the counts of a scan.
// The first pattern that makes a line wins.
const char* const kStatusLines[] = {
    QT_TRANSLATE_NOOP("StatusLine", "%1出力中...\r\nフォルダ:%2"),
    QT_TRANSLATE_NOOP("StatusLine", "  書いたファイル: %1"),
    QT_TRANSLATE_NOOP("StatusLine", "1曲を書き出せませんでした."),
    QT_TRANSLATE_NOOP("StatusLine", "%1曲を書き出せませんでした."),
    QT_TRANSLATE_NOOP("StatusLine", "%1出力中断."),
    QT_TRANSLATE_NOOP("StatusLine", "%1出力完了."),
    QT_TRANSLATE_NOOP("StatusLine", "ovk解析中...\r\nファイル:%1"),
    QT_TRANSLATE_NOOP("StatusLine", "ovk解析中断."),
    QT_TRANSLATE_NOOP("StatusLine", "ovk解析完了.%1"),
};
const char* const kMessages[] = {
    QT_TRANSLATE_NOOP("Message", "%1 に書き込めません"),
    QT_TRANSLATE_NOOP("Message", "%1 に書き込めません (改行を含む値は保存できません)"),
};

// locale: language[_territory][.codeset][@modifier]
bool IsJapanese(std::string_view iLocale)
{
    std::string_view language = iLocale.substr(0, iLocale.find_first_of("_.@"));
    const QString name = QString::fromLatin1(language.data(), qsizetype(language.size()));
    return name.compare(QLatin1String("ja"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("japanese"), Qt::CaseInsensitive) == 0;
}

// A format's word or a count: ASCII letters and digits, words apart by one blank.
bool IsWord(std::string_view iText)
{
    if (iText.empty() || iText.front() == ' ' || iText.back() == ' ' ||
        iText.find("  ") != std::string_view::npos)
        return false;
    for (char c : iText)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == ' '))
            return false;
    return true;
}

// What iText fills into the marks "%1".."%4" of iPattern, in their order;
// nullopt when the pattern does not make iText. Each filled part ends at the
// first place where the text after its mark follows. iLeadingWord: a pattern
// that opens with a mark opens with a word (a format, a count), so that a
// line naming a song or a file is never taken for it.
// iLastFromRight: the last filled part instead begins after the text's last
// place of what comes before it, so that what comes before may hold that text.
std::optional<std::vector<std::string>> Fill(std::string_view iPattern, std::string_view iText,
                                             bool iLeadingWord, bool iLastFromRight = false)
{
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
        const size_t mark = iPattern.find('%', from);
        if (mark == std::string_view::npos || mark + 1 >= iPattern.size() ||
            iPattern[mark + 1] < '1' || iPattern[mark + 1] > '4') {
            pieces.push_back(iPattern.substr(from));
            break;
        }
        pieces.push_back(iPattern.substr(from, mark - from));
        from = mark + 2;
    }
    if (pieces.size() == 1)
        return iText == pieces.front() ? std::optional(std::vector<std::string>{}) : std::nullopt;
    const std::string_view last = pieces.back();
    if (!iText.starts_with(pieces.front()) || iText.size() < pieces.front().size() + last.size() ||
        !iText.ends_with(last))
        return std::nullopt;
    std::vector<std::string> filled;
    size_t at = pieces.front().size();
    const size_t end = iText.size() - last.size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        const size_t next =
            iLastFromRight && i + 2 == pieces.size() && end >= pieces[i].size()
                ? iText.rfind(pieces[i], end - pieces[i].size())
                : iText.find(pieces[i], at);
        if (next == std::string_view::npos || next < at || next + pieces[i].size() > end)
            return std::nullopt;
        filled.emplace_back(iText.substr(at, next - at));
        at = next + pieces[i].size();
    }
    if (at > end)
        return std::nullopt;
    filled.emplace_back(iText.substr(at, end - at));
    if (iLeadingWord && pieces.front().empty() && !IsWord(filled.front()))
        return std::nullopt;
    return filled;
}

// iPattern with its marks "%1".."%4" replaced by iFilled, in one pass, so
// that a mark inside a filled part stays as it is.
QString Filled(const QString& iPattern, const std::vector<std::string>& iFilled)
{
    switch (iFilled.size()) {
    case 0: return iPattern;
    case 1: return iPattern.arg(ToQt(iFilled[0]));
    case 2: return iPattern.arg(ToQt(iFilled[0]), ToQt(iFilled[1]));
    case 3: return iPattern.arg(ToQt(iFilled[0]), ToQt(iFilled[1]), ToQt(iFilled[2]));
    default:
        return iPattern.arg(ToQt(iFilled[0]), ToQt(iFilled[1]), ToQt(iFilled[2]),
                            ToQt(iFilled[3]));
    }
}

// The engine's English texts beyond the original ones, which stay as they
// are, in Japanese for the Japanese windows. mReasons: the marks (bit 0 for
// "%1") that hold an engine reason of their own, translated in turn; the
// other marks hold names, paths and numbers, shown as they are.
struct EngineText {
    const char* mEnglish;
    const char* mJapanese;
    unsigned mReasons = 0;
};
const EngineText kEngineTexts[] = {
    // The sound device.
    {"Sound device \"%1\": %2 (%3).", "サウンドデバイス \"%1\": %2 (%3)。", 0b110},
    {"no such device", "そのデバイスはありません"},
    {"busy, in use by another program", "ほかのプログラムが使っています"},
    {"no permission to use it", "使う権限がありません"},
    {"cannot be opened", "開けません"},
    {"format refused (%1)", "この形式を受け付けません (%1)", 0b1},
    {"%1-bit, %2 ch, %3 Hz, format tag %4", "%1ビット, %2チャンネル, %3 Hz, 形式タグ%4"},
    {"No such file or directory", "ファイルもディレクトリもありません"},
    {"No such device", "デバイスがありません"},
    {"No such device or address", "デバイスもアドレスもありません"},
    {"Device or resource busy", "デバイスまたはリソースが使用中です"},
    {"Permission denied", "許可がありません"},
    {"Operation not permitted", "操作が許可されていません"},
    {"Invalid argument", "引数が不正です"},
    // The export's notes after a song's "  done.".
    {"  the loop starts at the first frame: no intro file, only the loop file written.",
     "  ループが最初のフレームから始まるため、イントロのファイルはなく、ループのファイルだけを書きました."},
    {"  1 sample out of range made safe: NaN as 0, infinite or above %1 in magnitude as full scale.",
     "  範囲外の1サンプルを安全な値にしました (NaNは0に、無限大と絶対値%1を超える値はフルスケールに)."},
    {"  %1 samples out of range made safe: NaN as 0, infinite or above %2 in magnitude as full "
     "scale.",
     "  範囲外の%1サンプルを安全な値にしました (NaNは0に、無限大と絶対値%2を超える値はフルスケールに)."},
    {"  less than 0.5 s follows the loop: faded out in place of the song's ending.",
     "  ループの後が0.5秒に満たないため、曲の終わりの代わりにフェードアウトしました."},
    {"  the seam is not smoothed: its samples are of a kind the crossfade does not know.",
     "  継ぎ目はなめらかにしていません: クロスフェードできない種類のサンプルです."},
    {"  the seam is smoothed over %1 ms: no longer than the intro and the loop.",
     "  継ぎ目を%1 msでなめらかにしました (イントロとループより長くはできません)."},
    // Adding, opening and decoding songs.
    {"Can't add file(%1): its path is longer than %2 bytes.",
     "ファイル(%1)を追加できません: パスが%2バイトより長いです."},
    {"Can't add file(%1): its name is longer than %2 bytes.",
     "ファイル(%1)を追加できません: 名前が%2バイトより長いです."},
    {"Can't decode file(%1): not a FLAC, Ogg Vorbis, Opus or MP3 stream.",
     "ファイル(%1)を復号できません: FLAC, Ogg Vorbis, Opus, MP3のどれでもありません."},
    {"Can't decode %1 file(%2): %3.", "%1ファイル(%2)を復号できません: %3.", 0b100},
    {"Can't write the decoded song(%1) to a scratch file.", "復号した曲(%1)を作業ファイルに書けません."},
    {"Can't create a scratch file for the decoded song(%1).", "復号した曲(%1)の作業ファイルを作れません."},
    {"its PCM is larger than 4 GiB", "PCMが4 GiBを超えます"},
    {"the stream ends after %1 of %2 frames", "ストリームが%2フレームのうち%1フレームで終わっています"},
    {"frame %1 lies outside the stream", "フレーム%1はストリームの外です"},
    {"libFLAC could not start", "libFLACを始められません"},
    {"libmpg123 could not start", "libmpg123を始められません"},
    {"libmpg123 could not open it", "libmpg123が開けません"},
    {"damaged headers", "ヘッダが壊れています"},
    {"damaged stream", "ストリームが壊れています"},
    {"damaged stream (lost sync)", "ストリームが壊れています (同期が失われました)"},
    {"damaged stream (a frame's CRC does not match)", "ストリームが壊れています (フレームのCRCが合いません)"},
    {"damaged stream (a bad frame)", "ストリームが壊れています (不正なフレーム)"},
    {"damaged stream (%1)", "ストリームが壊れています (%1)"},
    {"can't seek to frame %1", "フレーム%1へ移動できません"},
    {"no audio frames", "音声フレームがありません"},
    {"no MPEG audio frames", "MPEG音声フレームがありません"},
    {"no Opus stream", "Opusストリームではありません"},
    {"no Vorbis stream", "Vorbisストリームではありません"},
    {"its format changes in the stream", "ストリームの途中で形式が変わります"},
    {"its sample rate or channels change in the stream",
     "ストリームの途中でサンプリングレートかチャンネル数が変わります"},
    {"its chained streams differ in channels", "連結されたストリームのチャンネル数が違います"},
    {"its chained streams differ in channels or sample rate",
     "連結されたストリームのチャンネル数かサンプリングレートが違います"},
    {"the stream has a gap (a page is missing or damaged)",
     "ストリームに欠けがあります (ページがないか壊れています)"},
    {"the file could not be read", "ファイルを読めません"},
    {"the stream is cut (its last page does not end it)", "ストリームが途切れています (最後のページで終わっていません)"},
    {"the stream is cut (bytes after its last whole page)",
     "ストリームが途切れています (最後の完全なページの後にバイトがあります)"},
    {"the stream is cut (its last page runs past the end)",
     "ストリームが途切れています (最後のページがファイルの終わりを越えています)"},
    {"no Ogg page at byte %1", "バイト%1にOggページがありません"},
    {"more than %1 streams", "ストリームが%1より多くあります"},
    {"a packet of more than %1 bytes", "%1バイトを超えるパケットがあります"},
    // Why a song's own loop is no loop (" no loop: ...").
    {"the kept smpl chunk holds no loop", "保存されたsmplチャンクにループがありません"},
    {"the kept smpl loop(%1, %2) does not lie inside the song (%3)",
     "保存されたsmplループ(%1, %2)が曲の中にありません (%3)", 0b100},
    {"%1 is not a whole number", "%1は整数ではありません"},
    {"%1 lies outside the song (%2 frames)", "%1は曲の外です (%2フレーム)"},
    {"%1 and %2 give an empty loop", "%1と%2では空のループになります"},
    {"%1 lies beyond 32-bit frame numbers", "%1は32ビットのフレーム番号を超えています"},
    // Modules and game music.
    {"Can't open module file(%1): %2.", "モジュールファイル(%1)を開けません: %2.", 0b10},
    {"Can't open module file(%1).", "モジュールファイル(%1)を開けません."},
    {"Can't open game music file(%1): %2.", "ゲーム音楽ファイル(%1)を開けません: %2.", 0b10},
    {"Can't open game music file(%1).", "ゲーム音楽ファイル(%1)を開けません."},
    {"Can't open playlist file(%1): %2.", "プレイリストファイル(%1)を開けません: %2.", 0b10},
    {"Can't open playlist file(%1).", "プレイリストファイル(%1)を開けません."},
    {"Can't read the playlist of game music file(%1): %2.",
     "ゲーム音楽ファイル(%1)のプレイリストを読めません: %2.", 0b10},
    {"Can't render song(%1): the file has 1 song.", "曲(%1)を作れません: ファイルには1曲しかありません."},
    {"Can't render song(%1): the file has %2 songs.", "曲(%1)を作れません: ファイルには%2曲しかありません."},
    {"Can't render song(%1): it gave another length than its tags.",
     "曲(%1)を作れません: タグと違う長さになりました."},
    {"Can't render song(%1): %2.", "曲(%1)を作れません: %2.", 0b10},
    {"Can't write the rendered song to a scratch file.", "作った曲を作業ファイルに書けません."},
    {"Can't create a scratch file for a rendered song.", "作った曲の作業ファイルを作れません."},
    {"not a regular file", "通常のファイルではありません"},
    {"larger than %1 MiB", "%1 MiBより大きいです"},
    {"read failed", "読み込みに失敗しました"},
    {"write failed", "書き込みに失敗しました"},
    {"out of memory", "メモリが足りません"},
    {"not a format of libgme", "libgmeの形式ではありません"},
    {"it holds no track", "トラックがありません"},
    {"it holds no song", "曲がありません"},
    {"longer than %1", "%1より長いです"},
    {"a rate of %1 Hz is not in %2 to %3", "%1 Hzは%2から%3の範囲外です"},
    {"libgme failed", "libgmeが失敗しました"},
    {"libgme gave fewer frames", "libgmeのフレームが足りません"},
    {"libopenmpt failed", "libopenmptが失敗しました"},
    {"a chunk runs past the end of the file", "チャンクがファイルの終わりを越えています"},
    {"no program before the DATA chunk's end", "DATAチャンクの終わりまでにプログラムがありません"},
    // Loops and the loop list.
    {"Loop region outside the song(%1).", "ループ範囲が曲の外です(%1)."},
    {"Can't read the loop list %1.", "ループの一覧 %1 を読めません."},
    {"line %1: %2", "%1行目: %2", 0b10},
    {"needs name, file, offset, start and end, apart by tabs",
     "名前, ファイル, オフセット, 開始, 終了をタブで区切って並べてください"},
    {"a backslash that begins no escape (\\t \\n \\r \\\\ \\xHH)",
     "エスケープにならないバックスラッシュがあります (\\t \\n \\r \\\\ \\xHH)"},
    {"no file", "ファイルがありません"},
    {"the offset '%1' is no whole number", "オフセット '%1' が整数ではありません"},
    {"start '%1' and end '%2' are no frames with the start below the end",
     "開始 '%1' と終了 '%2' が、開始が終了より前のフレーム番号になっていません"},
    {"Song too large(%1).", "曲が大きすぎます(%1)."},
    {"Output too large.", "出力が大きすぎます."},
    {"No song loaded.", "曲が読み込まれていません."},
};

// iText in Japanese when the table has it (its reasons too), else as it is.
std::string InJapanese(const std::string& iText, int iDepth = 0)
{
    for (const EngineText& text : kEngineTexts) {
        std::optional<std::vector<std::string>> filled = Fill(text.mEnglish, iText, false, true);
        if (!filled)
            continue;
        for (size_t i = 0; i < filled->size() && iDepth < 3; ++i)
            if (text.mReasons & (1u << i))
                (*filled)[i] = InJapanese((*filled)[i], iDepth + 1);
        return Filled(QString::fromUtf8(text.mJapanese), *filled).toStdString();
    }
    return iText;
}

// A status line or message for the Japanese windows: an error's message after
// the original "error!" line is translated on its own.
std::string JapaneseLine(const std::string& iLine)
{
    static const std::string kError = "\r\nerror!\r\n";
    if (iLine.starts_with(kError))
        return kError + InJapanese(iLine.substr(kError.size()));
    return InJapanese(iLine);
}

// iText in the windows' language when one of iPatterns (of iContext) makes it.
template <size_t N>
std::string Translate(const char* iContext, const char* const (&iPatterns)[N],
                      const std::string& iText, bool iLeadingWord)
{
    if (!gTranslator)
        return iText;
    for (const char* pattern : iPatterns) {
        const std::optional<std::vector<std::string>> filled = Fill(pattern, iText, iLeadingWord);
        if (!filled)
            continue;
        QString translated = QCoreApplication::translate(iContext, pattern);
        return Filled(translated, *filled).toStdString();
    }
    return iText;
}

} // namespace

Language LanguageOfLocale(const char* iLcAll, const char* iLcMessages, const char* iLang)
{
    for (const char* value : {iLcAll, iLcMessages, iLang}) {
        if (value && *value)
            return IsJapanese(value) ? Language::Japanese : Language::English;
    }
    return Language::English;
}

Language LanguageOfEnvironment()
{
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

void UseLanguage(Language iLanguage)
{
    gLanguage = iLanguage;
    for (QTranslator* installed : {gTranslator.data(), gQtTranslator.data()}) {
        if (installed) {
            QCoreApplication::removeTranslator(installed);
            delete installed;
        }
    }
    if (iLanguage == Language::Japanese) {
        auto* qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt);
            gQtTranslator = qt;
        } else {
            delete qt;
        }
        return;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : CatalogFolders()) {
        if (translator->load(QString::fromLatin1(kEnglishCatalog), folder)) {
            QCoreApplication::installTranslator(translator);
            gTranslator = translator;
            return;
        }
    }
    // Only a broken build lacks it; the windows then stay Japanese.
    Trace("can't load the catalog %s\n", kEnglishCatalog);
    delete translator;
}

std::string WindowStatusLine(const std::string& iLine)
{
    if (gLanguage == Language::Japanese)
        return JapaneseLine(iLine);
    return Translate("StatusLine", kStatusLines, iLine, true);
}

std::string WindowMessage(const std::string& iMessage)
{
    if (gLanguage == Language::Japanese)
        return JapaneseLine(iMessage);
    return Translate("Message", kMessages, iMessage, false);
}
