#include "auto_rotate.h"

#include <limits.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "command_line.h"
#include "errors.h"
#include "exif_reader.h"
#include "folder_scan.h"
#include "message_format.h"
#include "rotate_image.h"
#include "settings_store.h"
#include "temporary_file.h"
#include "text_compare.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// A loop without a progress display still asks "cancel?" before each file.
class NoProgress : public ProgressSink {
public:
    void setLabelText(const std::string&) override {}
    void setButtonCaption(const std::string&) override {}
    void setProgressBounds(int, int) override {}
    void setProgressBy(int) override {}
    void update() override {}
    bool wantCancel() const override { return false; }
};

// Runs on every way out of a scope, exceptions included.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
private:
    F f_;
};

bool EndsWithBackupMark(const std::string& path) {
    // The name without folder and extension, as the backup copies are named.
    std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return EndsWithNoCase(name, "_BACKUP");
}

// A photo found so deep that its path is longer than the system takes whole:
// it cannot be opened by name, so it can be neither judged nor turned.
bool TooDeepToReach(const std::string& path) { return path.size() >= PATH_MAX; }

bool FileStillThere(const std::string& path) {
    std::error_code ec;
    return TooDeepToReach(path) || fs::exists(path, ec);
}

}  // namespace

uint16_t AutoRotateTransformCode(uint16_t orientation) {
    switch (orientation) {
        case 3: return 2;  // half turn
        case 6: return 1;  // a quarter turn clockwise
        case 8: return 3;  // a quarter turn counter-clockwise
        default: return 0;
    }
}

