#include "app/main_window/main_window.h"

#include "app/bridge/window_text.h"
#include "core/base/version.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/grid/background_reads.h"
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QAbstractButton>
#include <QMessageBox>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "app/main_window/action_registry.h"
#include "app/main_window/folder_navigator.h"
#include "core/files/folder_scan.h"
#include "app/main_window/folder_tree.h"
#include "app/bridge/form_translation.h"
#include "app/bridge/icons.h"
#include "core/text/language_file.h"
#include "core/text/language_folders.h"
#include "app/bridge/language_numbers.h"
#include "app/main_window/load_progress.h"
#include "app/bridge/menu_button_accessible.h"
#include "core/text/message_format.h"
#include "app/main_window/photo_commands.h"
#include "app/dialogs/progress_window.h"
#include "app/bridge/qt_settings.h"
#include "app/main_window/settings_binder.h"
#include "core/settings/settings_schema.h"
#include "core/text/text_compare.h"
#include "core/thumbnails/thumbnail_cache.h"
#include "app/grid/thumbnail_grid.h"
#include "app/bridge/utf8_text.h"

namespace {

using utf8::Q;
using utf8::S;

// A language menu caption: the file name without its last extension, its first
// letter a capital when it is one of a to z.
QString LanguageCaption(const QString& fileName) {
    QString caption = fileName;
    if (!caption.isEmpty() && caption[0] >= 'a' && caption[0] <= 'z') caption[0] = caption[0].toUpper();
    const qsizetype dot = caption.lastIndexOf('.');
    return dot >= 0 ? caption.left(dot) : caption;
}

}  // namespace

MainWindow::MainWindow() : MainWindow(Options{}) {}

MainWindow::MainWindow(const Options& options, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(this, language_),
      openLastFolderAtStart_(options.openLastFolder),
      silent_(options.silent),
      languageFolders_(options.languageFolders),
      reads_(std::make_unique<BackgroundReads>(this)) {
    if (options.backend) {
        backend_ = options.backend;
    } else {
        ownBackend_ = std::make_unique<QSettingsBackend>();
        backend_ = ownBackend_.get();
    }
    if (languageFolders_.isEmpty()) {
        // Beside the executable in the build tree; in the data folder once installed.
        for (const auto& folder : orvex::LanguageFolders(orvex::ExecutableFolder()))
            languageFolders_ << Q(folder.string());
    }
    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(kResizeSettleMs);
    connect(&resizeTimer_, &QTimer::timeout, this, [this] { dialogs_.guard([this] { resizeSettled(); }); });
    UseLanguageNumbers(language_);  // counts in the language's way, from its first use
    buildWindow();
}

MainWindow::~MainWindow() = default;

QString MainWindow::translateUserMessage(const char* english) const { return dialogs_.translate(english); }

QWidget* MainWindow::gridWidget() const { return grid_; }

int MainWindow::imageCount() const { return grid_->imageCount(); }

QString MainWindow::currentFolder() const { return navigator_->currentFolder(); }

// ---------------------------------------------------------------- creation

void MainWindow::buildWindow() {
    InstallMenuButtonAccessibility();
    setObjectName("FormOrvex");
    const QString title = QApplication::applicationDisplayName();
    setWindowTitle(title.isEmpty() ? QString::fromLatin1(orvex::kProductName) : title);
    setMinimumSize(800, 600);
    resize(800, 600);
    setWindowIcon(LoadIcon("orvex", "orvex"));

    buildActions();
    buildMenus();
    buildToolBar();
    buildClientArea();
    binder_ = new SettingsBinder(*this, *navigator_, language_, dialogs_, *backend_);
    commands_ = new PhotoCommands(this, *grid_, language_, dialogs_, *binder_, *navigator_, *backend_, silent_);
    connectGrid();
    bindGridKeys();
    buildStatusBar();

    connectParts();
    buildLanguageMenu();
    registerTranslations();
    formtranslation::Translate(language_, this);  // no language yet: records the designed texts
    retranslateCodeTexts();
    updateTreeVisibility();
    updateActions();
    grid_->setFocus();
    setFocusOrder();

    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { dialogs_.guard([this] { binder_->save(); }); });
}

