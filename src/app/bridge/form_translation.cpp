/*
 * Applies the Translations section of a language file to live Qt objects. Translate loads the
 * document once, then passes each registered path to TranslateEntry. TranslateEntry resolves the
 * path to an object with ResolvePath and maps its last segment to a Qt property with PropertyFor.
 * It saves the property's current value in a dynamic property the first time it reaches it. It
 * then writes the text, a parsed integer or a split list, chosen by the property's type. All name
 * comparisons go through SameName.
 */
#include "app/bridge/form_translation.h"
#include "app/bridge/utf8_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QWidget>
#include <stdexcept>

#include "core/text/language_file.h"
#include "core/text/text_compare.h"

namespace formtranslation {
namespace {

using utf8::Q;
using utf8::S;

// Characters of code 32 or less at both ends, as language files are trimmed.
QString TrimControls(const QString& s) {
    // Every code of 32 or less counts, so tabs, newlines and other control characters are trimmed
    // as well as spaces: "\t Caption \n" becomes "Caption".
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.mid(b, e - b);
}

// Both names are converted to UTF-8 and compared with EqualNoCase.
bool SameName(const QString& a, const QString& b) { return orvex::EqualNoCase(S(a), S(b)); }

QObject* FindDescendant(QObject* owner, const QString& name) {
    if (!owner) return nullptr;
    // findChildren searches at any depth, and the first child in its order whose name matches
    // wins.
    for (QObject* child : owner->findChildren<QObject*>())
        if (SameName(child->objectName(), name)) return child;
    return nullptr;
}

// Only top-level widgets are searched; when several share a name, the first one Qt lists is used.
QObject* FindTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (SameName(w->objectName(), name)) return w;
    return nullptr;
}

// Dynamic property holding the text a property had before any language touched it.
QByteArray DesignedKey(const QByteArray& property) { return "orvexDesigned_" + property; }

// Splits on the separator and trims each piece. Inner pieces are kept even when empty, and only a
// blank last piece is dropped. With ";" as the separator, "a ; b ;" gives ["a", "b"]. An empty
// separator makes the whole text one item.
void SetListProperty(QObject* obj, const QMetaProperty& prop, const QString& text, const QString& separator) {
    QStringList items;
    QString rest = text;
    if (!separator.isEmpty()) {
        qsizetype at;
        while ((at = rest.indexOf(separator)) >= 0) {
            items << TrimControls(rest.left(at));
            rest = rest.mid(at + separator.size());
        }
    }
    if (!TrimControls(rest).isEmpty()) items << TrimControls(rest);
    prop.write(obj, items);
}

}  // namespace

QByteArray PropertyFor(QObject* obj, const QString& name) {
    if (SameName(name, "Caption")) {
        // A QMenu is a window too, so it is excluded here to fall through to its title property.
        if (auto* w = qobject_cast<QWidget*>(obj); w && w->isWindow() && !qobject_cast<QMenu*>(w)) return "windowTitle";
        if (qobject_cast<QMenu*>(obj)) return "title";
        // Caption on any other kind of object falls through to the general lookup below.
        if (qobject_cast<QAction*>(obj) || qobject_cast<QAbstractButton*>(obj) || qobject_cast<QLabel*>(obj))
            return "text";
    }
    if (SameName(name, "Hint")) return "toolTip";
    // Names of 256 characters or more never match a property.
    if (name.size() >= 256) return {};
    const QMetaObject* meta = obj->metaObject();
    // The property's own spelling is returned, so the case used in the file does not matter to the
    // exact-name indexOfProperty call that follows.
    for (int i = 0; i < meta->propertyCount(); ++i)
        if (SameName(QString::fromLatin1(meta->property(i).name()), name)) return meta->property(i).name();
    return {};
}

QObject* ResolvePath(const QString& rawPath, QString* propertyName, QObject* owner) {
    const QString path = TrimControls(rawPath);
    // The last piece is always the property; "Caption" alone leaves parts empty and targets the
    // application object.
    QStringList parts = path.split('.');
    const QString property = TrimControls(parts.takeLast());
    if (propertyName) *propertyName = property;
    if (parts.isEmpty()) return qApp;  // a path without "." names a property of the application
    const QString first = TrimControls(parts.first());
    // The owner window takes precedence when its name matches the first segment; otherwise the
    // first top-level window of that name is used.
    QObject* current = owner && SameName(owner->objectName(), first) ? owner : FindTopLevel(first);
    // The walk stops at the first segment that finds no descendant, and nullptr is returned.
    for (qsizetype i = 1; i < parts.size() && current; ++i) current = FindDescendant(current, TrimControls(parts[i]));
    return current;
}

void TranslateEntry(orvex::Translator& lang, const QString& path, const QString& text, QObject* owner) {
    if (TrimControls(path).isEmpty()) return;
    QString propertyName;
    QObject* obj = ResolvePath(path, &propertyName, owner);
    if (!obj) return;
    const QByteArray prop = PropertyFor(obj, propertyName);
    if (prop.isEmpty()) return;
    const int index = obj->metaObject()->indexOfProperty(prop.constData());
    if (index < 0) return;
    const QMetaProperty meta = obj->metaObject()->property(index);

    // Remember the designed text the first time, before any language has changed it.
    const QByteArray designedKey = DesignedKey(prop);
    // The dynamic property is set only once, so later languages never overwrite the designed
    // value.
    if (!obj->property(designedKey.constData()).isValid()) obj->setProperty(designedKey.constData(), meta.read(obj));

    // An empty text, which also covers a key missing from the file, writes back the saved designed
    // value.
    if (text.isEmpty()) {
        meta.write(obj, obj->property(designedKey.constData()));
        return;
    }
    switch (meta.typeId()) {
        case QMetaType::QString: meta.write(obj, text); break;
        case QMetaType::Int: {
            bool ok = false;
            const int value = TrimControls(text).toInt(&ok);
            // The designed value has already been saved when this throws, and entries handled
            // before this one stay translated.
            if (!ok) throw std::runtime_error("'" + S(text) + "' is not a valid integer value");
            meta.write(obj, value);
            break;
        }
        case QMetaType::QStringList: SetListProperty(obj, meta, text, Q(lang.separator())); break;
        default: break;  // no registered text reaches another kind of property
    }
}

void Translate(orvex::Translator& lang, QObject* owner) {
    // Read once; an unreadable file throws here, before anything has changed.
    const orvex::LanguageDocument doc = orvex::LanguageDocument::load(lang.languageFile());
    for (const std::string& entry : lang.properties()) {
        const QString path = Q(entry);
        if (TrimControls(path).isEmpty()) continue;
        // A key missing from the section becomes an empty string, which TranslateEntry treats as a
        // request to restore the designed text.
        TranslateEntry(lang, path, Q(doc.value("Translations", entry).value_or(std::string())), owner);
    }
}

}  // namespace formtranslation
