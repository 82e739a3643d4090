#include "core/operations/auto_rotate.h"

#include <limits.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "core/errors.h"
#include "core/jpeg/exif_reader.h"
#include "core/files/folder_scan.h"
#include "core/files/long_path.h"
#include "core/text/message_format.h"
#include "core/operations/rotate_image.h"
#include "core/settings/settings_store.h"
#include "core/files/temporary_file.h"
#include "core/text/text_compare.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// A loop without a progress display still asks "cancel?" before each file.
class NoProgress : public ProgressSink {
public:
    void setLabelText(const std::string&) override {}
    void setButtonCaption(const std::string&) override {}
    void setProgressBounds(int, int) override {}
    void setProgressBy(int) override {}
    void update() override {}
    bool wantCancel() const override { return false; }
};

// Runs on every way out of a scope, exceptions included.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
private:
    F f_;
};

bool EndsWithBackupMark(const std::string& path) {
    // The name without folder and extension, as the backup copies are named.
    std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return EndsWithNoCase(name, "_BACKUP");
}

// A photo another run (a second automatic run at the same time) turned while
// this one was about to: upright now, it is done, and no error.
bool TurnedMeanwhile(const std::string& path) {
    return AutoRotateTransformCode(ReadFileOrientation(path)) == 0;
}

// At any depth: a photo deeper than the longest path is reached folder by folder.
bool FileStillThere(const std::string& path) {
    struct stat st {};
    return StatAnyPath(path, st) == 0;
}

// Memory the photos turned at once may take together: half of what the system
// can give without swapping when the run starts.
uint64_t MemoryForWorkers() {
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(f);
        if (found) return kib * 1024 / 2;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return uint64_t(pages) * uint64_t(size) / 2;
    return uint64_t(1) << 30;
}

// Threads that turn the photos handed to them. A photo is handed out only when
// a thread is free, so every photo handed out starts at once. Closing waits
// for the photos being turned.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) : most_(std::max(1u, threads)) {}
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && threads_.size() < most_) threads_.emplace_back([this] { work(); });
        wake_.notify_one();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();  // catches everything itself
            lock.lock();
        }
    }

    const unsigned most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool closing_ = false;
};

// One photo of a run on workers, from the moment it was handed out (or found
// to need no worker) until its step is shown.
struct Turn {
    std::string path;
    PendingRotation work;
    uint64_t memory = 0;
    // Set by the worker before it marks the photo done (under the run's lock).
    bool done = false;
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::exception_ptr fatal;
};

// The loop of photos with the silent part of each turned by workers. This
// thread asks every question, in list order, shows the steps and the errors in
// list order, runs afterFile and watches for Cancel; it never waits without
// letting the screen catch up. With oneCode (a command over photos the user
// chose), every photo gets that transform and a vanished one is left to
// route.prepareFile. Without it (automatic rotation), a vanished photo is
// passed over, each photo's transform is worked out from its Orientation read
// again now, and a photo prepared under another Orientation is left alone:
// another run turned it in between, and the tag the turn then checks is the
// one read while preparing.
class WorkerTurns {
public:
    WorkerTurns(const AutoRotateRoute& route, Translator& translator, ProgressSink& progress,
                std::optional<uint16_t> oneCode, std::vector<std::string>& errors,
                std::vector<std::string>& warnings, size_t photos)
        : route_(route),
          progress_(progress),
          oneCode_(oneCode),
          errors_(errors),
          warnings_(warnings),
          unable_(translator.translateUserMessage("Unable to rotate the image")),
          threads_(std::min<size_t>(route.workers ? route.workers : AutomaticWorkers(), photos)),
          budget_(route.memoryBudget ? route.memoryBudget : MemoryForWorkers()),
          pool_(static_cast<unsigned>(threads_)) {}
    WorkerTurns(const WorkerTurns&) = delete;
    WorkerTurns& operator=(const WorkerTurns&) = delete;

