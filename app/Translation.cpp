#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <string_view>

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

// The engine's texts that the windows translate. "%1" stands for what the
// engine fills in: a folder, a path, the counts of a scan.
const char* const kStatusLines[] = {
    QT_TRANSLATE_NOOP("StatusLine", "wav出力中...\r\nフォルダ:%1"),
    QT_TRANSLATE_NOOP("StatusLine", "wav出力中断."),
    QT_TRANSLATE_NOOP("StatusLine", "wav出力完了."),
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

// iText in the windows' language when one of iPatterns (of iContext) makes it.
template <size_t N>
std::string Translate(const char* iContext, const char* const (&iPatterns)[N],
                      const std::string& iText)
{
    if (!gTranslator)
        return iText;
    const std::string_view text = iText;
    for (const char* pattern : iPatterns) {
        const std::string_view whole = pattern;
        const size_t mark = whole.find("%1");
        if (mark == std::string_view::npos) {
            if (text == whole)
                return QCoreApplication::translate(iContext, pattern).toStdString();
            continue;
        }
        const std::string_view before = whole.substr(0, mark);
        const std::string_view after = whole.substr(mark + 2);
        if (text.size() < before.size() + after.size() || !text.starts_with(before) ||
            !text.ends_with(after))
            continue;
        const std::string_view filled =
            text.substr(before.size(), text.size() - before.size() - after.size());
        return QCoreApplication::translate(iContext, pattern)
            .arg(ToQt(std::string(filled)))
            .toStdString();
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
    return Translate("StatusLine", kStatusLines, iLine);
}

std::string WindowMessage(const std::string& iMessage)
{
    return Translate("Message", kMessages, iMessage);
}
