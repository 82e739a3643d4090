#include "app/bridge/language_numbers.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

QLocale LanguageLocale(const std::string& locale) {
    if (locale.empty()) return QLocale(QLocale::English, QLocale::UnitedStates);
    const QLocale found(QString::fromStdString(locale));
    // A name Qt does not know gives the C locale, which writes no grouping at all.
    return found.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : found;
}

void UseLanguageNumbers(orvex::Translator& translator) {
    translator.setNumberFormat([](int64_t n, const std::string& locale) {
        // Groups of three with the locale's separator. Qt's own grouping puts
        // the separator wrongly for languages that leave four-digit numbers
        // whole (Spanish 1234567 as "1234.567").
        const QLocale l = LanguageLocale(locale);
        const QString digits = QString::number(n < 0 ? -(n + 1) + uint64_t(1) : uint64_t(n));
        QString out;
        for (qsizetype i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += l.groupSeparator();
            out += digits[i];
        }
        return ((n < 0 ? l.negativeSign() : QString()) + out).toStdString();
    });
}

void UseQtTranslations(const std::string& locale) {
    static QTranslator* installed = nullptr;  // the application's, while it lasts
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (locale.empty() || !QCoreApplication::instance()) return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(LanguageLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installed = translator.release();
        QCoreApplication::installTranslator(installed);
    }
}
