#include "orvex_main.h"

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "command_line.h"
#include "console_progress.h"
#include "console_prompts.h"
#include "form_orvex.h"
#include "instance_lock.h"
#include "progress_window.h"
#include "qt_prompts.h"
#include "qt_settings.h"

namespace {

constexpr const char* kTitle = "Orvex";

// Qt takes its own options ("-style", "-reverse", ...) out of the arguments it
// is given; a photo named like one must reach us untouched, so Qt only sees
// the program name. Both live as long as the application object.
int gQtArgc = 1;
char* gQtArgv[2] = {nullptr, nullptr};

void SetUpApplication() {
    QApplication::setApplicationName(kTitle);
    QApplication::setOrganizationName("Kelmara");
    QApplication::setApplicationDisplayName(kTitle);
}

int RunWindowed() {
    if (!HasDisplay()) {
        std::cerr << "Orvex needs a display to open its window, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "The command line works without one, for example: orvex -r photo.jpg\n";
        return 1;
    }
    InstanceLock instance;  // held until the window's event loop has ended
    QApplication app(gQtArgc, gQtArgv);
    SetUpApplication();
    TFormOrvex form;
    form.show();
    return app.exec();
}

int RunCommandLineMode(const std::vector<std::string>& args) {
    QSettingsBackend backend;
    orvex::SettingsStore settings(backend);

    // The application object is made only when a dialog or the progress window
    // is really needed, so a run that shows nothing never touches the display.
    std::unique_ptr<QApplication> app;
    auto ensureApp = [&] {
        if (app) return;
        app = std::make_unique<QApplication>(gQtArgc, gQtArgv);
        SetUpApplication();
    };

    const bool gui = HasDisplay();
    orvex::ConsolePrompts consolePrompts;
    QtPrompts qtPrompts;
    qtPrompts.setEchoToStderr(true);
    qtPrompts.setBeforeDialog(ensureApp);
    orvex::Prompts& prompts = gui ? static_cast<orvex::Prompts&>(qtPrompts) : consolePrompts;

    orvex::Host host{prompts, settings, args, {}};
    host.makeProgress = [&]() -> std::unique_ptr<orvex::ProgressSink> {
        if (!gui) return orvex::MakeConsoleProgress();
        ensureApp();
        return std::make_unique<TProgressWindow>(nullptr);
    };

    const int status = orvex::RunCommandLine(host);
    if (app) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

}  // namespace

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int OrvexMain(int argc, char** argv) {
    static char fallbackName[] = "orvex";
    gQtArgv[0] = argc > 0 && argv[0] ? argv[0] : fallbackName;
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back(fallbackName);
    try {
        return orvex::WantsWindowedMode(args) ? RunWindowed() : RunCommandLineMode(args);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
