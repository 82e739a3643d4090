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

#include "core/base/version.h"
#include "core/host.h"
#include "core/text/language.h"
#include "core/operations/auto_candidates.h"
#include "core/operations/batch_turn.h"
#include "core/operations/rotate_image.h"
#include "core/text/word_wrap.h"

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
int AutoRotateFolder(const std::string& folder, bool includeSubfolders, Translator& translator, bool keepTimestamp,
                     bool makeBackup, Host& host, size_t* left = nullptr);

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
    std::string productName = kProductName;  // fills "%s"; caption of the question and the message
    bool silent = false;
    bool skipBackupCopies = false;
    bool reportStopped = false;  // a stopped run says how many images were left
    // Transforms one file with a transform (a quarter turn right, a half
    // turn, a quarter turn left) in two parts (see PrepareRotation): the part that may ask something runs
    // here, on the calling thread, photo after photo in list order; the
    // PendingRotation it returns is run by a worker thread, several photos at
    // once. Everything else of the route stays on the calling thread.
    std::function<PendingRotation(const std::string& path, Transform transform)> prepareFile;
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
    std::function<void()> atEnd;  // optional (the grid is repainted)
    // Optional: told, after the turns, of the other names of each photo turned
    // (hard links, links), whose pictures elsewhere now show it the old way.
    std::function<void(const std::string& name)> photoChanged;
    std::function<std::unique_ptr<ProgressSink>()> makeProgress;  // optional: no progress shown
    // The first failure ends the run: no photo after it is started, the ones
    // already being turned finish (a turn of the window's selection).
    bool stopAtFirstError = false;
    // What the photos turned have to say besides (RotationResult): false, to
    // `console` in list order; true, after the errors in the final message
    // (the window, where nobody reads stderr). They are no failures.
    bool warningsWithErrors = false;
    // Where a silent run's note of names not turned twice and the photos'
    // warnings go (Host::console: the command line's error stream); none: not said.
    std::function<void(const std::string& text)> console;
    // Optional: how a worker turns a prepared photo; PendingRotation::run when
    // not given. Tests put a fault (running out of memory) in here.
    std::function<RotationResult(PendingRotation& work, const std::string& path)> runPrepared;
};

// The shared steps; prompts is the owner of the route's messages. Returns the
// number of files that failed; *stoppedBefore (when given) is how many photos
// Cancel left untouched.
int RunAutoRotation(const std::string& folder, bool includeSubfolders, Translator& translator, Prompts& prompts,
                    SettingsStore& settings, const AutoRotateRoute& route, size_t* stoppedBefore = nullptr);

}  // namespace orvex
