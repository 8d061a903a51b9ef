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

// What iText fills into the marks "%1" and "%2" of iPattern, in their order;
// nullopt when the pattern does not make iText. Each filled part ends at the
// first place where the text after its mark follows. iLeadingWord: a pattern
// that opens with a mark opens with a word (a format, a count), so that a
// line naming a song or a file is never taken for it.
std::optional<std::vector<std::string>> Fill(std::string_view iPattern, std::string_view iText,
                                             bool iLeadingWord)
{
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
        const size_t mark = iPattern.find('%', from);
        if (mark == std::string_view::npos || mark + 1 >= iPattern.size() ||
            (iPattern[mark + 1] != '1' && iPattern[mark + 1] != '2')) {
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
        const size_t next = iText.find(pieces[i], at);
        if (next == std::string_view::npos || next + pieces[i].size() > end)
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
        switch (filled->size()) {
        case 0: break;
        case 1: translated = translated.arg(ToQt((*filled)[0])); break;
        default: translated = translated.arg(ToQt((*filled)[0]), ToQt((*filled)[1])); break;
        }
        return translated.toStdString();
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
    return Translate("StatusLine", kStatusLines, iLine, true);
}

std::string WindowMessage(const std::string& iMessage)
{
    return Translate("Message", kMessages, iMessage, false);
}
