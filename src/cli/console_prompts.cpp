/*
 * The terminal side of Prompts: messages and questions go to an error stream, and answers are read
 * line by line from an input stream. Each kind of question is passed to ask, and none of them ever
 * reports a ticked check box. Without a terminal, ask writes the question and a note and returns
 * No without reading. Otherwise it accepts "y", "yes", or the translated yes letter or word;
 * anything else is No.
 */
#include "cli/console_prompts.h"

#include <cstdio>

#include <unistd.h>

#include <iostream>
#include <string>

namespace orvex {

void SayOnStderr(const std::string& line) { std::fprintf(stderr, "orvex: %s\n", line.c_str()); }

namespace {
constexpr const char* kDeclinedNote =
    "No terminal to answer on: the question counts as No and nothing was changed. "
    "Add the switch -s to run without questions.";
}

// Questions are asked only when stdin is a terminal.
ConsolePrompts::ConsolePrompts() : ConsolePrompts(std::cin, std::cerr, isatty(STDIN_FILENO) == 1) {}

ConsolePrompts::ConsolePrompts(std::istream& in, std::ostream& err, bool interactive)
    : in_(in), err_(err), interactive_(interactive) {}

bool ConsolePrompts::ask(const std::string& text) {
    err_ << text << "\n";
    if (!interactive_) {
        err_ << language_.translateReason(kDeclinedNote) << "\n" << std::flush;
        return false;
    }
    // The answers offered, "y/N" in English ("j/N" in German): a key of the
    // language file cannot be written in brackets.
    const std::string marker = language_.translateReason("y/N");
    err_ << "[" << marker << "] " << std::flush;
    std::string answer;
    // End of input or a failed read counts as No; the newline closes the line left open after the
    // marker.
    if (!std::getline(in_, answer)) {
        err_ << "\n" << std::flush;
        return false;
    }
    // Only a clear yes counts; Enter, anything else or end of input is No.
    size_t b = answer.find_first_not_of(" \t\r");
    size_t e = answer.find_last_not_of(" \t\r");
    // Blanks and carriage returns are trimmed at both ends and the rest is lowercased byte by
    // byte, so " Yes\r" becomes "yes".
    answer = b == std::string::npos ? std::string() : answer.substr(b, e - b + 1);
    for (auto& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (answer == "y" || answer == "yes") return true;
    // The yes of the language: the letter the marker offers ("j/N") or the word ("&Ja").
    const std::string letter = marker.substr(0, marker.find('/'));
    std::string word;
    const std::string yes = language_.translateReason("&Yes");
    // Every '&' is dropped and the rest lowercased, so "&Ja" gives "ja"; a "(&" ends the word
    // there.
    for (size_t i = 0; i < yes.size(); ++i) {
        if (yes[i] == '&') continue;
        if (yes[i] == '(' && i + 1 < yes.size() && yes[i + 1] == '&') break;  // "はい(&Y)"
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(yes[i])));
    }
    std::string lowLetter = letter;
    for (auto& c : lowLetter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty answer never matches, even when the letter or the word came out empty.
    return !answer.empty() && (answer == lowLetter || answer == word);
}

CropWarningAnswer ConsolePrompts::cropWarning(const std::string&, const std::string& text, const std::string&) {
    // A terminal has no check box, so the second field is always false.
    return {ask(text), false};
}

bool ConsolePrompts::askYesNo(const std::string&, const std::string& text) { return ask(text); }

ConfirmAnswer ConsolePrompts::confirm(const std::string&, const std::string& text, const std::string&) {
    return {ask(text), false};
}

void ConsolePrompts::showMessage(const std::string&, const std::string& text, MessageIcon) {
    err_ << text;
    // A newline is added only when the text lacks one at its end, so a text already ending in one
    // gets no blank line.
    if (text.empty() || text.back() != '\n') err_ << "\n";
    err_ << std::flush;
}

}  // namespace orvex
