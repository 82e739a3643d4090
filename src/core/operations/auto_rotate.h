#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host.h"
#include "core/text/language.h"
#include "core/operations/rotate_image.h"

namespace orvex {

// Automatic rotation from the command line: turns every photo of Folder (and
// its subfolders) stored turned (Orientation 3, 6, 8) upright with Orientation 1.
// Backup copies (*_BACKUP.jpg) are left out, as on the main window: a backup
// turned would get a backup of its own. A silent host (host.silent) suppresses
// the question and the "nothing found" message. A run stopped before its end
// says how many images were left. A photo found too deep to be opened by its
// path is reported as not turned.
// Returns the number of files that failed (their messages were shown together);
// *left (when given) is how many photos a stop left untouched.
int AutoRotateFolder(const std::string& folder, bool includeSubfolders, Translator& translator,
                     bool keepTimestamp, bool makeBackup, Host& host, size_t* left = nullptr);

// What differs between the two ways automatic rotation is started (the command
// line and the main window's "Automatic" button). Both run the same steps:
//   1. list the folder's JPEG files (FindJpegFiles);
//   2. keep, walking the list from its end, the files whose Orientation is 3, 6
//      or 8 (and, with skipBackupCopies, whose name without extension does not
//      end in "_BACKUP", any letter case);
//   3. nothing left: unless silent, an information message captioned
//      productName, word-wrapped at 50 characters; the end;
//   4. unless silent or the user chose not to be asked again, a Yes/No question
//      with a don't-show-again box (ticking it stores the choice); No ends the run;
//   5. a progress window (makeProgress), then for each file in list order: a
//      vanished file is skipped; the screen catches up and Cancel ends the loop;
//      the Orientation is read again and 3, 6, 8 go to prepareFile; afterFile runs for every file that got that far and the
//      bar steps by one, both in list order, also when several photos are
//      turned at once. Cancel lets the photos already started finish. Every
//      error of one file is collected and the loop goes on (that file gets no
//      step); only running out of memory ends the run;
//   6. atEnd runs on every path out of the loop, before the progress window goes;
//   7. the collected errors, one per line, in one error message without caption.
// A declined crop warning or read-only question is no error: prepareFile
// returns an empty PendingRotation.
struct AutoRotateRoute {
    std::string productName = "Orvex";  // fills "%s"; caption of the question and the message
    bool silent = false;
    bool skipBackupCopies = false;
    bool reportStopped = false;  // a stopped run says how many images were left
    // Transforms one file with a transform code (1 right, 2 half turn, 3 left)
    // in two parts (see PrepareRotation): the part that may ask something runs
    // here, on the calling thread, photo after photo in list order; the
    // PendingRotation it returns is run by a worker thread, several photos at
    // once. Everything else of the route stays on the calling thread.
    std::function<PendingRotation(const std::string& path, uint16_t code)> prepareFile;
    // Photos turned at once (1: one after the other); 0: two per core of the
    // machine. Fewer run when their memory would not fit.
    unsigned workers = 0;
    // Bytes the photos turned at once may need together (PendingRotation::
    // memoryNeeded); 0: half of the memory the system has available at the
    // start. A photo that needs more than this is turned alone.
    uint64_t memoryBudget = 0;
    // Optional: puts the listed photos in the order the user sees them (the
    // window's grid), so the questions come in that order; else as listed.
    std::function<void(std::vector<std::string>& files)> orderFiles;
    std::function<void(const std::string& path)> afterFile;  // optional (the thumbnail is remade)
    std::function<void()> atEnd;                               // optional (the grid is repainted)
    // Optional: told, after the turns, of the other names of each photo turned
    // (hard links, links), whose pictures elsewhere now show it the old way.
    std::function<void(const std::string& name)> photoChanged;
    std::function<std::unique_ptr<ProgressSink>()> makeProgress;  // optional: no progress shown
    // The first failure ends the run: no photo after it is started, the ones
    // already being turned finish (a turn of the window's selection).
    bool stopAtFirstError = false;
    // What the photos turned have to say besides (RotationResult): false, on
    // stderr in list order (the console); true, after the errors in the final
    // message (the window, where nobody reads stderr). They are no failures.
    bool warningsWithErrors = false;
    // Optional: how a worker turns a prepared photo; PendingRotation::run when
    // not given. Tests put a fault (running out of memory) in here.
    std::function<RotationResult(PendingRotation& work, const std::string& path)> runPrepared;
};

// The end of a turn of several photos, in list order.
struct TurnSummary {
    std::vector<std::string> errors;    // one per photo that failed
    std::vector<std::string> warnings;  // of photos that were turned
    size_t left = 0;                    // photos Cancel or the first failure left untouched
};

// A command over photos the user chose (the window's turn of a selection):
// step 5 and 6 of automatic rotation with one transform code for every photo,
// on workers through route.prepareFile (which must be given and also answers
// for a photo that has vanished), in the order given. Nothing is shown at the
// end: the caller shows the summary. Running out of memory is thrown.
TurnSummary TurnPhotos(const std::vector<std::string>& files, uint16_t code, Translator& translator,
                       const AutoRotateRoute& route);

// The shared steps; prompts is the owner of the route's messages. Returns the
// number of files that failed; *stoppedBefore (when given) is how many photos
// Cancel left untouched.
int RunAutoRotation(const std::string& folder, bool includeSubfolders, Translator& translator,
                    Prompts& prompts, SettingsStore& settings, const AutoRotateRoute& route,
                    size_t* stoppedBefore = nullptr);

// Several names of one photo (hard links, a link and its target) among files
// would turn it once per name, and two workers would write one file at once:
// the first name of each photo stays in files, in its place, and the other
// names leave the list and come back as (other name, first name), in list
// order. A name that cannot be looked at stays. firstNames (when given) gets
// the file of every name kept.
using SameNames = std::vector<std::pair<std::string, std::string>>;
SameNames KeepOneNamePerPhoto(std::vector<std::string>& files,
                              std::map<std::pair<dev_t, ino_t>, std::string>* firstNames = nullptr);

// What to tell of the names not turned a second time: one line per photo (its
// other names counted when there are several), each ending in "\n"; at most
// `most` photos, then "and N more".
std::string SameNamesNote(const SameNames& sameAs, Translator& translator, size_t most = SIZE_MAX);
// The photos a box lists before "and N more": a box stays within the screen.
constexpr size_t kPhotosListed = 5;

// The transform code that turns a photo of this Orientation upright: 2 for 3,
// 1 for 6, 3 for 8; 0 (leave it alone) for every other value, mirrored ones included.
uint16_t AutoRotateTransformCode(uint16_t orientation);

// Word wrap of a message at `width` characters (counted as UTF-8 characters).
// Blank, hyphen and tab are break characters: once `width` characters of a line
// have been scanned, the line is cut after the last break character seen in it
// (it stays at the line's end), or else after the next one that comes. Blanks
// right after a cut stay at the end of the cut line, so a line never starts with
// one. Text between a pair of single or double quotes on one line is never cut;
// a quote without its pair is an ordinary character. A line break already in
// the text ("\n" or "\r\n") ends a line as it is; no break is added at the end.
std::string WrapText(std::string_view text, size_t width = 50);

}  // namespace orvex
