#include "console_prompts.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace orvex {

namespace {
constexpr const char* kDeclinedNote =
    "No terminal to answer on: the question counts as No and nothing was changed. "
    "Add the switch -s to run without questions.";
}

ConsolePrompts::ConsolePrompts() : ConsolePrompts(std::cin, std::cerr, isatty(STDIN_FILENO) == 1) {}

ConsolePrompts::ConsolePrompts(std::istream& in, std::ostream& err, bool interactive)
    : in_(in), err_(err), interactive_(interactive) {}

bool ConsolePrompts::ask(const std::string& text) {
    err_ << text << "\n";
    if (!interactive_) {
        err_ << kDeclinedNote << "\n" << std::flush;
        return false;
    }
    err_ << "[y/N] " << std::flush;
    std::string answer;
    if (!std::getline(in_, answer)) {
        err_ << "\n" << std::flush;
        return false;
    }
    // Only a clear yes counts; Enter, anything else or end of input is No.
    size_t b = answer.find_first_not_of(" \t\r");
    size_t e = answer.find_last_not_of(" \t\r");
    answer = b == std::string::npos ? std::string() : answer.substr(b, e - b + 1);
    for (auto& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
}

CropWarningAnswer ConsolePrompts::cropWarning(const std::string&, const std::string& text, const std::string&) {
    return {ask(text), false};
}

bool ConsolePrompts::askYesNo(const std::string&, const std::string& text) { return ask(text); }

ConfirmAnswer ConsolePrompts::confirm(const std::string&, const std::string& text, const std::string&) {
    return {ask(text), false};
}

void ConsolePrompts::showMessage(const std::string&, const std::string& text, MessageIcon) {
    err_ << text;
    if (text.empty() || text.back() != '\n') err_ << "\n";
    err_ << std::flush;
}

}  // namespace orvex
