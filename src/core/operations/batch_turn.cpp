#include "core/operations/batch_turn.h"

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
#include "core/thumbnails/thumbnail_cache.h"

#include "core/base/scope_guard.h"
#include "core/operations/auto_rotate.h"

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

// A photo another run (a second automatic run at the same time) turned while
// this one was about to: upright now, it is done, and no error.
bool TurnedMeanwhile(const std::string& path) { return UprightTransform(ReadFileOrientation(path)) == Transform::None; }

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
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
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
                std::optional<Transform> oneCode, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                size_t photos)
        : route_(route),
          progress_(progress),
          oneCode_(oneCode),
          errors_(errors),
          warnings_(warnings),
          unable_(translator.translateUserMessage("Unable to rotate the image")),
          threads_(std::min<size_t>(route.workers ? route.workers : automaticWorkers(), photos)),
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
    static size_t automaticWorkers() { return 2 * std::max(1u, std::thread::hardware_concurrency()); }

    std::string describe(const std::string& path, const std::exception& e) const {
        return unable_ + ": " + fs::path(path).filename().string() + " (" + e.what() + ")";
    }
    void showDone();
    template <class Ready>
    void waitUntil(Ready ready);
    void start(const std::shared_ptr<Turn>& turn);

    const AutoRotateRoute& route_;
    ProgressSink& progress_;
    const std::optional<Transform> oneCode_;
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
    size_t busy_ = 0;  // photos on a worker now
    bool outOfMemory_ = false;  // a worker ran out: no photo is started any more
    uint64_t memoryBusy_ = 0;  // what they need together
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
            const Transform code = oneCode_ ? *oneCode_ : UprightTransform(ReadFileOrientation(path));
            if (code != Transform::None) turn->work = route_.prepareFile(path, code);
            if (!oneCode_) turn->work.requireOrientationBefore();  // chosen by the tag: only while it holds
            if (turn->work && !oneCode_ && UprightTransform(turn->work.orientationBefore()) != code)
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

// Turns photos on the workers under a progress window; the photos not
// started when the run stopped are counted in the result.
size_t TurnUnderProgress(const std::vector<std::string>& files, std::optional<Transform> code, Translator& translator,
                         const AutoRotateRoute& route, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings) {
    std::unique_ptr<ProgressSink> progress = route.makeProgress ? route.makeProgress() : nullptr;
    if (!progress) progress = std::make_unique<NoProgress>();
    // Declared after the progress window, so the grid repaints before it goes.
    ScopeGuard repaint([&route] {
        if (route.atEnd) route.atEnd();
    });
    progress->setLabelText(translator.translateUserMessage("Transformation is in progress..."));
    // The button speaks the user's language too, as it does while a folder loads.
    progress->setButtonCaption(translator.translateUserMessage("Cancel"));
    progress->setProgressBounds(0, static_cast<int>(std::min<size_t>(files.size(), INT32_MAX)));
    return WorkerTurns(route, translator, *progress, code, errors, warnings, files.size()).run(files);
}

TurnSummary TurnPhotos(const std::vector<std::string>& files, Transform code, Translator& translator,
                       const AutoRotateRoute& route) {
    TurnSummary summary;
    if (files.empty() || !route.prepareFile) return summary;
    summary.left = TurnUnderProgress(files, code, translator, route, summary.errors, summary.warnings);
    return summary;
}

}  // namespace orvex