// The path bar above; below it the folder tree and the grid, side by side.
void MainWindow::buildClientArea() {
    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(navigator_->buildPathBar(central));

    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setObjectName("ShellSplitter");
    splitter_->setChildrenCollapsible(false);
    FolderTree* tree = navigator_->buildTree(splitter_);
    grid_ = new ThumbnailGrid(splitter_);
    grid_->setObjectName("DrawGrid");
    // However the splitter is dragged, at least one cell stays in view.
    grid_->setMinimumWidth(ThumbnailGrid::kMinCellWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
    grid_->setTranslator(&language_);
    new LoadProgress(grid_->loader(), grid_, &language_, this);
    splitter_->addWidget(tree);
    splitter_->addWidget(grid_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({150, 650});
    column->addWidget(splitter_, 1);
    navigator_->setFocusAfterChoice(grid_);
    setCentralWidget(central);
}

// Tab follows the layout: the path bar from left to right, the folder tree,
// the grid, then the tool bar's buttons, and round again.
void MainWindow::setFocusOrder() {
    QList<QWidget*> chain;
    for (const char* name : {"btnRecent", "edPath", "btnBrowse", "cbSubFolders"})
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) chain << w;
    chain << navigator_->tree() << grid_;
    for (const ToolBarSlot& slot : ToolBarLayout())
        if (auto* b = toolBar_->findChild<QToolButton*>(QString::fromLatin1(slot.buttonName))) chain << b;
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

// Keys that turn photos work only while the grid has the focus.
void MainWindow::bindGridKeys() {
    for (const ActionSpec& spec : MainWindowActions()) {
        if (spec.kind != ActionKind::Command) continue;
        QAction* a = action(spec.objectName);
        if (spec.scope == KeyScope::Grid) grid_->addAction(a);
        for (const QKeySequence& key : spec.gridOnlyKeys) {
            auto* sc = new QShortcut(key, grid_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
            connect(sc, &QShortcut::activated, a, &QAction::trigger);
        }
    }
}

// The chosen photo's size (and the warning about unreadable photos) on the
// left, the count of photos on the right.
void MainWindow::buildStatusBar() {
    statusPanel0_ = new QLabel(this);
    statusPanel0_->setObjectName("StatusPanel0");
    statusPanel0_->setMinimumWidth(200);
    statusPanel1_ = new QLabel(this);
    statusPanel1_->setObjectName("StatusPanel1");
    statusPanel1_->setMinimumWidth(50);
    statusBar()->setObjectName("StatusBar");
    statusBar()->addWidget(statusPanel0_, 1);
    statusBar()->addPermanentWidget(statusPanel1_);
}

void MainWindow::connectGrid() {
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        updateActions();
        popupMenu_->popup(grid_->viewport()->mapToGlobal(at));
    });
    connect(grid_, &ThumbnailGrid::selectionChanged, this,
            [this] { setSelectionState(grid_->selectionCount(), grid_->imageChosen()); });
    connect(grid_, &ThumbnailGrid::statusText, this, [this](int panel, const QString& text) {
        if (panel != 0) {
            statusPanel1_->setText(text);
            return;
        }
        // The warning about unreadable photos stays beside the size shown until
        // the next load (which begins with an empty text), not overwritten by
        // the next photo chosen.
        if (text == unreadableWarning_) {
            unreadableKept_ = true;
        } else {
            if (text.isEmpty()) unreadableKept_ = false;
            photoSize_ = text;
        }
        showSizeAndWarning();
    });
    connect(grid_, &ThumbnailGrid::imageActivated, this, [this] { action("ActionOpen")->trigger(); });
    connect(grid_, &ThumbnailGrid::loadRefused, this, [] {
        // Another long operation runs: its progress window comes to the front.
        if (ProgressDialog* w = ProgressDialog::findRunning()) {
            w->raise();
            w->activateWindow();
        }
    });
    connect(grid_, &ThumbnailGrid::folderLoaded, this,
            [this] { setSelectionState(grid_->selectionCount(), grid_->imageChosen()); });
    connect(grid_, &ThumbnailGrid::busyChanged, this, [this](bool busy) {
        updateActions();
        // A close asked for during a long operation happens once it has unwound.
        if (!busy && closeWhenIdle_) QTimer::singleShot(0, this, &QWidget::close);
        // So does a reload the subfolder box asked for: from the event loop, once
        // the operation that was busy has returned.
        if (!busy && reloadWhenIdle_ && !closeWhenIdle_)
            QTimer::singleShot(0, this, [this] {
                dialogs_.guard([this] {
                    const QString current = currentFolder();
                    if (!reloadWhenIdle_ || grid_->isBusy() || current.isEmpty()) return;
                    // Whether the folder is still there is asked off this thread: it may be on a share.
                    reads_->checkFolder(current, [this, current](bool isFolder) {
                        dialogs_.guard([&] {
                            if (isFolder && reloadWhenIdle_ && !grid_->isBusy() && current == currentFolder())
                                loadFolder(current);
                        });
                    });
                });
            });
    });
}

// What the parts tell the window.
void MainWindow::connectParts() {
    connect(navigator_, &FolderNavigator::folderChosen, this, [this](const QString& folder, bool layoutFirst) {
        // The cells get their size from the window as it is now, then the folder loads once.
        if (layoutFirst && !grid_->isBusy()) {
            grid_->setCurrentFolder(QString(), false);
            layoutGrid();
        }
        loadFolder(folder);
    });
    connect(navigator_, &FolderNavigator::subfoldersToggled, this, [this] { subfoldersToggled(); });
    connect(action("ActionShowTree"), &QAction::toggled, this,
            [this] { dialogs_.guard([this] { updateTreeVisibility(); }); });
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (navigator_->tree()->isVisible()) navigator_->setTreeWidth(qMax(100, splitter_->sizes().value(0)));
        // The grid's width changed: lay out once the drag settles.
        layoutWhenSettled();
    });
    connect(binder_, &SettingsBinder::coloursChanged, this, [this] { applyColours(); });
    connect(binder_, &SettingsBinder::layoutWanted, this, [this] { layoutGrid(); });
    connect(commands_, &PhotoCommands::photosRemoved, this, [this] {
        updateFileCount();
        // No size until a photo is chosen; a warning about unreadable photos stays.
        photoSize_.clear();
        showSizeAndWarning();
    });
}

