#pragma once
// The language of the windows. Their texts are written in Japanese, which is
// also what they show without a catalog; an English catalog is built into the
// programs and chosen for every other locale.
#include <string>

enum class Language { Japanese, English };

// The language for the locale variables in the order POSIX gives them: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides;
// Japanese for a Japanese locale ("ja", "ja_JP.UTF-8", ...), English for any
// other, also for none at all (the POSIX locale).
Language LanguageOfLocale(const char* iLcAll, const char* iLcMessages, const char* iLang);
Language LanguageOfEnvironment();

// Windows and texts made from now on are in iLanguage, Qt's own dialog
// buttons included where Qt's catalogs are installed (qt6-translations-l10n).
// The application object chooses LanguageOfEnvironment() when it is created.
void UseLanguage(Language iLanguage);

// A status line of a job as the windows show it, in their language. The
// engine and the command-line exporter keep the lines as they are, since
// scripts compare against them.
std::string WindowStatusLine(const std::string& iLine);
// A message of the engine (the text of an exception) as a message box shows it.
std::string WindowMessage(const std::string& iMessage);
