#include "orvex_main.h"

#include <QApplication>
#include <QIcon>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>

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
    // The menu entry's name, so the desktop pairs the window with it and its icon.
    QGuiApplication::setDesktopFileName("org.kelmara.Orvex");
    QApplication::setWindowIcon(QIcon(":/icons/orvex.svg"));
}

int RunWindowed(const std::vector<std::string>& args) {
    if (!HasDisplay()) {
        std::cerr << "Orvex needs a display to open its window, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "The command line works without one, for example: orvex -r photo.jpg\n";
        return 1;
    }
    InstanceLock instance;  // held until the window's event loop has ended
    QApplication app(gQtArgc, gQtArgv);
    SetUpApplication();
    TFormOrvex::Options options;
    for (const std::string& a : args) options.args << QString::fromLocal8Bit(a.data(), qsizetype(a.size()));
    TFormOrvex form(options);
    form.show();
    return app.exec();
}

bool ConnectsTo(const std::string& socketPath, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
    if (socketPath.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, socketPath.data(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socketPath.size());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    close(fd);
    return ok;
}

// Qt aborts the process when it cannot open the display; a local display
// whose socket does not answer is therefore treated as no display at all.
// Displays over the network (ssh forwarding) are trusted as they are.
bool DisplayAnswers() {
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
        std::string path = w;
        if (path[0] != '/') {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            path = std::string(runtime ? runtime : "") + "/" + path;
        }
        if (ConnectsTo(path, false)) return true;
    }
    if (const char* x = std::getenv("DISPLAY"); x && *x) {
        const std::string display = x;
        const size_t colon = display.rfind(':');
        if (colon == std::string::npos) return false;
        const std::string host = display.substr(0, colon);
        if (!host.empty() && host != "unix") return true;
        const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
        const std::string socketPath = "/tmp/.X11-unix/X" + number;
        return ConnectsTo(socketPath, true) || ConnectsTo(socketPath, false);
    }
    return false;
}

// Qt dialogs where a display answers, the terminal otherwise; decided the first
// time something has to be shown, so a silent run never touches the display.
class CommandLinePrompts : public orvex::Prompts {
public:
    explicit CommandLinePrompts(std::function<void()> ensureApp) {
        qt_.setEchoToStderr(true);
        qt_.setBeforeDialog(std::move(ensureApp));
    }
    bool gui() {
        if (!gui_) gui_ = HasDisplay() && DisplayAnswers();
        return *gui_;
    }
    orvex::CropWarningAnswer cropWarning(const std::string& c, const std::string& t, const std::string& k) override {
        return pick().cropWarning(c, t, k);
    }
    bool askYesNo(const std::string& c, const std::string& t) override { return pick().askYesNo(c, t); }
    orvex::ConfirmAnswer confirm(const std::string& c, const std::string& t, const std::string& k) override {
        return pick().confirm(c, t, k);
    }
    void showMessage(const std::string& c, const std::string& t, orvex::MessageIcon i) override {
        pick().showMessage(c, t, i);
    }

private:
    orvex::Prompts& pick() { return gui() ? static_cast<orvex::Prompts&>(qt_) : console_; }
    std::optional<bool> gui_;
    QtPrompts qt_;
    orvex::ConsolePrompts console_;
};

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

    CommandLinePrompts prompts(ensureApp);
    orvex::Host host{prompts, settings, args, {}};
    host.makeProgress = [&]() -> std::unique_ptr<orvex::ProgressSink> {
        if (!prompts.gui()) return orvex::MakeConsoleProgress();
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
        return orvex::WantsWindowedMode(args) ? RunWindowed(args) : RunCommandLineMode(args);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