void MainWindow::subfoldersToggled() {
    const QString current = currentFolder();
    if (current.isEmpty()) return;
    reads_->checkFolder(current, [this, current](bool isFolder) {
        dialogs_.guard([&] {
            if (!isFolder || current != currentFolder()) return;
            // Ticked during a folder load: a new load replaces it. Ticked while
            // another long operation runs: the grid follows the box once it is over.
            if (grid_->isBusy() && !grid_->isLoading()) reloadWhenIdle_ = true;
            else loadFolder(current);
        });
    });
}

void MainWindow::buildActions() {
    for (const ActionSpec& spec : MainWindowActions()) {
        if (spec.kind != ActionKind::Command) continue;
        auto* a = new QAction(QString::fromUtf8(spec.caption), this);
        a->setObjectName(spec.objectName);
        a->setToolTip(QString::fromUtf8(spec.hint));
        a->setData(spec.tag);
        a->setCheckable(spec.checkable);
        if (*spec.icon || *spec.themeIcon) a->setIcon(LoadIcon(spec.icon, spec.themeIcon));
        a->setIconVisibleInMenu(true);
        a->setShortcuts(spec.keys);
        a->setShortcutContext(spec.scope == KeyScope::Grid ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut);
        if (spec.scope == KeyScope::Window) addAction(a);
        actions_.insert(a->objectName(), a);
        const ActionSpec* s = &spec;
        connect(a, &QAction::triggered, this, [this, a, s] {
            dialogs_.guard([this, a, s] {
                // A key can arrive before the states are recomputed: check again.
                updateActions();
                if (!a->isEnabled()) return;
                // While a path is being typed the commands on photos rest.
                if (navigator_->pathBox()->hasFocus() && !s->whileTyping) return;
                if (s->handler) s->handler(*this);
            });
        });
    }
}