int RunAutoRotation(const std::string& folder, bool includeSubfolders, TLanguage& translator,
                    Prompts& prompts, SettingsStore& settings, const AutoRotateRoute& route) {
    std::vector<std::string> candidates;
    FindJpegFiles(folder, candidates, includeSubfolders);

    // From the end, so removing an entry never moves one still to be looked at.
    for (size_t i = candidates.size(); i-- > 0;) {
        // A photo that cannot be reached stays on the list, so that it is
        // reported rather than silently passed over.
        const bool keep = !(route.skipBackupCopies && EndsWithBackupMark(candidates[i])) &&
                          (TooDeepToReach(candidates[i]) ||
                           AutoRotateTransformCode(ReadFileOrientation(candidates[i])) != 0);
        if (!keep) candidates.erase(candidates.begin() + static_cast<long>(i));
    }

    if (candidates.empty()) {
        if (!route.silent) {
            const std::string text = FormatMessage(
                translator.TranslateUserMessage(
                    "%s has not detected any images that can be transformed automatically."),
                {route.productName});
            prompts.showMessage(route.productName, WrapText(text), MessageIcon::Information);
        }
        return 0;
    }

    bool proceed = true;
    if (!route.silent && !settings.autoRotateConfirmationSuppressed()) {
        const std::string text = FormatMessage(
            translator.TranslateUserMessage(
                "%s has detected %u images that can be automatically transformed to normal orientation.") +
                "\n\n" + translator.TranslateUserMessage("Would you like to transform them now?"),
            {route.productName, static_cast<int64_t>(candidates.size())});
        try {
            const ConfirmAnswer answer = prompts.confirm(
                route.productName, text, translator.TranslateUserMessage("Don't show this message again"));
            proceed = answer.yes;
            // Not asking again means going ahead without asking, so only a Yes is
            // remembered: a ticked No must not turn into a silent Yes next time.
            if (answer.yes && answer.dontShowAgain) settings.setAutoRotateConfirmationSuppressed(true);
        } catch (const std::exception&) {
            // A question that cannot be asked counts as its default answer, Yes:
            // the user started the run, and every change is lossless.
            proceed = true;
        }
    }
    if (!proceed) return 0;

    std::vector<std::string> errors;
    size_t left = 0;
    {
        std::unique_ptr<ProgressSink> progress = route.makeProgress ? route.makeProgress() : nullptr;
        if (!progress) progress = std::make_unique<NoProgress>();
        // Declared after the progress window, so the grid repaints before it goes.
        ScopeExit repaint([&route] {
            if (route.atEnd) route.atEnd();
        });

        progress->setLabelText(translator.TranslateUserMessage("Transformation is in progress..."));
        progress->setProgressBounds(0, static_cast<int>(std::min<size_t>(candidates.size(), INT32_MAX)));

        // One photo: true when it counts as a step of the bar; its error, if
        // any, goes to error. Running out of memory is thrown.
        auto turnOne = [&](const std::string& path, std::string& error) -> bool {
            try {
                if (TooDeepToReach(path))
                    throw OrvexError(translator.TranslateUserMessage("Unable to rotate the image") + ": " +
                                     fs::path(path).filename().string() + " (the file name is too long)");
                // Read again: the photo may have been changed since the list was made.
                const uint16_t code = AutoRotateTransformCode(ReadFileOrientation(path));
                if (code != 0) route.transformFile(path, code);
                if (route.afterFile) route.afterFile(path);
                return true;
            } catch (const OrvexError& e) {
                error = e.what();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                // Whatever went wrong with one photo (a settings file that cannot
                // be written, ...) is that photo's error; the others go on.
                error = translator.TranslateUserMessage("Unable to rotate the image") + ": " +
                        fs::path(path).filename().string() + " (" + e.what() + ")";
            }
            return false;
        };

        if (route.workers <= 1) {
            for (size_t i = 0; i < candidates.size(); ++i) {
                const std::string& path = candidates[i];
                if (!FileStillThere(path)) continue;
                progress->update();
                if (progress->wantCancel()) {
                    left = candidates.size() - i;
                    break;
                }
                std::string error;
                if (turnOne(path, error)) progress->setProgressBy(1);
                else errors.push_back(std::move(error));
            }
        } else {
            // Photos are turned by several workers at once: most of a small
            // photo's time is spent waiting for the disk to confirm a write.
            // This thread keeps the progress display and watches for Cancel;
            // errors are listed in the order of the photos, as one by one.
            std::mutex mutex;
            std::condition_variable changed;
            size_t next = 0, finished = 0, steps = 0;
            bool stop = false;
            std::exception_ptr fatal;
            std::vector<std::pair<size_t, std::string>> failed;
            auto work = [&] {
                for (;;) {
                    size_t i;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (stop || next >= candidates.size()) return;
                        i = next++;
                    }
                    bool step = false;
                    std::string error;
                    std::exception_ptr thrown;
                    if (FileStillThere(candidates[i])) {
                        try {
                            step = turnOne(candidates[i], error);
                        } catch (...) {
                            thrown = std::current_exception();
                        }
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    ++finished;
                    if (step) ++steps;
                    if (!error.empty()) failed.emplace_back(i, std::move(error));
                    if (thrown && !fatal) {
                        fatal = thrown;
                        stop = true;
                    }
                    changed.notify_one();
                }
            };
            std::vector<std::thread> workers;
            const size_t count = std::min<size_t>(route.workers, candidates.size());
            for (size_t k = 0; k < count; ++k) workers.emplace_back(work);
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (finished < next || (!stop && next < candidates.size())) {
                    const size_t shown = steps;
                    steps = 0;
                    lock.unlock();
                    if (shown) progress->setProgressBy(static_cast<int>(shown));
                    progress->update();
                    const bool cancel = progress->wantCancel();
                    lock.lock();
                    if (cancel && !stop) {
                        stop = true;
                        left = candidates.size() - next;
                    }
                    changed.wait_for(lock, std::chrono::milliseconds(50));
                }
                if (steps) progress->setProgressBy(static_cast<int>(steps));
            }
            for (auto& w : workers) w.join();
            if (fatal) std::rethrow_exception(fatal);
            std::sort(failed.begin(), failed.end());
            for (auto& f : failed) errors.push_back(std::move(f.second));
        }
    }

    if (left > 0 && route.reportStopped)
        prompts.showMessage(route.productName,
                            FormatMessage(translator.TranslateUserMessage(
                                              "Stopped before the end: %u images were not transformed."),
                                          {static_cast<int64_t>(left)}),
                            MessageIcon::Warning);

    if (!errors.empty()) {
        std::string text;
        for (const std::string& e : errors) text += e + "\n";
        prompts.showMessage("", text, MessageIcon::Error);
    }
    return static_cast<int>(errors.size());
}

