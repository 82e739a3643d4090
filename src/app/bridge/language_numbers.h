#pragma once
// Numbers in the chosen language's way: the locale a language file serves
// decides the digit grouping ("1.999" in German, "1,999" in English).
#include <QLocale>
#include <string>

#include "language.h"

// The locale of a language file's "Locale" ("pt_BR"); English for none.
QLocale LanguageLocale(const std::string& locale);

// Lets the translator write counts the way its language does.
void UseLanguageNumbers(orvex::Translator& translator);