void MainWindow::buildMenus() {
    popupMenu_ = new QMenu(this);
    popupMenu_->setObjectName("PopupMenu");
    for (const char* name : {"ActionOpen", "ActionRotateLeft", "ActionRotateRight", "ActionRotate180",
                             "ActionDisplayExif", "ActionFlipHor", "ActionFlipVer"})
        popupMenu_->addAction(action(name));
    popupMenu_->setDefaultAction(action("ActionOpen"));
    popupMenu_->addSeparator();
    popupMenu_->addAction(action("ActionRename"));
    popupMenu_->addAction(action("ActionDelete"));

    auto* flipMenu = new QMenu(this);
    flipMenu->setObjectName("pmFlip");
    flipMenu->addAction(action("ActionFlipHor"));
    flipMenu->addAction(action("ActionFlipVer"));

    navigator_ = new FolderNavigator(this, dialogs_);  // its favourites menu, "pmMru", comes next

    optionsMenu_ = new QMenu(this);
    optionsMenu_->setObjectName("pmOptions");
    for (const char* name : OptionsMenuLayout()) {
        if (name[0] == '-') {
            optionsMenu_->addSeparator()->setObjectName(name + 1);
        } else if (name[0] == '*') {
            languageMenu_ = optionsMenu_->addMenu(QStringLiteral("Language"));
            languageMenu_->setObjectName("pmiLanguage");
            languageMenu_->menuAction()->setObjectName("pmiLanguageItem");
        } else if (QAction* command = action(name)) {
            optionsMenu_->addAction(command);
        } else {
            const ActionSpec* spec = FindActionSpec(QString::fromLatin1(name));
            auto* a = new QAction(QString::fromUtf8(spec->caption), optionsMenu_);
            a->setObjectName(spec->objectName);
            a->setCheckable(spec->checkable);
            optionsMenu_->addAction(a);
            actions_.insert(a->objectName(), a);
            if (const ActionHandler handler = spec->handler)
                connect(a, &QAction::triggered, this,
                        [this, handler] { dialogs_.guard([this, handler] { handler(*this); }); });
        }
    }
    auto* quality = new QActionGroup(this);
    quality->setExclusive(true);
    quality->addAction(action("pmiHiQuality"));
    quality->addAction(action("pmiLowQuality"));
    action("pmiHiQuality")->setChecked(true);
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);

    // The two values kept outside the window's own settings are read each time the menu opens.
    connect(optionsMenu_, &QMenu::aboutToShow, this,
            [this] { dialogs_.guard([this] { binder_->refreshOutsideValues(); }); });
}

void MainWindow::refreshFolder() {
    // The folder shown, read as the subfolder box says now. During a
    // folder load that is a new load in its place.
    const QString current = currentFolder();
    if (grid_->isLoading() && !current.isEmpty()) {
        reads_->checkFolder(current, [this, current](bool isFolder) {
            dialogs_.guard([&] {
                if (isFolder && grid_->isLoading() && current == currentFolder()) loadFolder(current);
                else refreshShownFolder();
            });
        });
        return;
    }
    refreshShownFolder();
}

void MainWindow::refreshShownFolder() {
    const QString current = currentFolder();
    if (!grid_->isBusy() && !current.isEmpty()) grid_->setCurrentFolder(current, navigator_->includeSubfolders());
    layoutGrid();
}

void MainWindow::buildToolBar() {
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("ToolBar");
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);  // no "hide the tool bar" menu
    addToolBar(Qt::TopToolBarArea, toolBar_);

    for (const ToolBarSlot& slot : ToolBarLayout()) {
        const ActionSpec* spec = FindActionSpec(QString::fromLatin1(slot.actionName));
        const bool own = spec->kind == ActionKind::ToolButton;
        const char* menuName = own ? spec->menu : slot.menu;
        QMenu* menu = *menuName ? findChild<QMenu*>(QString::fromLatin1(menuName)) : nullptr;
        // A button that only opens its menu answers screen readers as a menu button.
        QToolButton* b = own && menu ? new MenuToolButton(toolBar_) : new QToolButton(toolBar_);
        b->setObjectName(slot.buttonName);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setMinimumSize(83, 63);
        b->setFocusPolicy(Qt::TabFocus);
        toolBar_->addWidget(b);
        if (own) {
            b->setText(QString::fromUtf8(spec->caption));
            b->setIcon(LoadIcon(spec->icon, spec->themeIcon));
            if (const ActionHandler handler = spec->handler)
                connect(b, &QToolButton::clicked, this,
                        [this, handler] { dialogs_.guard([this, handler] { handler(*this); }); });
        } else {
            b->setDefaultAction(action(slot.actionName));
        }
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(own ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
        }
    }
}

