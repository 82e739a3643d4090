// The helpers every file operation shares: the owned descriptor, the file
// lock that outlasts signals, the user's XDG folders and folders of our own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/files/file_lock.h"
#include "core/files/unique_fd.h"
#include "core/files/user_folders.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

// F_GETFD only reads the descriptor flags and fails with -1 on a closed descriptor, so it tells
// open from closed without changing anything.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Gives the permission bits, including setuid, setgid and sticky (07777), or 0 when stat fails;
// stat follows links, so a link reports the mode of its target.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets or unsets environment variables for one test and puts them back after.
class Environment {
public:
    // Restores in reverse order so a variable set twice ends with its first saved value. For
    // example, HOME set to "/a" and then "/b" saves (HOME, before) and then (HOME, "/a"); undoing
    // back to front puts "/a" back and then the value from before.
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    // A null value unsets the variable; the old value is saved first, with nullopt meaning it was
    // unset.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

private:
    // One entry per call, duplicates included, since the reverse restore depends on each earlier
    // value being kept.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// The descriptor must be closed exactly once, by the last owner, and that close must leave errno
// as it was.
TEST(UniqueFd, ClosesOnceWhenItsOwnerGoesAndKeepsErrno) {
    TempDir dir;
    int raw = -1;
    {
        UniqueFd fd(::open((dir / "a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        raw = fd.get();
        // After the move only `moved` owns the descriptor, so the end of the scope closes it once.
        UniqueFd moved(std::move(fd));
        EXPECT_FALSE(fd);  // the moved-from owner closes nothing
        EXPECT_EQ(raw, moved.get());
        EXPECT_TRUE(IsOpen(raw));
        // Set last in the scope, so the close in the destructor is the only thing left that could
        // change errno.
        errno = ENOSPC;  // the failure a caller is about to report
    }
    EXPECT_EQ(ENOSPC, errno) << "closing must not overwrite the reason of the failure before it";
    EXPECT_FALSE(IsOpen(raw));

    UniqueFd kept(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    // release hands the descriptor back without closing it, leaving `kept` empty.
    const int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(IsOpen(released));
    // Move-assigning into an empty owner takes the descriptor over, and reset then closes it.
    UniqueFd again;
    again = UniqueFd(released);
    again.reset();
    EXPECT_FALSE(IsOpen(released));
}

namespace {

// Atomic because it is written inside the signal handler and read by the test body.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

}  // namespace

// A Ctrl+C handled by the program, or a timer, arrives while a run waits for
// another run to let go of a photo: the wait goes on instead of failing.
TEST(LockFile, WaitsOnThroughSignalsUntilTheHolderLetsGo) {
    TempDir dir;
    const fs::path file = dir / "photo.jpg";
    UniqueFd holder(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    UniqueFd waiter(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder && waiter);
    ASSERT_TRUE(LockFile(holder.get(), LOCK_EX));

    // Zero-initialised, so sa_flags holds no SA_RESTART.
    struct sigaction action {
    }, old{};
    action.sa_handler = CountSignal;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &old));

    // The signal is aimed at the main thread, which is the one blocked in flock; a signal sent to
    // the process could go to the sender thread instead.
    const pthread_t self = ::pthread_self();
    std::atomic<bool> waiting{true};
    std::atomic<bool> letGo{false};
    // flock locks belong to each open file description, so holder and waiter conflict even within
    // one process. The sender interrupts every 20 ms. Once letGo is set, it lets go of the
    // holder's lock after 5 more signals (about 100 ms), so several interruptions land during the
    // wait.
    std::thread sender([&] {
        int sent = 0;
        while (waiting) {
            std::this_thread::sleep_for(20ms);
            ::pthread_kill(self, SIGUSR1);
            if (letGo && ++sent == 5) ::flock(holder.get(), LOCK_UN);
        }
    });

    // What the system does without the helper: the first signal ends the wait.
    g_signals = 0;
    // Here letGo is still false, so nothing unlocks; the first signal ends the bare flock with
    // EINTR.
    EXPECT_EQ(-1, ::flock(waiter.get(), LOCK_EX));
    EXPECT_EQ(EINTR, errno);

    // Reset so that only the signals arriving during LockFile are counted.
    g_signals = 0;
    letGo = true;
    const auto locked = LockFile(waiter.get(), LOCK_EX);
    // Read before stopping the sender, so the count covers only the wait itself.
    const int signals = g_signals;
    // The sender is joined before the old handler comes back. A SIGUSR1 arriving under the default
    // action would end the test process.
    waiting = false;
    sender.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(locked) << (locked ? "" : locked.error().reason);
    EXPECT_GE(signals, 1) << "no signal arrived during the wait: the case was not shown";
}

// With LOCK_NB the call returns at once, and the failure must carry its errno.
TEST(LockFile, ReportsWhyWhenTheLockIsTaken) {
    TempDir dir;
    const fs::path file = dir / "photo.jpg";
    UniqueFd first(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    UniqueFd second(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(LockFile(first.get(), LOCK_SH | LOCK_NB));
    EXPECT_TRUE(LockFile(second.get(), LOCK_SH | LOCK_NB)) << "a shared lock is shared";
    UniqueFd third(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    // Refused because two shared locks are held; the result carries EWOULDBLOCK and errno is left
    // set as well.
    const auto refused = LockFile(third.get(), LOCK_EX | LOCK_NB);
    ASSERT_FALSE(refused);
    EXPECT_EQ(EWOULDBLOCK, refused.error().code);
    EXPECT_EQ(EWOULDBLOCK, errno);
    // An invalid descriptor also gives a failed result.
    EXPECT_FALSE(LockFile(-1, LOCK_EX));
}

// Unset, empty and relative values are ignored (the rules call a relative
// one invalid); a relative HOME gives no default.
TEST(XdgFolders, VariableElseHomeDefaultElseNothing) {
    // Each case pairs XDG_CACHE_HOME and HOME with the folder expected from XdgBaseFolder, where
    // an empty expected path means no folder.
    struct Case {
        const char* what;
        const char* variable;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"set", "/x/cache", "/home/u", "/x/cache"},        {"unset", nullptr, "/home/u", "/home/u/.cache"},
        {"empty", "", "/home/u", "/home/u/.cache"},        {"relative", "x/cache", "/home/u", "/home/u/.cache"},
        {"relative, no home", "x/cache", nullptr, ""},     {"relative home", nullptr, "home/u", ""},
        {"set, no home", "/x/cache", nullptr, "/x/cache"},
    };
    for (const Case& c : cases) {
        // Made inside the loop so both variables are restored at the end of each case.
        Environment env;
        env.set("XDG_CACHE_HOME", c.variable);
        env.set("HOME", c.home);
        EXPECT_EQ(fs::path(c.expected), XdgBaseFolder(XdgFolder::Cache)) << c.what;
    }

    // This Environment lasts across the loop, so variables set earlier stay set; each step only
    // checks its own variable.
    Environment env;
    env.set("HOME", "/home/u");
    const std::pair<XdgFolder, const char*> folders[] = {{XdgFolder::State, "XDG_STATE_HOME"},
                                                         {XdgFolder::Cache, "XDG_CACHE_HOME"},
                                                         {XdgFolder::Config, "XDG_CONFIG_HOME"},
                                                         {XdgFolder::Data, "XDG_DATA_HOME"}};
    const char* defaults[] = {"/home/u/.local/state", "/home/u/.cache", "/home/u/.config", "/home/u/.local/share"};
    for (size_t i = 0; i < 4; ++i) {
        // A relative value yields no variable folder, yet the base folder still falls back to its
        // default under HOME.
        env.set(folders[i].second, "relative");
        EXPECT_EQ(fs::path(), XdgVariableFolder(folders[i].first)) << folders[i].second;
        EXPECT_EQ(fs::path(defaults[i]), XdgBaseFolder(folders[i].first)) << folders[i].second;
        env.set(folders[i].second, "/elsewhere");
        EXPECT_EQ(fs::path("/elsewhere"), XdgBaseFolder(folders[i].first)) << folders[i].second;
    }

    // Trailing slashes, even doubled ones, are trimmed. Unlike the base folders, the runtime
    // folder has no fallback, so a relative or unset value gives "".
    env.set("XDG_RUNTIME_DIR", "/run/user/7//");
    EXPECT_EQ("/run/user/7", XdgRuntimeFolder());
    env.set("XDG_RUNTIME_DIR", "run/user/7");
    EXPECT_EQ("", XdgRuntimeFolder());
    env.set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ("", XdgRuntimeFolder());
}

TEST(OwnFolders, MadeOwnerOnlyAndNeverALinkOrAFile) {
    TempDir dir;
    const fs::path deep = dir / "a" / "b" / "c";
    EXPECT_FALSE(MakeOwnerOnlyFolder(deep.string())) << "without parents the missing ones are not made";
    // With the second argument true, every missing level is created, and each one gets 0700.
    ASSERT_TRUE(MakeOwnerOnlyFolder(deep.string(), true));
    for (const fs::path& p : {dir / "a", dir / "a" / "b", deep}) EXPECT_EQ(0700u, ModeOf(p)) << p;
    EXPECT_TRUE(MakeOwnerOnlyFolder(deep.string())) << "a folder already there will do";
    // The second argument lists mode bits that must be clear; 0700 has no group or other bits, so
    // it passes.
    EXPECT_TRUE(IsOwnFolder(deep.string(), S_IRWXG | S_IRWXO));

    fs::create_directory_symlink(deep, dir / "link");
    EXPECT_FALSE(IsOwnFolder((dir / "link").string())) << "a link to a folder of ours is not one";
    WriteFileBytes(dir / "file", {1});
    EXPECT_FALSE(IsOwnFolder((dir / "file").string()));
    EXPECT_FALSE(IsOwnFolder((dir / "missing").string()));

    ::chmod(deep.c_str(), 0775);
    EXPECT_TRUE(IsOwnFolder(deep.string()));
    EXPECT_FALSE(IsOwnFolder(deep.string(), S_IWGRP | S_IWOTH)) << "others may put files in it";
    // An existing folder counts as success and keeps its mode.
    EXPECT_TRUE(MakeOwnerOnlyFolder(deep.string()));
    EXPECT_EQ(0775u, ModeOf(deep)) << "making never changes a folder that was there";
}

// The store's folder: taken away from others when it is ours, but a folder the
// user set up -- reached through a link, or shared with a group -- keeps its mode.
TEST(OwnFolders, PrivateFolderKeepsTheModeOfAFolderTheUserSetUp) {
    TempDir dir;
    const fs::path made = dir / "cache" / "orvex";
    // Creates both missing levels and leaves no group or other bits on the result.
    ASSERT_TRUE(MakePrivateFolder(made));
    EXPECT_EQ(0u, ModeOf(made) & 077);

    // A plain folder with mode 0755 is narrowed to 0700.
    const fs::path open = dir / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(MakePrivateFolder(open));
    EXPECT_EQ(0700u, ModeOf(open));

    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    // The call succeeds through the link, but the target keeps 0755.
    fs::create_directory_symlink(shared, dir / "through-link");
    ASSERT_TRUE(MakePrivateFolder(dir / "through-link"));
    EXPECT_EQ(0755u, ModeOf(shared)) << "the mode of a folder reached through a link stays";

    const fs::path group = dir / "group";
    fs::create_directory(group);
    ::chmod(group.c_str(), 02770);
    ASSERT_TRUE(MakePrivateFolder(group));
    EXPECT_EQ(02770u, ModeOf(group)) << "a folder shared with a group stays shared";

    WriteFileBytes(dir / "file", {1});
    // A regular file in place of the folder makes it fail.
    EXPECT_FALSE(MakePrivateFolder(dir / "file"));
}