    // Turns the photos; returns how many were left by Cancel (or by the first
    // failure, with route.stopAtFirstError).
    size_t run(const std::vector<std::string>& candidates);

private:
    // Two photos per core: each one waits for its write to reach the disk at
    // its end, and the other keeps the core busy meanwhile. The memory budget
    // holds back photos too big to be turned side by side.
    static size_t AutomaticWorkers() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

    std::string describe(const std::string& path, const std::exception& e) const {
        return unable_ + ": " + fs::path(path).filename().string() + " (" + e.what() + ")";
    }
    void showDone();
    template <class Ready>
    void waitUntil(Ready ready);
    void start(const std::shared_ptr<Turn>& turn);

    const AutoRotateRoute& route_;
    ProgressSink& progress_;
    const std::optional<uint16_t> oneCode_;
    std::vector<std::string>& errors_;
    std::vector<std::string>& warnings_;
    const std::string unable_;
    const size_t threads_;  // before pool_, which is made with this many threads
    const uint64_t budget_;

    // The order of what follows matters. The workers' jobs lock mutex_, count
    // down busy_ and memoryBusy_, set outOfMemory_ and notify finished_; the
    // pool, declared last, is destroyed first and waits for every job, so all
    // of these outlive the last job, also when this thread leaves by an
    // exception (out of memory) with photos still being turned.
    std::mutex mutex_;
    std::condition_variable finished_;
    size_t busy_ = 0;            // photos on a worker now
    bool outOfMemory_ = false;   // a worker ran out: no photo is started any more
    uint64_t memoryBusy_ = 0;    // what they need together
    std::deque<std::shared_ptr<Turn>> shown_;  // photos whose step is still to come, in list order
    WorkerPool pool_;
};

// The steps of the photos done, in list order, up to the first still running.
void WorkerTurns::showDone() {
    while (!shown_.empty()) {
        const std::shared_ptr<Turn> t = shown_.front();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!t->done) return;
        }
        shown_.pop_front();
        if (t->fatal) std::rethrow_exception(t->fatal);
        for (std::string& w : t->warnings) warnings_.push_back(std::move(w));
        if (t->ok && route_.afterFile) {
            try {
                route_.afterFile(t->path);
            } catch (const OrvexError& e) {
                t->ok = false;
                t->error = e.what();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                t->ok = false;
                t->error = describe(t->path, e);
            }
        }
        if (t->ok) progress_.setProgressBy(1);
        else errors_.push_back(std::move(t->error));
    }
}

// Waits, with the screen kept alive, until ready() holds (checked under the lock).
template <class Ready>
void WorkerTurns::waitUntil(Ready ready) {
    for (;;) {
        showDone();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The steps of the photos that are done are shown before going on,
            // so one worker keeps the bar exactly where the turning is.
            if (ready()) {
                lock.unlock();
                showDone();
                return;
            }
            finished_.wait_for(lock, std::chrono::milliseconds(30));
            if (ready()) {
                lock.unlock();
                showDone();
                return;
            }
        }
        progress_.update();
    }
}

void WorkerTurns::start(const std::shared_ptr<Turn>& turn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++busy_;
        memoryBusy_ += turn->memory;
    }
    pool_.start([this, turn] {
        bool ok = false;
        std::string error;
        RotationResult result;
        std::exception_ptr fatal;
        try {
            result = route_.runPrepared ? route_.runPrepared(turn->work, turn->path) : turn->work.run();
            ok = true;
        } catch (const PhotoChangedError& e) {
            // Upright meanwhile is done for a run that sets photos upright; a
            // turn the user chose was not made.
            ok = !oneCode_ && TurnedMeanwhile(turn->path);
            if (!ok) error = e.what();
        } catch (const OrvexError& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            fatal = std::current_exception();
        } catch (const std::exception& e) {
            error = describe(turn->path, e);
        } catch (...) {
            fatal = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        turn->ok = ok;
        turn->error = std::move(error);
        turn->warnings = std::move(result.warnings);
        turn->fatal = fatal;
        if (fatal) outOfMemory_ = true;
        turn->done = true;
        --busy_;
        memoryBusy_ -= turn->memory;
        finished_.notify_all();
    });
}