void MainWindow::buildLanguageMenu() {
    // Each language once, by file name, the first folder winning; regular files only.
    QStringList seen;
    QList<QPair<QString, QString>> found;  // caption, full path
    for (const QString& folder : languageFolders_) {
        const QFileInfoList files = QDir(folder).entryInfoList(
            {"*.lng"}, QDir::Files | QDir::Readable | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& info : files) {
            if (!info.isFile() || seen.contains(info.fileName(), Qt::CaseSensitive)) continue;
            seen << info.fileName();
            found.append({LanguageCaption(info.fileName()), info.absoluteFilePath()});
        }
    }
    // readdir order differs between machines: the menu is sorted by caption.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto& [caption, path] : found) {
        const int index = int(languages_.size());
        languages_ << path;
        auto* item = languageMenu_->addAction(caption);
        item->setObjectName(QStringLiteral("pmiLanguage_%1").arg(index));
        item->setCheckable(true);
        item->setData(index);
        languageGroup_->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, index] { dialogs_.guard([this, index] { chooseLanguage(index); }); });
    }
}

void MainWindow::registerTranslations() {
    for (const ActionSpec& spec : MainWindowActions()) {
        const std::string path = std::string("FormOrvex.") + spec.objectName;
        if (spec.translated & kCaption) language_.properties().push_back(path + ".Caption");
        if (spec.translated & kHint) language_.properties().push_back(path + ".Hint");
    }
    for (const char* path : FolderNavigator::translationPaths()) language_.properties().emplace_back(path);
}

// Texts no translation path reaches: set from the messages of the language.
void MainWindow::retranslateCodeTexts() {
    const std::vector<std::string> locales = orvex::LanguageFileLocales(language_.languageFile());
    UseQtTranslations(locales.empty() ? std::string() : locales.front());
    // Read from the language file once a language, not at every photo chosen.
    unreadableWarning_ = translateUserMessage("Warning! Unable to read some images.");
    navigator_->retranslate();
    updateFileCount();
    grid_->setTranslator(&language_);  // its description for screen readers, too
    grid_->setAccessibleName(translateUserMessage("Photos"));
    grid_->viewport()->update();  // its hint speaks the new language
    languageMenu_->menuAction()->setText(QStringLiteral("Language"));
}

void MainWindow::updateFileCount() {
    statusPanel1_->setText(windowtext::Number(&language_, grid_->imageCount()) + " " + translateUserMessage("file(s)"));
}

bool MainWindow::chooseLanguage(int index) {
    if (index < 0 || index >= languages_.size()) return false;
    const QString path = languages_[index];
    try {
        orvex::LanguageDocument::load(S(path));  // readable before anything changes
    } catch (const std::exception& e) {
        // The click has already moved the check mark: give it back.
        for (QAction* item : languageGroup_->actions()) item->setChecked(item->data().toInt() == chosenLanguage_);
        dialogs_.showError(
            dialogs_.formatMessage("The language file \"%s\" cannot be read.", QFileInfo(path).fileName()) + "\n" +
            Q(e.what()));
        return false;
    }
    language_.setLanguageFile(S(path));
    formtranslation::Translate(language_, this);
    retranslateCodeTexts();
    showSizeAndWarning();  // a kept warning speaks the new language too
    chosenLanguage_ = index;
    for (QAction* item : languageGroup_->actions()) item->setChecked(item->data().toInt() == index);
    return true;
}

// The size of the photo chosen, and beside it the warning about unreadable
// photos while it is kept, in the language chosen now.
void MainWindow::showSizeAndWarning() {
    const QString kept = unreadableKept_ ? unreadableWarning_ : QString();
    statusPanel0_->setText(kept.isEmpty()         ? photoSize_
                           : photoSize_.isEmpty() ? kept
                                                  : photoSize_ + QStringLiteral("  \u00b7  ") + kept);
}

