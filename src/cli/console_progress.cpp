#include "cli/console_progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace orvex {

namespace {

// Ctrl+C presses counted by the handler; only lock-free atomics are touched there.
std::atomic<int> gInterrupts{0};
std::atomic<bool> gRunInterrupted{false};  // stays set: the exit status tells
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    gRunInterrupted.store(true);
    if (gInterrupts.fetch_add(1) >= 1) {
        // The second Ctrl+C ends the process at once. A photo is written to a
        // temporary file and renamed over the original (or its original is kept
        // until the overwrite is complete), so none is left half-written.
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
}

// Characters a UTF-8 text takes on the terminal (one per code point).
size_t DisplayLength(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `columns` code points of a UTF-8 text.
std::string Truncate(const std::string& s, size_t columns) {
    size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == columns) break;
            ++n;
        }
    }
    return s.substr(0, i);
}

class ConsoleProgress : public ProgressSink {
public:
    ConsoleProgress() : terminal_(isatty(STDERR_FILENO) == 1) {
        gInterrupts.store(0);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;  // a read or write in progress goes on
        installed_ = sigaction(SIGINT, &action, &previous_) == 0;
    }

    ~ConsoleProgress() override {
        if (drawn_) writeToTerminal("\n");
        if (installed_) sigaction(SIGINT, &previous_, nullptr);
        gInterrupts.store(0);
    }

    void setLabelText(const std::string& text) override {
        label_ = text;
        dirty_ = true;
        update();
    }
    void setButtonCaption(const std::string&) override {}
    void setProgressBounds(int from, int to) override {
        min_ = from;
        max_ = std::max(from, to);
        bounded_ = true;
        position_ = std::clamp(position_, min_, max_);
        dirty_ = true;
        update();
    }
    void setProgressBy(int by) override {
        position_ = static_cast<int>(std::clamp<int64_t>(int64_t{position_} + by, min_, max_));
        dirty_ = true;
        update();
    }
    void update() override {
        // Nothing to show until the loop has said how many items there are.
        if (!terminal_ || !dirty_ || !bounded_) return;
        dirty_ = false;
        drawBar();
    }
    bool wantCancel() const override { return gInterrupts.load() > 0; }

private:
    static void writeToTerminal(const std::string& s) {
        const char* p = s.data();
        size_t left = s.size();
        while (left > 0) {
            ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n <= 0) return;  // a closed terminal is not worth an error
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    static size_t terminalColumns() {
        struct winsize ws {};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
        return 80;
    }

    // "<label> [#####-----] n/m", kept within one line so that \r redraws it.
    void drawBar() {
        const int64_t total = int64_t{max_} - min_;
        const int64_t done = int64_t{position_} - min_;
        const std::string count = " " + std::to_string(done) + "/" + std::to_string(total);
        const size_t columns = terminalColumns() - 1;  // never touch the last column: no wrap
        const size_t barWidth = std::min<size_t>(30, columns / 3);
        std::string bar = " [";
        const size_t filled = total > 0 ? static_cast<size_t>(done * int64_t(barWidth) / total) : 0;
        bar.append(filled, '#');
        bar.append(barWidth - filled, '-');
        bar += ']';
        const size_t fixed = bar.size() + count.size();
        std::string label = columns > fixed ? Truncate(label_, columns - fixed) : std::string();
        std::string line = "\r" + label + bar + count;
        const size_t length = DisplayLength(label) + fixed;
        if (length < lastLength_) line.append(lastLength_ - length, ' ');
        lastLength_ = length;
        writeToTerminal(line);
        drawn_ = true;
    }

    const bool terminal_;
    bool installed_ = false;
    struct sigaction previous_ {};
    std::string label_;
    int min_ = 0, max_ = 100, position_ = 0;
    bool dirty_ = false;
    bool bounded_ = false;
    bool drawn_ = false;
    size_t lastLength_ = 0;
};

}  // namespace

std::unique_ptr<ProgressSink> MakeConsoleProgress() { return std::make_unique<ConsoleProgress>(); }

bool RunWasInterrupted() { return gRunInterrupted.load(); }

}  // namespace orvex
