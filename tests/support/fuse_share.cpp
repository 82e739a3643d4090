/*
 * Drives scripts/fuse-share through the shell: share and card first drop any earlier mount,
 * remember the mount point, and record whether the script succeeded, so unmount runs umount only
 * after a successful mount. WhyNot runs the script's check and returns its output when that check
 * fails.
 */
#include "support/fuse_share.h"

#include <cstdio>
#include <cstdlib>

namespace orvex::test {

namespace {

std::string Script() { return std::string(ORVEX_SOURCE_DIR) + "/scripts/fuse-share"; }

std::string Quoted(const std::filesystem::path& p) {
    std::string out = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output is discarded; only exit status 0 counts as success.
bool Run(const std::string& args) { return std::system((Script() + " " + args + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::string FuseMount::WhyNot() {
    std::string reason;
    if (FILE* p = ::popen((Script() + " check 2>&1").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) reason += line;
        // A passing check returns empty, whatever it printed.
        if (::pclose(p) == 0) return {};
    }
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    // Used when popen failed or the check printed nothing.
    return reason.empty() ? "scripts/fuse-share check failed" : reason;
}

bool FuseMount::share(const std::filesystem::path& source, const std::filesystem::path& point) {
    unmount();
    point_ = point;
    mounted_ = Run("mount " + Quoted(source) + " " + Quoted(point));
    return mounted_;
}

bool FuseMount::card(const std::filesystem::path& image, const std::filesystem::path& point, int sizeMiB) {
    unmount();
    point_ = point;
    mounted_ = Run("card " + Quoted(image) + " " + Quoted(point) + " " + std::to_string(sizeMiB));
    return mounted_;
}

void FuseMount::unmount() {
    if (mounted_) Run("umount " + Quoted(point_));
    mounted_ = false;
}

}  // namespace orvex::test
