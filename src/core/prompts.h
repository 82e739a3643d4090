#pragma once
// The seam between the file operations and the screen. The core never shows
// anything itself: every message, question and progress display goes through
// these interfaces. Implementations: Qt dialogs (src/app), the console
// (src/cli) and a scripted one for tests (tests/support).
#include <memory>
#include <string>

namespace orvex {

enum class MessageIcon { None, Information, Warning, Error, Question };

struct CropWarningAnswer {
    bool ok = false;  // closed with OK; anything else counts as Cancel
    bool dontAskAgain = false;  // the "Don't ask again" box was ticked
};

struct ConfirmAnswer {
    bool yes = false;
    bool dontShowAgain = false;  // the don't-show-again box was ticked
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // Warning with OK (default) and Cancel, and a check box captioned checkCaption.
    virtual CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                          const std::string& checkCaption) = 0;

    // Warning with Yes and No, No the default (the questions put this way
    // change or delete photos); true for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;

    // A question (Yes/No, Yes the default) with a don't-show-again check box.
    virtual ConfirmAnswer confirm(const std::string& caption, const std::string& text,
                                  const std::string& checkCaption) = 0;

    // A message with one OK button. An empty caption means the system's default caption.
    virtual void showMessage(const std::string& caption, const std::string& text, MessageIcon icon) = 0;
};

// Progress of a long loop with a Cancel button.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setLabelText(const std::string& text) = 0;
    virtual void setButtonCaption(const std::string& caption) = 0;
    virtual void setProgressBounds(int from, int to) = 0;
    virtual void setProgressBy(int by) = 0;
    // Lets the screen catch up (repaint, clicks on Cancel).
    virtual void update() = 0;
    virtual bool wantCancel() const = 0;
};

}  // namespace orvex