void MainWindow::setSelectionState(int selectedCount, bool imageChosen) {
    selectedCount_ = selectedCount;
    imageChosen_ = imageChosen;
    updateActions();
}

void MainWindow::updateActions() {
    // While a folder loads or a run turns photos on the workers, nothing else
    // may touch a photo: the commands rest until it is over.
    const bool busy = grid_->isBusy();
    const bool chosen = imageChosen_ && selectedCount_ > 0 && !busy;
    for (const ActionSpec& spec : MainWindowActions()) {
        QObject* target = spec.kind == ActionKind::ToolButton
                              ? static_cast<QObject*>(findChild<QToolButton*>(QString::fromLatin1(spec.objectName)))
                              : action(spec.objectName);
        if (!target) continue;  // not built yet
        bool enabled = true;
        switch (spec.rule) {
            case ActionRule::Always: enabled = true; break;
            case ActionRule::ImageChosen: enabled = chosen; break;
            case ActionRule::SingleImage: enabled = chosen && selectedCount_ == 1; break;
            case ActionRule::FolderShown: enabled = !currentFolder().isEmpty() && !busy; break;
        }
        target->setProperty("enabled", enabled);
    }
}

// ---------------------------------------------------------------- showing

void MainWindow::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        prepareFirstShow();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::prepareFirstShow() {
    orvex::SettingsStore store(*backend_);
    applyLanguageAtStart(store);
    binder_->load(store);
    try {
        binder_->refreshOutsideValues();  // so screen readers see the real marks before the menu first opens
    } catch (const std::exception&) {}
    updateTreeVisibility();
    layoutGrid();
    if (openLastFolderAtStart_) {
        // Once the window is on screen with its final size.
        QMetaObject::invokeMethod(
            this, [this] { dialogs_.guard([this] { openLastFolder(); }); }, Qt::QueuedConnection);
    }
}

void MainWindow::openLastFolder() {
    // On X11 a window manager may still be placing and sizing the window.
    if (windowHandle() && !windowHandle()->isExposed() && openLastTries_++ < 40) {
        QTimer::singleShot(50, this, [this] { dialogs_.guard([this] { openLastFolder(); }); });
        return;
    }
    navigator_->openRecent();
}

void MainWindow::applyLanguageAtStart(orvex::SettingsStore& store) {
    try {
        // A stored file that is gone (the program moved) is looked up by its name.
        QString stored = Q(store.read(orvex::setting::language));
        if (!stored.isEmpty() && !QFileInfo(stored).isFile())
            for (const QString& path : languages_)
                if (QFileInfo(path).fileName() == QFileInfo(stored).fileName()) stored = path;
        if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
            orvex::LanguageDocument::load(S(stored));  // unreadable: counts as missing
            for (int i = 0; i < languages_.size(); ++i)
                if (orvex::EqualNoCase(S(languages_[i]), S(stored))) {
                    chooseLanguage(i);
                    return;
                }
            // A readable file outside the language folders is applied, no item checked.
            language_.setLanguageFile(S(stored));
            formtranslation::Translate(language_, this);
            retranslateCodeTexts();
            return;
        }
        if (stored.isEmpty()) {
            // The first start speaks the desktop's language when a file serves it.
            std::vector<std::filesystem::path> files;
            for (const QString& path : languages_) files.emplace_back(S(path));
            const QString chosen = Q(orvex::LanguageFileForLocale(files));
            for (int i = 0; i < languages_.size(); ++i)
                if (!chosen.isEmpty() && languages_[i] == chosen && chooseLanguage(i)) return;
        }
    } catch (const std::exception&) {
        // An unreadable stored file counts as missing: English below.
    }
    for (int i = 0; i < languages_.size(); ++i)
        if (LanguageCaption(QFileInfo(languages_[i]).fileName()).remove('&').compare("English", Qt::CaseInsensitive) ==
            0) {
            chooseLanguage(i);
            break;
        }
}

