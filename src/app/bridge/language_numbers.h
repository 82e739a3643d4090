#pragma once
// What the locale a language file serves decides besides its texts: the digit
// grouping ("1.999" in German, "1,999" in English) and the language of the
// dialogs Qt brings along.
#include <QLocale>
#include <string>

#include "core/text/language.h"

// The locale of a language file's "Locale" ("pt_BR"); English for none.
QLocale LanguageLocale(const std::string& locale);

// Lets the translator write counts the way its language does.
void UseLanguageNumbers(orvex::Translator& translator);

// Qt's own dialogs (the colour picker, the folder chooser) in the language of
// that locale, from Qt's translations where they are installed; Qt's English
// for an empty locale or one Qt has no translation for.
void UseQtTranslations(const std::string& locale);
