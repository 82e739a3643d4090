#pragma once
// Reads the window asks for (a folder's subfolders, a photo's size and
// Orientation for the status bar or a tool tip), done on background threads:
// a folder on a share that answers slowly never holds up the window's thread.
//
// When it fires: done(result) runs on the owner's thread, as a queued call,
// once the read is over; never after the BackgroundReads is destroyed (a read
// still under way then finishes on its thread and its result is dropped).
// Results may come in any order; a result for something no longer shown is for
// the caller to drop.
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// What a background read of a photo's header found.
struct PhotoHeader {
    bool exists = false;
    bool readable = false;
    quint32 width = 0;
    quint32 height = 0;
    quint16 orientation = 0;
};

class BackgroundReads {
public:
    explicit BackgroundReads(QObject* owner);
    ~BackgroundReads();
    BackgroundReads(const BackgroundReads&) = delete;
    BackgroundReads& operator=(const BackgroundReads&) = delete;

    // Runs read() on a background thread, then done(result) on the owner's thread.
    template <class Read, class Done>
    void run(Read read, Done done) {
        start([mailbox = mailbox_, read = std::move(read), done = std::move(done)]() mutable {
            auto result = std::make_shared<decltype(read())>(read());
            mailbox->post([done, result] { done(*result); });
        });
    }

    // As run, but the calling thread waits for the answer up to kQuickAnswer:
    // a local disk answers at once, and done then runs before this returns, as
    // a plain call would (the window's state moves on in one step). A share
    // that answers more slowly never holds the caller longer: done follows as
    // a queued call once the read is over.
    static constexpr std::chrono::milliseconds kQuickAnswer{30};
    template <class Read, class Done>
    void runOrWait(Read read, Done done) {
        using Result = decltype(read());
        struct Answer {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<Result> result;
            bool gaveUp = false;  // the caller went on: the answer goes by the mailbox
        };
        auto answer = std::make_shared<Answer>();
        start([mailbox = mailbox_, answer, read = std::move(read), done]() mutable {
            auto result = std::make_shared<Result>(read());
            {
                std::lock_guard<std::mutex> lock(answer->mutex);
                if (!answer->gaveUp) {
                    answer->result = std::move(*result);
                    answer->ready.notify_all();
                    return;
                }
            }
            mailbox->post([done, result] { done(*result); });
        });
        std::unique_lock<std::mutex> lock(answer->mutex);
        if (answer->ready.wait_for(lock, kQuickAnswer, [&] { return answer->result.has_value(); })) {
            Result result = std::move(*answer->result);
            lock.unlock();
            done(result);
            return;
        }
        answer->gaveUp = true;
    }
    // Whether path is a folder, when the answer comes within kQuickAnswer;
    // nothing when it does not (for what must be decided now, as the settings
    // written at the window's close).
    static std::optional<bool> folderWithin(const QString& path);
    // Whether path is a folder (QFileInfo::isDir), by runOrWait.
    void checkFolder(const QString& path, std::function<void(bool isFolder)> done);

    // Called on the background thread before a file or folder of the window is
    // read (and before the thumbnail workers forget a changed photo), with its
    // path. Tests hold it there to show that the window goes on meanwhile.
    using AccessHook = void (*)(const std::string& path);
    static void setAccessHook(AccessHook hook);
    static void beforeAccess(const std::string& path);
    // Size and Orientation of a photo, by the bytes of its name (a name that
    // is not UTF-8 does not survive a trip through the shown text). Blocks:
    // for a worker.
    static PhotoHeader readHeader(const std::string& native);

private:
    struct Mailbox {
        std::mutex mutex;
        QObject* owner = nullptr;  // null once the reads' owner is going
        void post(std::function<void()> call);
    };
    static void start(std::function<void()> task);
    std::shared_ptr<Mailbox> mailbox_;
};
