#include "app/main_window/settings_binder.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <functional>
#include <stdexcept>

#include "app/grid/background_reads.h"
#include "app/main_window/folder_navigator.h"
#include "app/dialogs/thumbs_per_row_dialog.h"
#include "app/bridge/utf8_text.h"
#include "app/main_window/window_dialogs.h"

namespace {

using utf8::Q;
using utf8::S;

// 0x00BBGGRR, red in the low byte, as colours are stored.
QColor ColorFromStored(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}
int32_t StoredFromColor(const QColor& c) {
    return static_cast<int32_t>(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}

}  // namespace

const char* const SettingsBinder::kDefaultWebSite = orvex::setting::webSite.defaultValue;

// The check marks that are settings, each bound to its value once: loading and
// saving both walk this table. A value that is off checks `otherwise` instead,
// when the mark has a partner in an exclusive group.
struct SettingsBinder::CheckBinding {
    const orvex::settings::BoolSetting& setting;
    const char* objectName;  // an action or a check box
    const char* otherwise = nullptr;
};

const std::vector<SettingsBinder::CheckBinding>& SettingsBinder::checkBindings() {
    namespace v = orvex::setting;
    static const std::vector<CheckBinding> bindings = {
        {v::rebuildWhenResized, "pmiRebuildWhenResized"},
        {v::keepTimestamp, "pmiKeepTimestamp"},
        {v::enlargeSmall, "pmiEnlargeSmall"},
        {v::confirmDelete, "pmiDeleteConfirm"},
        {v::lookInSubfolders, "cbSubFolders"},
        {v::highQuality, "pmiHiQuality", "pmiLowQuality"},
        {v::makeBackup, "pmiMakeBackup"},
        {v::showTree, "ActionShowTree"},
    };
    return bindings;
}

QObject* SettingsBinder::boundObject(const char* objectName) const {
    QObject* found = window_.findChild<QObject*>(QString::fromLatin1(objectName));
    if (!found) throw std::logic_error(std::string("no check mark named ") + objectName);
    return found;
}

SettingsBinder::SettingsBinder(QMainWindow& window, FolderNavigator& navigator, const orvex::Translator& language,
                               const WindowDialogs& dialogs, orvex::SettingsBackend& backend)
    : QObject(&window),
      window_(window),
      navigator_(navigator),
      language_(language),
      dialogs_(dialogs),
      backend_(backend) {
    // The window's check marks exist by now; found once, not at every look.
    for (const CheckBinding& b : checkBindings()) {
        bound_.push_back(boundObject(b.objectName));
        boundOtherwise_.push_back(b.otherwise ? boundObject(b.otherwise) : nullptr);
    }
}

QAction* SettingsBinder::mark(const char* objectName) const {
    auto* found = window_.findChild<QAction*>(QString::fromLatin1(objectName));
    if (!found) throw std::logic_error(std::string("no menu item named ") + objectName);
    return found;
}

bool SettingsBinder::isOn(const orvex::settings::BoolSetting& setting) const {
    const std::vector<CheckBinding>& bindings = checkBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
        if (&bindings[i].setting == &setting) return bound_[i]->property("checked").toBool();
    throw std::logic_error(std::string("no check mark for ") + setting.name);
}

void SettingsBinder::load(orvex::SettingsStore& store) {
    namespace v = orvex::setting;
    // Each value on its own: one that cannot be read keeps its default and is
    // not written back over what the user has stored.
    auto load = [&](const char* name, const std::function<void()>& apply) {
        try {
            apply();
        } catch (const std::exception&) {
            unloaded_.insert(QString::fromLatin1(name));
        }
    };
    const std::vector<CheckBinding>& bindings = checkBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
        load(bindings[i].setting.name, [&] {
            const bool on = store.read(bindings[i].setting);
            if (on || !boundOtherwise_[i]) bound_[i]->setProperty("checked", on);
            else boundOtherwise_[i]->setProperty("checked", true);
        });
    load(v::thumbsInRow.name, [&] {
        using namespace orvex::settings;
        const int n = store.read(v::thumbsInRow);
        columns_ = (n < kThumbsInRowMin || n > kThumbsInRowMax) ? kThumbsInRowFallback : n;
    });
    load(v::lastFolder.name, [&] { navigator_.setRecentFolder(Q(store.read(v::lastFolder))); });
    load(v::winMax.name, [&] { loadPlacement(store); });
    load(v::backColor.name, [&] { backColor_ = ColorFromStored(store.read(v::backColor)); });
    load(v::foreColor.name, [&] { foreColor_ = ColorFromStored(store.read(v::foreColor)); });
    emit coloursChanged();
    load(orvex::settings::kMruPrefix, [&] {
        using namespace orvex::settings;
        QStringList mru;
        for (int i = 0; i < kMruCount; ++i) {
            const std::string name = kMruPrefix + std::to_string(i);
            if (store.valueExists(kSection, name)) mru << Q(store.readString(kSection, name, ""));
        }
        navigator_.setMru(mru);
    });
    load(v::treeWidth.name, [&] {
        const int width = qMax(100, int(store.read(v::treeWidth)));
        navigator_.setTreeWidth(width);
        if (auto* splitter = window_.findChild<QSplitter*>("ShellSplitter"))
            splitter->setSizes({width, qMax(100, window_.width() - width)});
    });
}

void SettingsBinder::loadPlacement(orvex::SettingsStore& store) {
    using namespace orvex::settings;
    namespace v = orvex::setting;
    const bool maximized = store.read(v::winMax);
    const int width = qMax(window_.minimumWidth(), int(store.read(v::winWidth)));
    const int height = qMax(window_.minimumHeight(), int(store.read(v::winHeight)));
    window_.resize(width, height);
    const QRect screen =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 800, 600);
    const int centredTop = screen.height() / 2 - height / 2;
    const int centredLeft = screen.width() / 2 - width / 2;
    // The place's default depends on the screen: centred on it.
    int top = store.readInteger(kSection, v::winTop.name, centredTop);
    int left = store.readInteger(kSection, v::winLeft.name, centredLeft);
    // A place on no screen today (a monitor unplugged) would hide the window.
    bool visible = false;
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(QRect(left, top, width, height))) visible = true;
    if (!visible) {
        top = centredTop;
        left = centredLeft;
    }
    window_.move(left, top);
    // The stored normal bounds are kept under a maximized window, for its restore.
    if (maximized) window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
}