size_t WorkerTurns::run(const std::vector<std::string>& candidates) {
    size_t left = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& path = candidates[i];
        if (!oneCode_ && !FileStillThere(path)) continue;
        // A free worker, and not too many photos done ahead of the bar: what
        // the user sees when pressing Cancel stays close to what is done.
        waitUntil([&] { return (busy_ < threads_ && shown_.size() < 2 * threads_) || outOfMemory_; });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (outOfMemory_) break;
        }
        progress_.update();
        if (progress_.wantCancel() || (route_.stopAtFirstError && !errors_.empty())) {
            left = candidates.size() - i;
            break;
        }
        auto turn = std::make_shared<Turn>();
        turn->path = path;
        try {
            // Read again: the photo may have been changed since the list was made.
            const uint16_t code = oneCode_ ? *oneCode_ : AutoRotateTransformCode(ReadFileOrientation(path));
            if (code != 0) turn->work = route_.prepareFile(path, code);
            if (!oneCode_) turn->work.requireOrientationBefore();  // chosen by the tag: only while it holds
            if (turn->work && !oneCode_ && AutoRotateTransformCode(turn->work.orientationBefore()) != code)
                turn->warnings = turn->work.abandon();  // upright meanwhile: nothing to do
        } catch (const OrvexError& e) {
            turn->error = e.what();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            turn->error = describe(path, e);
        }
        shown_.push_back(turn);
        if (!turn->work) {
            // Nothing for a worker: declined, already upright, or failed.
            std::lock_guard<std::mutex> lock(mutex_);
            turn->ok = turn->error.empty();
            turn->done = true;
            continue;
        }
        turn->memory = turn->work.memoryNeeded();
        // A photo too big to share the memory with the others waits for them;
        // alone it always goes.
        waitUntil([&] { return busy_ == 0 || memoryBusy_ + turn->memory <= budget_; });
        start(turn);
    }
    // Cancel or not, the photos started are finished and shown.
    waitUntil([&] { return busy_ == 0; });
    showDone();
    return left;
}

}  // namespace

uint16_t AutoRotateTransformCode(uint16_t orientation) {
    switch (orientation) {
        case 3: return 2;  // half turn
        case 6: return 1;  // a quarter turn clockwise
        case 8: return 3;  // a quarter turn counter-clockwise
        default: return 0;
    }
}

namespace {

// The photos of a folder that automatic rotation turns, each once.
struct AutoCandidates {
    std::vector<std::string> photos;  // under the first name met, in the route's order
    // Every name of the walk that may be another name of a photo -- a link, or
    // a file with more than one name -- by the file it names: a photo turned
    // takes the cached desktop thumbnails of all of them along, whether or not
    // the name itself is turned (a link without a photo's name, a backup-named one).
    std::multimap<std::pair<dev_t, ino_t>, std::string> otherNames;
    std::map<std::pair<dev_t, ino_t>, std::string> firstNames;     // of the photos to turn
    SameNames sameAs;                                              // (other name, first name)
};

AutoCandidates FindAutoCandidates(const std::string& folder, bool includeSubfolders, const AutoRotateRoute& route) {
    AutoCandidates found;
    std::vector<std::string>& candidates = found.photos;
    std::vector<std::string> otherLinks;
    FindJpegFiles(folder, candidates, includeSubfolders, nullptr, &otherLinks);
    if (route.orderFiles) route.orderFiles(candidates);

    for (const std::vector<std::string>* names : {&candidates, &otherLinks}) {
        for (const std::string& path : *names) {
            struct stat st {};
            if (StatAnyPath(path, st, false) != 0) continue;
            if (S_ISLNK(st.st_mode) ? StatAnyPath(path, st) != 0 : st.st_nlink < 2) continue;
            found.otherNames.emplace(std::make_pair(st.st_dev, st.st_ino), path);
        }
    }

    // From the end, so removing an entry never moves one still to be looked at.
    for (size_t i = candidates.size(); i-- > 0;) {
        const bool keep = !(route.skipBackupCopies && EndsWithBackupMark(candidates[i])) &&
                          AutoRotateTransformCode(ReadFileOrientation(candidates[i])) != 0;
        if (!keep) candidates.erase(candidates.begin() + static_cast<long>(i));
    }

    // Two names of one photo (hard links, a link and its target) are one photo:
    // turned once, under its first name; its other names are said, and their
    // cached desktop thumbnails forgotten with its own.
    found.sameAs = KeepOneNamePerPhoto(candidates, &found.firstNames);
    return found;
}

}  // namespace

