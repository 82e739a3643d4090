#include "app/dialogs/qt_prompts.h"
#include "app/bridge/utf8_text.h"
#include "app/bridge/window_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "core/text/message_format.h"

namespace {

using utf8::Q;

QMessageBox::Icon ToQt(orvex::MessageIcon icon) {
    switch (icon) {
        case orvex::MessageIcon::Information: return QMessageBox::Information;
        case orvex::MessageIcon::Warning: return QMessageBox::Warning;
        case orvex::MessageIcon::Error: return QMessageBox::Critical;
        case orvex::MessageIcon::Question: return QMessageBox::Question;
        case orvex::MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QString FitMessageToScreen(const QString& text, const QWidget* owner, const QString& moreFormat) {
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return text;
    const QRect room = screen->availableGeometry();
    // As wide as a message box lets its text grow, and the width it wraps at.
    const int widest = std::max(200, room.width() <= 1024 ? room.width() - 80 : std::min(room.width() - 480, 1000));
    const int wraps = std::max(200, std::min(room.width() / 2, 500));
    const QFontMetrics metrics(QApplication::font("QMessageBoxLabel"));
    // The icon, the buttons, a check box and the frame take the rest.
    const int mostLines = std::max(6, (room.height() - 220) / std::max(1, metrics.lineSpacing()));

    QStringList lines = text.split(QLatin1Char('\n'));
    int shownLines = 0;
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > widest) {
            QStringList words = line.split(QLatin1Char(' '));
            for (QString& word : words)
                if (metrics.horizontalAdvance(word) > widest) word = metrics.elidedText(word, Qt::ElideMiddle, widest);
            line = words.join(QLatin1Char(' '));
        }
        shownLines += std::max(1, (metrics.horizontalAdvance(line) + wraps - 1) / wraps);
    }
    if (shownLines <= mostLines) return lines.join(QLatin1Char('\n'));

    // The last paragraph, when short, is the question: it stays.
    qsizetype tailFrom = lines.size();
    for (qsizetype i = lines.size() - 1; i > 0; --i)
        if (lines[i].trimmed().isEmpty()) {
            tailFrom = i;
            break;
        }
    if (lines.size() - tailFrom > 4) tailFrom = lines.size();
    const QStringList tail = lines.mid(tailFrom);
    int budget = mostLines - 1;
    for (const QString& line : tail) budget -= std::max(1, (metrics.horizontalAdvance(line) + wraps - 1) / wraps);
    QStringList head;
    qsizetype i = 0;
    for (; i < tailFrom; ++i) {
        const int cost = std::max(1, (metrics.horizontalAdvance(lines[i]) + wraps - 1) / wraps);
        if (budget - cost < 0) break;
        budget -= cost;
        head << lines[i];
    }
    // What is left out is counted in lines, not in the trailing empty one.
    qsizetype left = 0;
    for (qsizetype k = i; k < tailFrom; ++k) left += lines[k].trimmed().isEmpty() ? 0 : 1;
    if (left > 0)
        head << QString::fromStdString(orvex::FormatMessage(moreFormat.toStdString(), {static_cast<int64_t>(left)}));
    if (!tail.isEmpty()) head << tail;
    return head.join(QLatin1Char('\n'));
}

QString QtPrompts::fitted(const std::string& text) const {
    return FitMessageToScreen(Q(text), owner_, windowtext::Translate(language_, "and %u more"));
}

void QtPrompts::translateButtons(QMessageBox& box) const {
    // Texts hold file names: "<u>a.jpg" is a name, never markup.
    box.setTextFormat(Qt::PlainText);
    if (!language_) return;
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"}, {QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Cancel"}};
    for (const auto& [which, english] : captions) {
        QAbstractButton* b = box.button(which);
        if (!b) continue;
        // An unreadable language file leaves Qt's own caption.
        if (const auto text = windowtext::Translation(language_, english)) b->setText(*text);
    }
}

void QtPrompts::prepare(const std::string& text) {
    // Written before the dialog opens: the text reaches the log even if the
    // display turns out to be unusable.
    if (echo_) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (beforeDialog_) beforeDialog_();
}

orvex::CropWarningAnswer QtPrompts::cropWarning(const std::string& caption, const std::string& text,
                                                const std::string& checkCaption) {
    prepare(text);
    QMessageBox box(QMessageBox::Warning, Q(caption), fitted(text), QMessageBox::Ok | QMessageBox::Cancel, owner_);
    translateButtons(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    auto* check = new QCheckBox(Q(checkCaption), &box);
    box.setCheckBox(check);
    const int result = box.exec();
    return {result == QMessageBox::Ok, check->isChecked()};
}

bool QtPrompts::askYesNo(const std::string& caption, const std::string& text) {
    prepare(text);
    QMessageBox box(QMessageBox::Warning, Q(caption), fitted(text), QMessageBox::Yes | QMessageBox::No, owner_);
    translateButtons(box);
    // Every such question changes or deletes photos: Enter must not say yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

orvex::ConfirmAnswer QtPrompts::confirm(const std::string& caption, const std::string& text,
                                        const std::string& checkCaption) {
    prepare(text);
    QMessageBox box(QMessageBox::Question, Q(caption), fitted(text), QMessageBox::Yes | QMessageBox::No, owner_);
    translateButtons(box);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    auto* check = new QCheckBox(Q(checkCaption), &box);
    box.setCheckBox(check);
    const bool yes = box.exec() == QMessageBox::Yes;
    // Like the system's don't-show-again box: the choice is kept only with Yes,
    // so a ticked box never turns a "No" into a silent "Yes" next time.
    return {yes, yes && check->isChecked()};
}

void QtPrompts::showMessage(const std::string& caption, const std::string& text, orvex::MessageIcon icon) {
    prepare(text);
    QMessageBox box(ToQt(icon), Q(caption), fitted(text), QMessageBox::Ok, owner_);
    translateButtons(box);
    box.exec();
}