void SettingsBinder::save() {
    namespace v = orvex::setting;
    using orvex::settings::kMruCount;
    using orvex::settings::kMruPrefix;
    orvex::SettingsStore store(backend_);
    // Everything goes to the store in one write.
    orvex::SettingsBatch batch(store);
    auto saved = [&](const char* name) { return !unloaded_.contains(QString::fromLatin1(name)); };
    const std::vector<CheckBinding>& bindings = checkBindings();
    for (size_t i = 0; i < bindings.size(); ++i)
        if (saved(bindings[i].setting.name)) batch.set(bindings[i].setting, bound_[i]->property("checked").toBool());
    if (saved(v::backColor.name)) batch.set(v::backColor, StoredFromColor(backColor_));
    if (saved(v::foreColor.name)) batch.set(v::foreColor, StoredFromColor(foreColor_));
    const bool maximized = window_.windowState() & Qt::WindowMaximized;
    if (saved(v::winMax.name)) {
        batch.set(v::winMax, maximized);
        if (!maximized) {
            // Minimized: the restored bounds. The size is the client area, the
            // place the frame's corner, so a start and a close never drift.
            const QSize size =
                (window_.windowState() & Qt::WindowMinimized) ? window_.normalGeometry().size() : window_.size();
            batch.set(v::winWidth, size.width());
            batch.set(v::winHeight, size.height());
            // Wayland lets no client know or choose its place.
            if (QGuiApplication::platformName() != QLatin1String("wayland")) {
                batch.set(v::winTop, window_.pos().y());
                batch.set(v::winLeft, window_.pos().x());
            }
        }
    }
    if (saved(v::language.name)) batch.set(v::language, language_.languageFile());
    // The folder shown, never a text typed into the box and not opened.
    const QString current = navigator_.currentFolder();
    // A folder on a share that does not answer at once was shown all the same: it is kept.
    if (saved(v::lastFolder.name) && !current.isEmpty() && BackgroundReads::folderWithin(current).value_or(true))
        batch.set(v::lastFolder, S(QFileInfo(current).absoluteFilePath()));
    if (saved(v::thumbsInRow.name)) batch.set(v::thumbsInRow, columns_);
    if (saved(kMruPrefix)) {
        const QStringList& mru = navigator_.mru();
        for (int i = 0; i < mru.size(); ++i) batch.setText(kMruPrefix + std::to_string(i), S(mru[i]));
        // Values past the list are kept as they are, unless the user removed
        // favourites: then they would come back at the next start.
        if (navigator_.mruShrunk())
            for (int i = int(mru.size()); i < kMruCount; ++i) batch.remove(kMruPrefix + std::to_string(i));
    }
    if (saved(v::treeWidth.name)) batch.set(v::treeWidth, navigator_.treeWidth());
    batch.commit();
}

// ---------------------------------------------------------------- the Options menu's values

void SettingsBinder::chooseColumns() {
    ThumbsPerRowDialog dialog(&window_, language_.languageFile(), columns_);
    if (!dialogs_.runThumbForm(dialog)) return;
    columns_ = dialog.columns();
    emit layoutWanted();
}

void SettingsBinder::chooseBackColor() {
    // Preset with the colour in use, not black: the user adjusts rather than starts over.
    const QColor chosen = dialogs_.pickColor(backColor_);
    if (!chosen.isValid()) return;
    backColor_ = chosen;
    emit coloursChanged();  // repainted at once, no thumbnail is made again
}

void SettingsBinder::chooseForeColor() {
    const QColor chosen = dialogs_.pickColor(foreColor_);
    if (!chosen.isValid()) return;
    foreColor_ = chosen;
    emit coloursChanged();
    emit layoutWanted();
}

void SettingsBinder::displayCropClicked() {
    orvex::SettingsStore store(backend_);
    store.write(orvex::setting::displayCropWarning, mark("pmiDisplayCrop")->isChecked());
}

void SettingsBinder::confirmAutoRotationClicked() {
    QAction* confirm = mark("pmiConfirmAutoRotation");
    // Qt has already toggled the mark: the state the user saw is the opposite.
    const bool wasShown = !confirm->isChecked();
    orvex::SettingsStore store(backend_);
    store.setAutoRotateConfirmationSuppressed(wasShown);
    confirm->setChecked(!wasShown);
}

void SettingsBinder::refreshOutsideValues() {
    orvex::SettingsStore store(backend_);
    mark("pmiDisplayCrop")->setChecked(store.read(orvex::setting::displayCropWarning));
    mark("pmiConfirmAutoRotation")->setChecked(!store.autoRotateConfirmationSuppressed());
}

QUrl SettingsBinder::webSite() const {
    orvex::SettingsStore store(backend_);
    const QUrl url(Q(store.read(orvex::setting::webSite)), QUrl::StrictMode);
    // Only a web page: a stored text must never open a local file or another program.
    if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty()) return url;
    return QUrl(QString::fromLatin1(kDefaultWebSite));
}
