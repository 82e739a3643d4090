#pragma once
// The Qt side of the seam: message boxes owned by a window (or by none, on the
// command line). On the command line with a display, every text shown also
// goes to stderr, so scripts and logs see what the user saw.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/text/language.h"
#include "core/prompts.h"

// A message box's text cut to what the box can show within the screen near
// owner: a word wider than the box can grow (a long path) loses its middle,
// and the lines beyond the screen's height leave the box, counted in one line
// made from moreFormat ("and %u more", translated) where they were; a short
// last paragraph (the question of a question) stays. A text that fits comes
// back as it is.
QString FitMessageToScreen(const QString& text, const QWidget* owner, const QString& moreFormat);

class QtPrompts : public orvex::Prompts {
public:
    explicit QtPrompts(QWidget* owner = nullptr) : owner_(owner) {}

    void setEchoToStderr(bool echo) { echo_ = echo; }
    // The buttons speak the program's language ("Yes", "No", "OK", "Cancel"
    // are messages of the language file); English without a translator.
    void setTranslator(const orvex::Translator* language) { language_ = language; }
    // Runs before each dialog; the command line creates the application object there.
    void setBeforeDialog(std::function<void()> hook) { beforeDialog_ = std::move(hook); }

    orvex::CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                         const std::string& checkCaption) override;
    bool askYesNo(const std::string& caption, const std::string& text) override;
    orvex::ConfirmAnswer confirm(const std::string& caption, const std::string& text,
                                 const std::string& checkCaption) override;
    void showMessage(const std::string& caption, const std::string& text, orvex::MessageIcon icon) override;

private:
    void prepare(const std::string& text);
    QString fitted(const std::string& text) const;

    QPointer<QWidget> owner_;
    bool echo_ = false;
    std::function<void()> beforeDialog_;
    const orvex::Translator* language_ = nullptr;
    void translateButtons(class QMessageBox& box) const;
};
