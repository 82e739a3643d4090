#pragma once
// The thumbnail makers: one thread per core, taking jobs from the front of a
// queue the user-interface thread reorders whenever the view moves (visible
// cells first, then by distance). Each finished thumbnail is handed to a
// callback on the worker thread; the grid posts it to its own thread and drops
// it there when it belongs to an earlier folder (the generation differs).
// Only the workers read and write the thumbnail store, never the user-interface thread.
// They write it in batches, one transaction for up to kStoreBatch thumbnails;
// a batch is written before the result that completes it is handed on, and at
// the latest when the queue runs empty, so once every result of a folder is
// in, every thumbnail of it is stored.
// A changed photo's entries are forgotten by the workers too (forget): before
// any job queued after it starts, so a remade thumbnail never finds the old one.
// So is "Clear Thumbnail Cache" (clearStore). The workers own the program's
// store: opened by the first of them that needs it, closed with them.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/grid/thumbnail_maker.h"
#include "core/thumbnails/thumbnail_store.h"

class ThumbnailWorkers {
public:
    struct Job {
        quint64 generation = 0;
        quint32 version = 0;
        bool preview =
            false;  // the embedded picture only, shown until the thumbnail comes  // of the photo's entry: a transformed photo's older job is stale
        std::string native;  // the bytes of the name as the folder scan found them: the grid's key for the photo
        orvex::ThumbnailRequest request;
        bool useStore = false;  // look the photo up in a thumbnail store, and keep it there
        orvex::ThumbnailStore* store = nullptr;  // that store; null: the workers' own (ownStore)
    };
    using Done = std::function<void(const Job& job, Thumbnail thumbnail)>;

    // threads 0: one per core.
    explicit ThumbnailWorkers(Done done, int threads = 0);
    ~ThumbnailWorkers();  // waits for the photos being decoded, drops the rest
    ThumbnailWorkers(const ThumbnailWorkers&) = delete;
    ThumbnailWorkers& operator=(const ThumbnailWorkers&) = delete;

    // Puts jobs in place of the queued ones; returns the jobs that were queued
    // and not yet started, so their owner knows they will not come back.
    std::vector<Job> replaceJobs(std::vector<Job> jobs);
    // Forgets the photo's thumbnails in store (null: ownStore) and in the
    // desktop's cache on a worker, after the thumbnails made so far are
    // stored; jobs wait until it is done. A forget still queued at destruction
    // is done by the destructor. Safe from any thread.
    void forget(std::string native, orvex::ThumbnailStore* store = nullptr);
    // Empties store (null: ownStore) on a worker, in turn with the forgets.
    void clearStore(orvex::ThumbnailStore* store = nullptr);
    // The store of the program: $XDG_CACHE_HOME/orvex as it was when first
    // asked for. Opened here when no worker has needed it yet.
    orvex::ThumbnailStore& ownStore();
    int threadCount() const { return static_cast<int>(threads_.size()); }
    static constexpr size_t kStoreBatch = 32;

private:
    void run();
    // Writes the thumbnails waiting for the store when there are enough, or
    // when the queue ran empty (or force). Called without the mutex held.
    void writePending(bool force);

    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    struct StoreTask {
        std::string native;  // the photo to forget; empty: the whole store is cleared
        orvex::ThumbnailStore* store = nullptr;
    };
    void doStoreTask(const StoreTask& task);
    std::deque<StoreTask> forgets_;  // store work to be done before any job
    int forgetting_ = 0;  // forgets under way: no job starts meanwhile
    struct PendingWrite {
        orvex::ThumbnailStore* store;
        orvex::StoreWrite write;
    };
    std::vector<PendingWrite> pending_;  // made, not yet in their store (under mutex_)
    bool stopping_ = false;
    std::once_flag storeOpened_;
    std::unique_ptr<orvex::ThumbnailStore> ownStore_;
    std::vector<std::thread> threads_;
};
