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

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

    // Called on the background thread before a file or folder of the window is
    // read (and before the thumbnail workers forget a changed photo), with its
    // path. Tests hold it there to show that the window goes on meanwhile.
    using AccessHook = void (*)(const std::string& path);
    static void setAccessHook(AccessHook hook);
    static void beforeAccess(const std::string& path);

private:
    struct Mailbox {
        std::mutex mutex;
        QObject* owner = nullptr;  // null once the reads' owner is going
        void post(std::function<void()> call);
    };
    static void start(std::function<void()> task);
    std::shared_ptr<Mailbox> mailbox_;
};
