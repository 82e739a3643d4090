/*
 * Turns one copy that recovery kept into a line for the user, chosen by kept.reason. The three
 * known reasons name the photo and its copy. The unreadable case names only the copy. Each text
 * goes through the translator first, and then the names fill its %s placeholders in order.
 */
#include "core/operations/kept_original_message.h"

#include "core/text/language.h"
#include "core/text/message_format.h"

namespace orvex {

std::string KeptOriginalMessage(Translator& translator, const KeptOriginal& kept) {
    switch (kept.reason) {
        case KeptOriginal::kPhotoNotFound:
            return FormatMessage(translator.translateUserMessage(
                                     "The photo %s cannot be found; the copy of its original from an interrupted "
                                     "rotation is kept in %s until the photo is back or the copy is removed."),
                                 {kept.photo, kept.copy});
        case KeptOriginal::kPhotoChanged:
            return FormatMessage(translator.translateUserMessage(
                                     "The photo %s was changed or replaced after an interrupted rotation, so its "
                                     "original was not put back; the copy is kept in %s."),
                                 {kept.photo, kept.copy});
        case KeptOriginal::kCannotPutBack:
            return FormatMessage(translator.translateUserMessage(
                                     "The original of %s could not be put back after an interrupted rotation; the "
                                     "copy is kept in %s."),
                                 {kept.photo, kept.copy});
        case KeptOriginal::kUnreadable:
        // Any reason not named above falls through to the unreadable text, so an unexpected value
        // still yields a line that names kept.copy and no photo.
        default:
            return FormatMessage(
                translator.translateUserMessage("A copy of an original that this version cannot read is kept in %s."),
                {kept.copy});
    }
}

}  // namespace orvex
