#pragma once
// Photos on a share or a card for the tests: scripts/fuse-share mounts a local
// folder over sshfs to this machine, or an exFAT card image. Unmounted when the
// object goes. Tests skip with WhyNot()'s reason where FUSE mounts are not allowed.
#include <filesystem>
#include <string>

namespace orvex::test {

class FuseMount {
public:
    FuseMount() = default;
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    ~FuseMount() { unmount(); }

    // Why FUSE mounts cannot be made here; empty when they can.
    static std::string WhyNot();
    // source shared over sshfs at point.
    bool share(const std::filesystem::path& source, const std::filesystem::path& point);
    // image (made and formatted exFAT when missing, sizeMiB) mounted at point.
    bool card(const std::filesystem::path& image, const std::filesystem::path& point, int sizeMiB = 16);
    void unmount();

private:
    std::filesystem::path point_;
    bool mounted_ = false;
};

}  // namespace orvex::test
