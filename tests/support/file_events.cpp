/*
 * Counts inotify events in one folder by file name: how often a file was moved onto a name, and
 * how often it was closed after being opened for writing. The constructor opens a non-blocking
 * inotify descriptor that watches only those two kinds of event. read drains the queued events
 * into the Counts maps. collect drains without blocking, while waitForReplacement blocks in poll
 * until more events arrive. Counts only ever grow, and events still sitting in the kernel queue
 * are not counted until the next read.
 */
#include "support/file_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace orvex::test {

struct FolderEvents::Counts {
    std::map<std::string, int> movedTo, closedAfterWrite;
};

FolderEvents::FolderEvents(const std::string& folder) : counts_(std::make_unique<Counts>()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("inotify unavailable");
    wd_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (wd_ < 0) throw std::runtime_error("cannot watch " + folder);
}

FolderEvents::~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderEvents::read(bool wait) {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        if (wait) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // nothing more queued
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event with no name (len 0) concerns the watched folder itself, so it is skipped.
            if (e->len > 0) {
                const std::string name(e->name);
                if (e->mask & IN_MOVED_TO) ++counts_->movedTo[name];
                if (e->mask & IN_CLOSE_WRITE) ++counts_->closedAfterWrite[name];
            }
            // Each record is the fixed header followed by len bytes of padded name, so the next
            // record starts that far on.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
        // When waiting, one batch is enough; waitForReplacement loops until the count it wants has
        // changed.
        if (wait) return;
    }
}

void FolderEvents::collect() { read(false); }

void FolderEvents::waitForReplacement(const std::string& name) {
    collect();
    // Draining first keeps a replacement that is already queued from being taken as the one waited
    // for.
    const int before = replacements(name);
    while (replacements(name) == before) read(true);
}

int FolderEvents::replacements(const std::string& name) const {
    const auto it = counts_->movedTo.find(name);
    return it == counts_->movedTo.end() ? 0 : it->second;
}

int FolderEvents::writesInPlace(const std::string& name) const {
    const auto it = counts_->closedAfterWrite.find(name);
    return it == counts_->closedAfterWrite.end() ? 0 : it->second;
}

}  // namespace orvex::test
