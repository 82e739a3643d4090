#pragma once
// Translation of window texts from the "[Translations]" section of a language
// file. Each window registers the paths of its translatable texts in its
// translator's Properties ("FormOrvex.ActionRotateLeft.Caption"); Translate
// walks each path over the Qt object tree and sets the property it reaches.
//
// Path rules: the first segment names a top-level window by objectName, each
// further segment the first descendant of that name, the last segment a
// property. Names match without regard to ASCII letter case; blanks around the
// dots do not count. "Caption" is the window title of a window, the title of a
// menu and the text of anything else; "Hint" is the tool tip; any other name
// is a Qt property of that name.
//
// A path without text in the file shows the text as designed: each property's
// designed text is remembered the first time a path reaches it, so switching
// from a language to one that lacks a key never leaves the first one's text.
#include <QString>
#include <QStringList>

#include "core/text/language.h"

class QObject;

namespace formtranslation {

// Translates every registered path of lang. Throws std::runtime_error when the
// language file exists but cannot be read (nothing is changed then), or when a
// text meant for a number property is no number (the paths before it are done).
// owner: the window the translator belongs to; a path's first segment names it
// before any other top-level window of that name (two main windows may be open).
void Translate(orvex::Translator& lang, QObject* owner = nullptr);

// One path with its new text (empty: the designed text).
void TranslateEntry(orvex::Translator& lang, const QString& path, const QString& text, QObject* owner = nullptr);

// The object a path reaches (without its last segment), or nullptr.
QObject* ResolvePath(const QString& path, QString* propertyName = nullptr, QObject* owner = nullptr);

// The Qt property a path's last segment names on obj ("Caption" -> "text", ...).
QByteArray PropertyFor(QObject* obj, const QString& name);

}  // namespace formtranslation
