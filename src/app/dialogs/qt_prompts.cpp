#include "qt_prompts.h"
#include "utf8_text.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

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

void QtPrompts::translateButtons(QMessageBox& box) const {
    // Texts hold file names: "<u>a.jpg" is a name, never markup.
    box.setTextFormat(Qt::PlainText);
    if (!language_) return;
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"}, {QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Cancel"}};
    for (const auto& [which, english] : captions) {
        QAbstractButton* b = box.button(which);
        if (!b) continue;
        try {
            b->setText(Q(language_->translateUserMessage(english)));
        } catch (const std::exception&) {
            // An unreadable language file leaves Qt's own caption.
        }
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
    QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel, owner_);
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
    QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, owner_);
    translateButtons(box);
    // Every such question changes or deletes photos: Enter must not say yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

orvex::ConfirmAnswer QtPrompts::confirm(const std::string& caption, const std::string& text,
                                        const std::string& checkCaption) {
    prepare(text);
    QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, owner_);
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
    QMessageBox box(ToQt(icon), Q(caption), Q(text), QMessageBox::Ok, owner_);
    translateButtons(box);
    box.exec();
}