// ---------------------------------------------------------------- closing

void MainWindow::closeEvent(QCloseEvent* event) {
    if (grid_->isBusy()) {
        // A load or an automatic rotation is running its loop: press its Cancel
        // and close once it has unwound, so no photo is left half done.
        grid_->cancelLoad();  // a folder load ends at once
        if (grid_->isBusy()) {
            closeWhenIdle_ = true;
            if (ProgressDialog* running = ProgressDialog::findRunning()) running->requestCancel();
            event->ignore();
            return;
        }
    }
    try {
        binder_->save();
    } catch (const std::exception& e) {
        // The window closes all the same; the user learns what was not kept.
        dialogs_.showError(
            dialogs_.formatMessage("The settings could not be saved: %s", windowtext::Reason(&language_, e.what())));
    }
    event->accept();
}

// ---------------------------------------------------------------- size changes

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Size changes come in bursts while the user drags; lay out once it settles.
    layoutWhenSettled();
}

void MainWindow::layoutWhenSettled() {
    if (shown_ && binder_->isOn(orvex::setting::rebuildWhenResized)) resizeTimer_.start();
}

void MainWindow::resizeSettled() {
    if (!binder_->isOn(orvex::setting::rebuildWhenResized)) return;
    if (grid_->width() == lastLayoutWidth_) return;  // moved, minimized or restored: same cells
    layoutGrid();
}

void MainWindow::updateTreeVisibility() {
    FolderTree* tree = navigator_->tree();
    const bool show = action("ActionShowTree")->isChecked();
    const bool changed = tree->isVisible() != show;
    tree->setVisible(show);
    if (show) {
        const int width = navigator_->treeWidth();
        splitter_->setSizes({width, qMax(1, splitter_->width() - width)});
        if (!currentFolder().isEmpty()) tree->followFolder(currentFolder());
    }
    // The grid's width changed with the tree: lay out once.
    if (changed && isVisible()) layoutWhenSettled();
}

void MainWindow::applyColours() {
    grid_->setBackColor(binder_->backColor());
    grid_->setForeColor(binder_->foreColor());
}

// The options as the menu shows them now: thumbnails are made with them.
void MainWindow::applyGridOptions() {
    grid_->setThumbsInRow(binder_->columns());
    grid_->setEnlargeSmall(binder_->isOn(orvex::setting::enlargeSmall));
    grid_->setHighQuality(binder_->isOn(orvex::setting::highQuality));
    applyColours();
}

void MainWindow::layoutGrid() {
    ++layoutCount_;
    lastLayoutWidth_ = grid_->width();
    applyGridOptions();
    grid_->layoutGrid();
}

void MainWindow::loadFolder(const QString& folderIn) {
    const QString folder = QDir::cleanPath(folderIn);  // no trailing "/", but "/" stays "/"
    // A folder asked for during a load replaces that load; another long
    // operation refuses it, and the box goes on showing the folder the grid shows.
    if (!grid_->isLoading() && commands_->refuseWhileBusy()) {
        navigator_->restoreShownFolder();
        return;
    }
    reloadWhenIdle_ = false;
    navigator_->showFolder(folder);
    ++loadCount_;
    applyGridOptions();
    grid_->loadFolder(folder, navigator_->includeSubfolders());
    updateActions();
}

// ---------------------------------------------------------------- About and the web site

QString MainWindow::aboutText() const {
    return QString::fromLatin1(orvex::kProductName) + "\n" + translateUserMessage("Version") + " " +
           Q(orvex::GetAppVersion()) + "\n\n" +
           translateUserMessage("Turns JPEG photos upright and flips them without recompressing them.");
}

void MainWindow::showAbout() {
    QMessageBox box(QMessageBox::Information, translateUserMessage("About"), aboutText(), QMessageBox::Ok, this);
    box.setObjectName("AboutBox");
    box.button(QMessageBox::Ok)->setText(translateUserMessage("OK"));
    box.exec();
}

void MainWindow::openWebSite() {
    const QUrl url = binder_->webSite();
    if (!dialogs_.openUrl(url))
        dialogs_.showError(dialogs_.formatMessage("The web site %s could not be opened.", url.toString()));
}
