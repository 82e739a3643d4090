#include "app/main_window/orvex_main.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "core/base/version.h"
#include "cli/console_progress.h"
#include "cli/console_prompts.h"
#include "app/main_window/main_window.h"
#include "app/main_window/photo_commands.h"
#include "core/operations/kept_original_message.h"
#include "core/files/overwrite_journal.h"
#include "app/main_window/instance_lock.h"
#include "core/text/language.h"
#include "core/text/language_folders.h"
#include "core/settings/settings_store.h"
#include "core/settings/settings_schema.h"
#include "app/dialogs/progress_window.h"
#include "app/dialogs/qt_prompts.h"
#include "app/bridge/qt_settings.h"
#include "app/bridge/utf8_text.h"
#include "app/bridge/window_text.h"

namespace {

// What recovery said at start, for the window to show as well: a window user
// never sees stderr.
std::vector<std::string>& KeptOriginalTexts() {
    static std::vector<std::string> texts;
    return texts;
}

// Copies of originals that recovery had to keep are said once, at start, in
// the user's language, with where they are.
void ReportKeptOriginals(const std::vector<orvex::KeptOriginal>& kept) {
    if (kept.empty()) return;
    QSettingsBackend backend;
    orvex::SettingsStore settings(backend);
    orvex::Translator translator;
    translator.setLanguageFile(
        orvex::LanguageFileToUse(settings.read(orvex::setting::language), orvex::ExecutableFolder()));
    for (const orvex::KeptOriginal& k : kept) {
        const std::string text = orvex::KeptOriginalMessage(translator, k);
        std::cerr << text << "\n";
        KeptOriginalTexts().push_back(text);
    }
}

// Qt takes its own options ("-style", "-reverse", ...) out of the arguments it
// is given; a photo named like one must reach us untouched, so Qt only sees
// the program name. Both live as long as the application object.
int gQtArgc = 1;
char* gQtArgv[2] = {nullptr, nullptr};

void SetUpApplication() {
    QApplication::setApplicationName(orvex::kProductName);
    QApplication::setOrganizationName(orvex::kOrganizationName);
    QApplication::setApplicationDisplayName(orvex::kProductName);
    // The menu entry's name, so the desktop pairs the window with it and its icon.
    QGuiApplication::setDesktopFileName("org.kelmara.Orvex");
    QApplication::setWindowIcon(QIcon(":/icons/orvex.svg"));
}

bool DisplayAnswers();

// A text said before the window exists, in the language the window would speak.
std::string StartMessage(const char* english) {
    QSettingsBackend backend;
    orvex::SettingsStore settings(backend);
    orvex::Translator translator;
    translator.setLanguageFile(
        orvex::LanguageFileToUse(settings.read(orvex::setting::language), orvex::ExecutableFolder()));
    return utf8::S(windowtext::Reason(&translator, english));
}

int RunWindowed(const std::vector<std::string>& args) {
    constexpr const char* kWithoutDisplay = "The command line works without one, for example: orvex -r photo.jpg";
    if (!HasDisplay()) {
        std::cerr << StartMessage(
                         "Orvex needs a display to open its window, and neither DISPLAY nor WAYLAND_DISPLAY is set.")
                  << "\n"
                  << StartMessage(kWithoutDisplay) << "\n";
        return 1;
    }
    if (!DisplayAnswers()) {
        std::cerr << StartMessage("Orvex cannot open its window: the display does not answer.") << "\n"
                  << StartMessage(kWithoutDisplay) << "\n";
        return 1;
    }
    InstanceLock instance;  // held until the window's event loop has ended
    QApplication app(gQtArgc, gQtArgv);
    SetUpApplication();
    MainWindow form(WindowOptions(args));
    form.show();
    if (!KeptOriginalTexts().empty()) {
        std::string text;
        for (const std::string& t : KeptOriginalTexts()) text += (text.empty() ? "" : "\n\n") + t;
        QTimer::singleShot(
            0, &form, [&form, text] { form.commands().prompts().showMessage("", text, orvex::MessageIcon::Warning); });
    }
    return app.exec();
}

constexpr int kProbeMillis = 3000;  // a display that has not answered by then is taken for none

// Waits until fd is ready for events, at most until the deadline.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return (p.revents & events) != 0;
        if (n == 0 || errno != EINTR) return false;
    }
}