SameNames KeepOneNamePerPhoto(std::vector<std::string>& files, std::map<std::pair<dev_t, ino_t>, std::string>* firstNames) {
    SameNames sameAs;
    std::map<std::pair<dev_t, ino_t>, std::string> own;
    std::map<std::pair<dev_t, ino_t>, std::string>& first = firstNames ? *firstNames : own;
    std::vector<std::string> unique;
    unique.reserve(files.size());
    for (std::string& path : files) {
        struct stat st {};
        if (StatAnyPath(path, st) == 0) {
            const auto [at, fresh] = first.emplace(std::make_pair(st.st_dev, st.st_ino), path);
            if (!fresh) {
                sameAs.emplace_back(std::move(path), at->second);
                continue;
            }
        }
        unique.push_back(std::move(path));
    }
    files.swap(unique);
    return sameAs;
}

std::string SameNamesNote(const SameNames& sameAs, Translator& translator, size_t most) {
    // The other names of each photo, photos in the order their first other name came.
    std::vector<std::pair<std::string, std::vector<std::string>>> photos;
    std::map<std::string, size_t> place;
    for (const auto& [other, first] : sameAs) {
        const auto [at, fresh] = place.emplace(first, photos.size());
        if (fresh) photos.emplace_back(first, std::vector<std::string>{});
        photos[at->second].second.push_back(other);
    }
    std::string text;
    size_t told = 0;
    for (const auto& [first, others] : photos) {
        if (told == most) break;
        ++told;
        text += others.size() == 1
                    ? FormatMessage(translator.translateUserMessage(
                                        "%s is the same photo as %s and was not turned a second time."),
                                    {others.front(), first})
                    : FormatMessage(translator.translateUserMessage("%s and %u other name(s) are the same photo as %s "
                                                                    "and were not turned a second time."),
                                    {others.front(), static_cast<int64_t>(others.size() - 1), first});
        text += "\n";
    }
    if (told < photos.size())
        text += FormatMessage(translator.translateUserMessage("and %u more"), {static_cast<int64_t>(photos.size() - told)}) +
                "\n";
    return text;
}

