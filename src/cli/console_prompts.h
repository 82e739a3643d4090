#pragma once
// Messages and questions on the terminal, for the command line without a
// display. Messages go to stderr. A question is asked on the terminal when
// stdin is one (the answer defaults to No); otherwise it counts as declined,
// nothing is changed, and stderr says how to run without questions.
#include <iosfwd>
#include <string>

#include "core/text/language.h"
#include "core/prompts.h"

namespace orvex {

// A line the core hands back instead of printing it (the thumbnail store's
// trouble), on stderr as "orvex: <line>": how the window and the command line
// both say it, since nothing better than the terminal is there to read it.
void SayOnStderr(const std::string& line);

class ConsolePrompts : public Prompts {
public:
    // stdin/stderr; questions are asked when stdin is a terminal.
    ConsolePrompts();
    // For tests: explicit streams and whether answers can be read from in.
    ConsolePrompts(std::istream& in, std::ostream& err, bool interactive);

    CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                  const std::string& checkCaption) override;
    bool askYesNo(const std::string& caption, const std::string& text) override;
    ConfirmAnswer confirm(const std::string& caption, const std::string& text,
                          const std::string& checkCaption) override;
    void showMessage(const std::string& caption, const std::string& text, MessageIcon icon) override;

    // The language of its own words (the note on a declined question, the
    // answer marker and the yes it understands besides "y" and "yes").
    void setLanguageFile(const std::string& path) { language_.setLanguageFile(path); }

private:
    bool ask(const std::string& text);

    std::istream& in_;
    std::ostream& err_;
    bool interactive_;
    Translator language_;
};

}  // namespace orvex