int AutoRotateFolder(const std::string& folder, bool includeSubfolders, TLanguage& translator,
                     bool keepTimestamp, bool makeBackup, Host& host) {
#ifdef __GLIBC__
    // Every photo needs some tens of megabytes of buffers (the file, its
    // coefficients twice, the result). By default each one is a fresh mapping
    // whose pages are faulted in and handed back per photo, which costs about
    // as much as the transform itself. This process ends after the run, so the
    // freed memory is kept for the next photo instead.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    DeferFolderSyncs();
    ScopeExit syncFolders([] { SyncDeferredFolders(); });
    AutoRotateRoute route;
    route.productName = "Orvex";
    route.silent = SwitchPresent(host.args, "s");
    route.skipBackupCopies = true;
    route.reportStopped = true;
    // Without questions, photos are turned by several workers at once; a run
    // that may ask something turns one photo after the other.
    if (route.silent) route.workers = std::max(4u, 2 * std::thread::hardware_concurrency());
    route.transformFile = [&](const std::string& path, uint16_t code) {
        RotateImageFile(translator, path, code, keepTimestamp, makeBackup, host);
    };
    route.makeProgress = host.makeProgress;
    return RunAutoRotation(folder, includeSubfolders, translator, host.prompts, host.settings, route);
}

std::string WrapText(std::string_view text, size_t width) {
    if (width == 0) return std::string(text);
    auto isBreak = [](char c) { return c == ' ' || c == '-' || c == '\t'; };
    auto isQuote = [](char c) { return c == '\'' || c == '"'; };
    // A UTF-8 continuation byte is part of the character before it.
    auto startsCharacter = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    const size_t n = text.size();
    constexpr size_t npos = std::string_view::npos;

    std::string out;
    out.reserve(n + n / width + 2);
    size_t lineStart = 0;

    // Ends the current line after position `last` (inclusive), keeps the blanks
    // that follow on it, and starts a new line unless the text ends there or a
    // line break of its own follows.
    auto cutAfter = [&](size_t last) -> size_t {
        size_t next = last + 1;
        while (next < n && text[next] == ' ') ++next;
        out.append(text.substr(lineStart, next - lineStart));
        const bool ownBreak = next < n && (text[next] == '\n' || (text[next] == '\r' && next + 1 < n && text[next + 1] == '\n'));
        if (next < n && !ownBreak) out += '\n';
        lineStart = next;
        return next;
    };

    size_t i = 0, column = 0, lastBreak = npos;
    bool cutAtNextBreak = false;
    while (i < n) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            const size_t end = i + (c == '\n' ? 1 : 2);
            out.append(text.substr(lineStart, end - lineStart));
            lineStart = i = end;
            column = 0;
            lastBreak = npos;
            cutAtNextBreak = false;
            continue;
        }
        if (isQuote(c)) {
            // The quoted text up to the matching quote on this line is one unbreakable piece.
            size_t close = i + 1;
            while (close < n && text[close] != c && text[close] != '\n' && text[close] != '\r') ++close;
            if (close < n && text[close] == c) {
                for (size_t k = i; k <= close; ++k) column += startsCharacter(text[k]);
                i = close + 1;
            } else {
                ++column;
                ++i;
            }
        } else {
            column += startsCharacter(c);
            ++i;
            if (isBreak(c)) {
                lastBreak = i - 1;
                if (cutAtNextBreak) {
                    i = cutAfter(lastBreak);
                    column = 0;
                    lastBreak = npos;
                    cutAtNextBreak = false;
                    continue;
                }
            }
        }
        if (column >= width && !cutAtNextBreak) {
            if (lastBreak != npos) {
                i = cutAfter(lastBreak);
                column = 0;
                lastBreak = npos;
            } else {
                cutAtNextBreak = true;
            }
        }
    }
    out.append(text.substr(lineStart));
    return out;
}

}  // namespace orvex