namespace {

// Asks whether to turn the photos found, unless the run is silent or the
// user said not to ask again; false when the user declines.
bool ConfirmAutoRotation(size_t count, Translator& translator, Prompts& prompts, SettingsStore& settings,
                         const AutoRotateRoute& route) {
    if (route.silent || settings.autoRotateConfirmationSuppressed()) return true;
    const std::string text = FormatMessage(
        translator.translateUserMessage(
            "%s has detected %u images that can be automatically transformed to normal orientation.") +
            "\n\n" + translator.translateUserMessage("Would you like to transform them now?"),
        {route.productName, translator.number(static_cast<int64_t>(count))});
    try {
        const ConfirmAnswer answer = prompts.confirm(
            route.productName, text, translator.translateUserMessage("Don't show this message again"));
        // Not asking again means going ahead without asking, so only a Yes is
        // remembered: a ticked No must not turn into a silent Yes next time.
        if (answer.yes && answer.dontShowAgain) settings.setAutoRotateConfirmationSuppressed(true);
        return answer.yes;
    } catch (const std::exception&) {
        // A question that cannot be asked counts as its default answer, Yes:
        // the user started the run, and every change is lossless.
        return true;
    }
}

// After the turns: the other names of the photos turned reported changed, and the
// user told of names not turned twice, of a stop before the end, and of the
// errors and warnings of the run.
void ReportAutoRotation(const AutoCandidates& found, size_t left, const std::vector<std::string>& errors,
                        const std::vector<std::string>& warnings, Translator& translator, Prompts& prompts,
                        const AutoRotateRoute& route) {
    for (const auto& [id, name] : found.otherNames) {
        const auto photo = found.firstNames.find(id);
        if (photo != found.firstNames.end() && photo->second != name && route.photoChanged) route.photoChanged(name);
    }
    if (!found.sameAs.empty()) {
        if (route.photoChanged)
            for (const auto& [other, first] : found.sameAs) route.photoChanged(other);
        // Not an error: said on the terminal of a silent run, a line a photo;
        // shown otherwise, the list cut so the box fits the screen.
        if (route.silent) std::cerr << SameNamesNote(found.sameAs, translator);
        else prompts.showMessage(route.productName, SameNamesNote(found.sameAs, translator, kPhotosListed),
                                 MessageIcon::Information);
    }
    if (left > 0 && route.reportStopped)
        prompts.showMessage(route.productName,
                            FormatMessage(translator.translateUserMessage(
                                              "Stopped before the end: %u images were not transformed."),
                                          {translator.number(static_cast<int64_t>(left))}),
                            MessageIcon::Warning);

    if (!route.warningsWithErrors)
        for (const std::string& w : warnings) std::cerr << w << std::endl;
    if (!errors.empty() || (route.warningsWithErrors && !warnings.empty())) {
        std::string text;
        for (const std::string& e : errors) text += e + "\n";
        if (route.warningsWithErrors)
            for (const std::string& w : warnings) text += w + "\n";
        prompts.showMessage("", text, errors.empty() ? MessageIcon::Warning : MessageIcon::Error);
    }
}

// Turns photos on the workers under a progress window; the photos not
// started when the run stopped are counted in the result.
size_t TurnUnderProgress(const std::vector<std::string>& files, std::optional<uint16_t> code, Translator& translator,
                         const AutoRotateRoute& route, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings) {
    std::unique_ptr<ProgressSink> progress = route.makeProgress ? route.makeProgress() : nullptr;
    if (!progress) progress = std::make_unique<NoProgress>();
    // Declared after the progress window, so the grid repaints before it goes.
    ScopeExit repaint([&route] {
        if (route.atEnd) route.atEnd();
    });
    progress->setLabelText(translator.translateUserMessage("Transformation is in progress..."));
    // The button speaks the user's language too, as it does while a folder loads.
    progress->setButtonCaption(translator.translateUserMessage("Cancel"));
    progress->setProgressBounds(0, static_cast<int>(std::min<size_t>(files.size(), INT32_MAX)));
    return WorkerTurns(route, translator, *progress, code, errors, warnings, files.size()).run(files);
}

}  // namespace

int RunAutoRotation(const std::string& folder, bool includeSubfolders, Translator& translator,
                    Prompts& prompts, SettingsStore& settings, const AutoRotateRoute& route,
                    size_t* stoppedBefore) {
    if (stoppedBefore) *stoppedBefore = 0;
    const AutoCandidates found = FindAutoCandidates(folder, includeSubfolders, route);
    if (found.photos.empty()) {
        if (!route.silent) {
            const std::string text = FormatMessage(
                translator.translateUserMessage(
                    "%s has not detected any images that can be transformed automatically."),
                {route.productName});
            prompts.showMessage(route.productName, WrapText(text), MessageIcon::Information);
        }
        return 0;
    }
    if (!ConfirmAutoRotation(found.photos.size(), translator, prompts, settings, route)) return 0;

    std::vector<std::string> errors, warnings;
    const size_t left = TurnUnderProgress(found.photos, std::nullopt, translator, route, errors, warnings);
    if (stoppedBefore) *stoppedBefore = left;
    ReportAutoRotation(found, left, errors, warnings, translator, prompts, route);
    return static_cast<int>(errors.size());
}