// Connects without ever blocking past the deadline.
bool ConnectBy(int fd, const sockaddr* addr, socklen_t len, std::chrono::steady_clock::time_point deadline) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, addr, len) == 0) return true;
    if (errno != EINPROGRESS) return false;
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t errLen = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

int ConnectLocal(const std::string& socketPath, bool abstract, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
    if (socketPath.size() + offset >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path + offset, socketPath.data(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socketPath.size());
    if (ConnectBy(fd, reinterpret_cast<sockaddr*>(&addr), len, deadline)) return fd;
    close(fd);
    return -1;
}

int ConnectTcp(const std::string& host, int port, std::chrono::steady_clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (ConnectBy(fd, a->ai_addr, a->ai_addrlen, deadline)) result = fd;
        else close(fd);
    }
    freeaddrinfo(found);
    return result;
}

// Whether an X server answers on fd: the opening of a connection is sent, and
// any reply (accepted, refused, or a request to authenticate) shows a live
// server. A forwarded display whose far end is gone never replies, or hangs up.
bool XServerReplies(int fd, std::chrono::steady_clock::time_point deadline) {
    const unsigned char hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) return false;
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    unsigned char reply = 0;
    return recv(fd, &reply, 1, 0) == 1;
}

// Qt aborts the process when it cannot open the display, so the display is
// probed first, whatever its form (":0", "unix:0", "host:10.0",
// "tcp/host:0", "[::1]:0"), with a time limit: a display that does not answer
// counts as none, and the command line goes on on the console.
bool DisplayAnswers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMillis);
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
        std::string path = w;
        if (path[0] != '/') {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            path = std::string(runtime ? runtime : "") + "/" + path;
        }
        const int fd = ConnectLocal(path, false, deadline);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x) return false;
    const std::string display = x;
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = display.substr(0, colon);
    if (const size_t slash = host.find('/'); slash != std::string::npos && host[0] != '/')
        host = host.substr(slash + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return false;
    int fd = -1;
    if (host.empty() || host == "unix") {
        const std::string socketPath = "/tmp/.X11-unix/X" + number;
        fd = ConnectLocal(socketPath, true, deadline);
        if (fd < 0) fd = ConnectLocal(socketPath, false, deadline);
    } else {
        fd = ConnectTcp(host, 6000 + std::stoi(number), deadline);
    }
    if (fd < 0) return false;
    const bool answers = XServerReplies(fd, deadline);
    close(fd);
    return answers;
}

// Qt dialogs where a display answers, the terminal otherwise; decided the first
// time something has to be shown, so a silent run never touches the display.
class CommandLinePrompts : public orvex::Prompts {
public:
    explicit CommandLinePrompts(std::function<void()> ensureApp) {
        qt_.setEchoToStderr(true);
        qt_.setBeforeDialog(std::move(ensureApp));
    }
    // Questions and buttons in the language the run speaks.
    void setLanguageFile(const std::string& path) {
        language_.setLanguageFile(path);
        qt_.setTranslator(&language_);
        console_.setLanguageFile(path);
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
    orvex::Translator language_;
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
    prompts.setLanguageFile(
        orvex::LanguageFileToUse(settings.read(orvex::setting::language), orvex::ExecutableFolder()));
    orvex::Host host{prompts, settings, {}};
    host.makeProgress = [&]() -> std::unique_ptr<orvex::ProgressSink> {
        if (!prompts.gui()) return orvex::MakeConsoleProgress();
        ensureApp();
        return std::make_unique<ProgressWindow>(nullptr);
    };

    const int status = orvex::RunCommandLine(args, host);
    if (app) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

}  // namespace

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

MainWindow::Options WindowOptions(const std::vector<std::string>& args) {
    MainWindow::Options options;
    options.openLastFolder = orvex::SwitchPresent(args, "openlastfolder");
    options.silent = orvex::SwitchPresent(args, "s");
    return options;
}

int OrvexMain(int argc, char** argv) {
    // A file size limit must fail the write with "file too large", which the
    // transform reports and recovers from, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    ReportKeptOriginals(orvex::RecoverInterruptedWrites());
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
