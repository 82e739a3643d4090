#pragma once
// Announces a running windowed instance: a shared lock on the file
// "KelmaraOrvex.lock" in the user's runtime folder, held while the window
// runs. A second instance takes the same shared lock and starts like the
// first. The file is the user's alone (0600, in a folder only the user can
// enter); anything that looks tampered with is left alone and no lock is taken.
#include <string>

class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // $XDG_RUNTIME_DIR when it is an absolute folder of ours, else
    // /tmp/orvex-<uid> (created 0700 and checked: a real folder, ours, not
    // open to others). Empty when neither can be trusted.
    static std::string runtimeFolder();

    static constexpr const char* kName = "KelmaraOrvex";

private:
    int fd_ = -1;
    std::string path_;
};