TurnSummary TurnPhotos(const std::vector<std::string>& files, uint16_t code, Translator& translator,
                       const AutoRotateRoute& route) {
    TurnSummary summary;
    if (files.empty() || !route.prepareFile) return summary;
    summary.left = TurnUnderProgress(files, code, translator, route, summary.errors, summary.warnings);
    return summary;
}

int AutoRotateFolder(const std::string& folder, bool includeSubfolders, Translator& translator,
                     bool keepTimestamp, bool makeBackup, Host& host, size_t* left) {
    DeferFolderSyncs();
    ScopeExit syncFolders([] { SyncDeferredFolders(); });
    AutoRotateRoute route;
    route.productName = "Orvex";
    route.silent = host.silent;
    route.skipBackupCopies = true;
    route.reportStopped = true;
    // The questions of each photo are asked here, in order; the turning
    // itself is shared out among the cores.
    route.prepareFile = [&](const std::string& path, uint16_t code) {
        return PrepareRotation(translator, path, code, keepTimestamp, makeBackup, host);
    };
    route.makeProgress = host.makeProgress;
    if (host.photoChanged) route.photoChanged = [&host](const std::string& name) { host.photoChanged(name); };
    return RunAutoRotation(folder, includeSubfolders, translator, host.prompts, host.settings, route, left);
}

std::string WrapText(std::string_view text, size_t width) {
    if (width == 0) return std::string(text);
    auto isBreak = [](char c) { return c == ' ' || c == '-' || c == '\t'; };
    auto isQuote = [](char c) { return c == '\'' || c == '"'; };
    // A UTF-8 continuation byte is part of the character before it.
    auto startsCharacter = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    const size_t n = text.size();
    constexpr size_t npos = std::string_view::npos;

    std::string out;
    out.reserve(n + n / width + 2);
    size_t lineStart = 0;

    // Ends the current line after position `last` (inclusive), keeps the blanks
    // that follow on it, and starts a new line unless the text ends there or a
    // line break of its own follows.
    auto cutAfter = [&](size_t last) -> size_t {
        size_t next = last + 1;
        while (next < n && text[next] == ' ') ++next;
        out.append(text.substr(lineStart, next - lineStart));
        const bool ownBreak = next < n && (text[next] == '\n' || (text[next] == '\r' && next + 1 < n && text[next + 1] == '\n'));
        if (next < n && !ownBreak) out += '\n';
        lineStart = next;
        return next;
    };

    size_t i = 0, column = 0, lastBreak = npos;
    bool cutAtNextBreak = false;
    while (i < n) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            const size_t end = i + (c == '\n' ? 1 : 2);
            out.append(text.substr(lineStart, end - lineStart));
            lineStart = i = end;
            column = 0;
            lastBreak = npos;
            cutAtNextBreak = false;
            continue;
        }
        if (isQuote(c)) {
            // The quoted text up to the matching quote on this line is one unbreakable piece.
            size_t close = i + 1;
            while (close < n && text[close] != c && text[close] != '\n' && text[close] != '\r') ++close;
            if (close < n && text[close] == c) {
                for (size_t k = i; k <= close; ++k) column += startsCharacter(text[k]);
                i = close + 1;
            } else {
                ++column;
                ++i;
            }
        } else {
            column += startsCharacter(c);
            ++i;
            if (isBreak(c)) {
                lastBreak = i - 1;
                if (cutAtNextBreak) {
                    i = cutAfter(lastBreak);
                    column = 0;
                    lastBreak = npos;
                    cutAtNextBreak = false;
                    continue;
                }
            }
        }
        if (column >= width && !cutAtNextBreak) {
            if (lastBreak != npos) {
                i = cutAfter(lastBreak);
                column = 0;
                lastBreak = npos;
            } else {
                cutAtNextBreak = true;
            }
        }
    }
    out.append(text.substr(lineStart));
    return out;
}

}  // namespace orvex
