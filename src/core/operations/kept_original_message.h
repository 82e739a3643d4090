#pragma once
// What the program says at start about the copies recovery had to keep
// (RecoverInterruptedWrites), in the user's language.
#include <string>

#include "core/files/overwrite_journal.h"

namespace orvex {

class Translator;

// What a kept copy means to the user, in one line: where the copy is and why.
std::string KeptOriginalMessage(Translator& translator, const KeptOriginal& kept);

}  // namespace orvex
