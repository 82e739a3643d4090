#pragma once
// New files beside a photo that appear under their real name only complete:
// the turned photo that replaces the original, and a backup copy.
//
// Naming: every temporary file is "." + the name it will get + ".orvex-" + six
// letters or digits, the name cut in its middle (its extension kept) when the
// whole would be longer than a file name may be. A photo browser never takes it
// for a photo, and nothing else of ours is named so.
//
// Live or left over: a live temporary file is locked (flock) by the process that
// writes it from before it has a name in the folder -- it is made without a name
// and linked in once locked, or, where the file system cannot do that, checked
// after locking to be still the file under its name. The sweep removes only our
// own (same user) unlocked regular files named by the rule, which only a killed
// run can leave; it checks again after locking that the name still leads to
// the file it locked.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace orvex {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();  // a file never given its name is removed
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes an empty owner-only file in folder for the name finalName there.
    // false with err (errno) when it cannot be made.
    bool create(const std::string& folder, const std::string& finalName, int& err);
    int fd() const { return fd_; }

    // Gives the file its name, replacing the file of that name in one step.
    bool replace(int& err);
    // Gives the file its name only when no file has it; EEXIST otherwise.
    bool publish(int& err);

    // Swaps the file with the one under its name in one step, where the file
    // system can: the file that had the name then lies under the temporary
    // one, for the caller to look at (swappedOut) and then either remove
    // (dropSwappedOut: the swap stands) or give its name back (swapBack).
    // Unsupported: this file system cannot swap; nothing was changed.
    enum class Exchange { Done, Unsupported, Failed };
    Exchange exchange(int& err);
    bool swappedOut(struct stat& st) const;
    void dropSwappedOut();
    // The file swapped out has its name again and ours goes. Should the swap
    // back fail, the other file is moved back over ours; when even that
    // fails it stays under swappedOutName() and is never removed by us.
    bool swapBack(int& err);
    std::string swappedOutName() const { return folder_ + "/" + tempName_; }

private:
    bool linkUnder(const std::string& name, int& err);
    bool nameIt(int& err);
    void discard();
    int fd_ = -1;
    void syncFolder();
    int dirFd_ = -1;
    std::string folder_;
    std::string finalName_;
    std::string tempName_;  // empty while the file has no name
    bool swapped_ = false;  // tempName_ holds the file that had the name
    bool kept_ = false;  // tempName_ holds another program's file: never removed
};

// "." + name + ".orvex-" + six characters (random unless given).
std::string TemporaryName(const std::string& name, std::string_view six = {});
bool IsTemporaryName(std::string_view name);

// A run over many photos syncs each folder once at its end instead of after
// every rename: a photo is never mixed either way (its data is synced before
// the rename), and by the time the run ends every new name is on disk too.
void DeferFolderSyncs();
// Syncs the folders whose sync was deferred, and stops deferring.
void SyncDeferredFolders();

// Removes what killed runs left in a folder; once per folder and process.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace orvex
