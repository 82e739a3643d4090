// How long the window goes without a repaint while it works on a folder that
// answers slowly (a share): the grid asks for a repaint every 10 ms, and the
// longest gap between two repaints is measured while the folder is opened
// through the path box, a photo of it is turned, and one is renamed. A window
// whose thread waits on the share shows that wait as a gap; one that never
// waits stays near the 10 ms it asks for.
// Usage: bench_window_gaps FOLDER   (at least two photos in FOLDER; prints one
// line per step: "open|turn|rename  longest gap N ms  over M ms")
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/grid/thumbnail_grid.h"
#include "app/main_window/main_window.h"
#include "app/main_window/photo_commands.h"
#include "core/settings/settings_store.h"
#include "support/scripted_prompts.h"

namespace {

// Repaints of the grid, asked for every 10 ms; the longest time between two.
class GapWatch : public QObject {
public:
    explicit GapWatch(QWidget* view) : view_(view) {
        view->installEventFilter(this);
        ask_.setInterval(10);
        QObject::connect(&ask_, &QTimer::timeout, view, [view] { view->update(); });
        ask_.start();
        clock_.start();
    }
    void restart() {
        longest_ = 0;
        last_ = clock_.elapsed();
        began_ = last_;
    }
    qint64 longest() const { return std::max(longest_, clock_.elapsed() - last_); }
    qint64 elapsed() const { return clock_.elapsed() - began_; }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        }
        return false;
    }

private:
    QWidget* view_;
    QTimer ask_;
    QElapsedTimer clock_;
    qint64 last_ = 0, began_ = 0, longest_ = 0;
};

// Runs the event loop until done() holds (or two minutes pass).
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString folder = QFile::decodeName(argv[1]);
    orvex::MemorySettingsBackend backend;
    backend.writeText("Main", "DisplayCropWarning", "0");
    orvex::ScriptedPrompts prompts;
    MainWindow::Options options;
    options.backend = &backend;
    MainWindow form(options);
    form.commands().setPrompts(&prompts);
    form.dialogs().setAskText([](const QString&, const QString&, const QString& text, bool* ok) {
        *ok = true;
        return text + QStringLiteral("_renamed");
    });
    form.show();
    auto* grid = form.findChild<ThumbnailGrid*>(QStringLiteral("DrawGrid"));
    GapWatch watch(grid->viewport());
    WaitFor([&] { return form.isVisible(); });
    auto report = [&](const char* step, bool ok) {
        std::printf("%-7s longest gap %4lld ms  over %5lld ms%s\n", step, static_cast<long long>(watch.longest()),
                    static_cast<long long>(watch.elapsed()), ok ? "" : "  (did not finish)");
        std::fflush(stdout);
    };
    // The first screen of thumbnails in (the rest may follow in the background).
    auto idle = [&] { return !grid->isBusy(); };

    // The folder typed into the path box, as a user opens a share.
    watch.restart();
    auto* box = form.findChild<QLineEdit*>(QStringLiteral("edPath"));
    box->setText(folder);
    emit box->returnPressed();
    bool ok = WaitFor([&] { return form.currentFolder() == folder && grid->imageCount() >= 2 && idle(); });
    report("open", ok);
    if (!ok) return 1;

    // The first photo turned right, until its new thumbnail is in.
    grid->setCurrentCell(0, 0, true);
    WaitFor([&] { return !grid->fileName().isEmpty(); });
    watch.restart();
    form.findChild<QAction*>(QStringLiteral("ActionRotateRight"))->trigger();
    ok = WaitFor([&] { return idle() && grid->thumbnailIsFinal(0); });
    report("turn", ok);

    // The second photo renamed.
    // The choice is confirmed by a read off the window's thread: until then the first photo is the file.
    const QString first = grid->fileName();
    grid->setCurrentCell(1 % grid->colCount(), 1 / grid->colCount(), true);
    WaitFor([&] { return !grid->fileName().isEmpty() && grid->fileName() != first; });
    const QString before = grid->fileName();
    const size_t saidBefore = prompts.shown.size();
    watch.restart();
    form.findChild<QAction*>(QStringLiteral("ActionRename"))->trigger();
    ok = WaitFor([&] { return (idle() && grid->indexOfPath(before) < 0) || prompts.shown.size() > saidBefore; }) &&
         grid->indexOfPath(before) < 0;
    report("rename", ok);
    // What the window said instead, when it did not rename.
    if (!ok)
        for (const auto& said : prompts.shown) std::printf("        said: %s\n", said.text.c_str());
    return 0;
}
