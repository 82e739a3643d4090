/*
 * Runs a pool of threads over two queues kept under one mutex: store tasks (forget one photo, or
 * clear a store) always go before thumbnail jobs, and no job starts while a store task is under
 * way. A job makes its thumbnail with the store write held back in pending_, which writePending
 * flushes in one put a store; a store task flushes first, so its forget lands after every write
 * made before it. Results go to done_ on the worker thread. Destruction stops the threads, drops
 * unstarted jobs, flushes writes and then runs the leftover store tasks itself.
 */
#include "app/grid/thumbnail_workers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/grid/background_reads.h"
#include "cli/console_prompts.h"
#include "core/thumbnails/changed_photo.h"
#include "core/thumbnails/thumbnail_cache.h"
#include "core/thumbnails/thumbnail_store.h"

orvex::ThumbnailStore& ThumbnailWorkers::ownStore() {
    // What the store has to say goes where it went before: the terminal the window was started from.
    std::call_once(storeOpened_, [this] {
        ownStore_ = std::make_unique<orvex::ThumbnailStore>(
            orvex::ThumbnailStore::defaultFolder(), orvex::ThumbnailStore::kDefaultLimitBytes, orvex::SayOnStderr);
    });
    return *ownStore_;
}

void ThumbnailWorkers::doStoreTask(const StoreTask& task) {
    orvex::ThumbnailStore& store = task.store ? *task.store : ownStore();
    // An empty name stands for clearing the whole store.
    if (task.native.empty()) {
        store.clear();
        return;
    }
    orvex::ForgetStoredPhoto(store, task.native);
    try {
        // Failures with the desktop's cache are swallowed, so the store's forget still stands; an
        // empty cache folder is skipped.
        const auto cache = orvex::ThumbnailCacheFolder();
        if (!cache.empty()) orvex::ForgetCachedThumbnails(task.native, cache);
    } catch (...) {}
}

ThumbnailWorkers::ThumbnailWorkers(Done done, int threads) : done_(std::move(done)) {
    // hardware_concurrency may report 0, so at least one thread is started.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThumbnailWorkers::~ThumbnailWorkers() {
    {
        // Jobs are dropped under the lock and the threads woken; running jobs finish before join
        // returns.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    // Written only after every thread has joined, so the last results' writes are not lost;
    // workers leave on stopping_ without taking store tasks, so those left are run here after the
    // writes.
    writePending(true);
    // A changed photo must not be shown from its old entry at the next start.
    for (const StoreTask& task : forgets_) doStoreTask(task);
}

void ThumbnailWorkers::forget(std::string native, orvex::ThumbnailStore* store) {
    // An empty name would mean clearing the whole store, so it is refused here.
    if (native.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        forgets_.push_back({std::move(native), store});
    }
    wake_.notify_all();
}

void ThumbnailWorkers::clearStore(orvex::ThumbnailStore* store) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        forgets_.push_back({std::string(), store});
    }
    wake_.notify_all();
}

void ThumbnailWorkers::writePending(bool force) {
    std::vector<PendingWrite> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return;
        // Holds back when not forced, fewer than kStoreBatch wait, jobs remain and no stop is
        // asked: 5 waiting with 10 jobs queued stay, the same 5 with an empty queue are written.
        if (!force && pending_.size() < kStoreBatch && !queue_.empty() && !stopping_) return;
        batch.swap(pending_);
    }
    // One transaction a store (there is nearly always just the one).
    std::vector<orvex::StoreWrite> writes;
    for (size_t i = 0; i < batch.size();) {
        orvex::ThumbnailStore* store = batch[i].store;
        writes.clear();
        // Takes consecutive entries of one store, so stores A, B, A make three put calls.
        for (; i < batch.size() && batch[i].store == store; ++i) writes.push_back(std::move(batch[i].write));
        store->put(writes);
    }
}

std::vector<ThumbnailWorkers::Job> ThumbnailWorkers::replaceJobs(std::vector<Job> jobs) {
    std::vector<Job> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Jobs a worker has already taken are not in queue_: they are not returned and still
        // finish.
        old.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    }
    wake_.notify_all();
    return old;
}

void ThumbnailWorkers::run() {
    for (;;) {
        Job job;
        std::optional<StoreTask> storeTask;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Decode memory is released only when idle, with the lock dropped so other threads are
            // not held up meanwhile.
            if (queue_.empty() && forgets_.empty() && !stopping_) {
                // Nothing left: the memory kept for the next photo goes back.
                lock.unlock();
                orvex::ReleaseThumbnailDecodeMemory();
                lock.lock();
            }
            wake_.wait(lock,
                       [this] { return stopping_ || !forgets_.empty() || (!queue_.empty() && forgetting_ == 0); });
            if (stopping_) return;
            if (!forgets_.empty()) {
                storeTask = std::move(forgets_.front());
                forgets_.pop_front();
                ++forgetting_;
            } else {
                job = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (storeTask) {
            // What was made before the change is stored first, so the forget comes after it.
            try {
                writePending(true);
                if (!storeTask->native.empty()) BackgroundReads::beforeAccess(storeTask->native);
                doStoreTask(*storeTask);
            } catch (...) {}
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --forgetting_;
            }
            wake_.notify_all();
            continue;
        }
        Thumbnail t;
        try {
            // useStore false means no store at all; a null store means the workers' own.
            orvex::ThumbnailStore* store = job.useStore ? (job.store ? job.store : &ownStore()) : nullptr;
            orvex::StoreWrite write;
            t = MakeThumbnail(job.native, job.request, store, &write);
            // An empty picture means nothing to keep.
            if (store && !write.thumbnail.jpeg.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_.push_back({store, std::move(write)});
            }
            // Called before done_, so a batch is written before the result that filled it is
            // handed on.
            writePending(false);
        } catch (...) {
            // Out of memory on one photo, or anything else thrown while it was
            // decoded: that photo is unreadable, the program goes on.
            t = Thumbnail{};
        }
        done_(job, std::move(t));
    }
}
