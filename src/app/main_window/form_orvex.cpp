#include "form_orvex.h"
#include "utf8_text.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <stdexcept>

#include "action_registry.h"
#include "command_line.h"
#include "folder_tree.h"
#include "thumbnail_grid.h"
#include "form_translation.h"
#include "language_file.h"
#include "language_folders.h"
#include "menu_button_accessible.h"
#include "message_format.h"
#include "progress_window.h"
#include "qt_settings.h"
#include "settings_schema.h"
#include "text_compare.h"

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

// A language menu caption: the file name without its last extension, its first
// letter a capital when it is one of a to z.
QString LanguageCaption(const QString& fileName) {
    QString caption = fileName;
    if (!caption.isEmpty() && caption[0] >= 'a' && caption[0] <= 'z') caption[0] = caption[0].toUpper();
    const qsizetype dot = caption.lastIndexOf('.');
    return dot >= 0 ? caption.left(dot) : caption;
}

}  // namespace

TFormOrvex::TFormOrvex() : TFormOrvex(Options{}) {}

TFormOrvex::TFormOrvex(const Options& options, QWidget* parent)
    : QMainWindow(parent), FLanguageFolders(options.languageFolders) {
    for (const QString& a : options.args) FArgs.push_back(QFile::encodeName(a).toStdString());
    if (FArgs.empty()) FArgs.emplace_back("orvex");
    if (options.backend) {
        FBackend = options.backend;
    } else {
        FOwnBackend = std::make_unique<QSettingsBackend>();
        FBackend = FOwnBackend.get();
    }
    if (FLanguageFolders.isEmpty()) {
        // Beside the executable in the build tree; in the data folder once installed.
        for (const auto& folder : orvex::LanguageFolders(orvex::ExecutableFolder()))
            FLanguageFolders << Q(folder.string());
    }
    // Texts with file and folder names: shown as they are, never read as markup.
    auto plainBox = [this](QMessageBox::Icon icon, const QString& caption, const QString& text) {
        QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    showError = [plainBox](const QString& text) {
        plainBox(QMessageBox::Critical, QApplication::applicationDisplayName(), text);
    };
    showWarning = [plainBox](const QString& text) { plainBox(QMessageBox::Warning, QString(), text); };
    FResizeTimer.setSingleShot(true);
    FResizeTimer.setInterval(kResizeSettleMs);
    connect(&FResizeTimer, &QTimer::timeout, this, [this] { Guard([this] { resizeSettled(); }); });
    FormCreate();
}

TFormOrvex::~TFormOrvex() = default;

QString TFormOrvex::TranslateUserMessage(const char* english) const {
    try {
        return Q(Language.TranslateUserMessage(english));
    } catch (const std::exception&) {
        return QString::fromUtf8(english);  // an unreadable file shows the English text
    }
}

void TFormOrvex::Guard(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        showError(Q(e.what()));
    } catch (...) {
        showError(QStringLiteral("Unexpected error."));
    }
}

QWidget* TFormOrvex::gridWidget() const { return Grid; }

int TFormOrvex::imageCount() const { return Grid->imageCount(); }

// ---------------------------------------------------------------- creation

void TFormOrvex::FormCreate() {
    InstallMenuButtonAccessibility();
    setObjectName("FormOrvex");
    const QString title = QApplication::applicationDisplayName();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Orvex") : title);
    setMinimumSize(800, 600);
    resize(800, 600);
    setWindowIcon(LoadIcon("orvex", "orvex"));

    BuildActions();
    BuildMenus();
    BuildToolBar();

    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildPathBar(central);
    column->addWidget(Panel1);

    ShellSplitter = new QSplitter(Qt::Horizontal, central);
    ShellSplitter->setObjectName("ShellSplitter");
    ShellSplitter->setChildrenCollapsible(false);
    FShellTree = new FolderTree(ShellSplitter);
    FShellTree->setObjectName("ShellTree");
    FShellTree->setMinimumWidth(100);
    Grid = new ThumbnailGrid(ShellSplitter);
    Grid->setObjectName("DrawGrid");
    // However the splitter is dragged, at least one cell stays in view.
    Grid->setMinimumWidth(ThumbnailGrid::kMinCellWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
    Grid->setTranslator(&Language);
    ShellSplitter->addWidget(FShellTree);
    ShellSplitter->addWidget(Grid);
    ShellSplitter->setStretchFactor(0, 0);
    ShellSplitter->setStretchFactor(1, 1);
    ShellSplitter->setSizes({150, 650});
    column->addWidget(ShellSplitter, 1);

    setCentralWidget(central);
    ConnectGrid();

    // Keys that turn photos work only while the grid has the focus.
    for (const ActionSpec& spec : MainWindowActions()) {
        if (spec.kind != ActionKind::Command) continue;
        QAction* a = action(spec.objectName);
        if (spec.scope == KeyScope::Grid) Grid->addAction(a);
        for (const QKeySequence& key : spec.gridOnlyKeys) {
            auto* sc = new QShortcut(key, Grid, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
            connect(sc, &QShortcut::activated, a, &QAction::trigger);
        }
    }

    StatusPanel0 = new QLabel(this);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(200);
    StatusPanel1 = new QLabel(this);
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setMinimumWidth(50);
    statusBar()->setObjectName("StatusBar");
    statusBar()->addWidget(StatusPanel0, 1);
    statusBar()->addPermanentWidget(StatusPanel1);

    ConnectNavigation();
    ConnectOptions();
    ConnectCommands();
    BuildLanguageMenu();
    RegisterTranslations();
    formtranslation::Translate(Language, this);  // no language yet: records the designed texts
    RetranslateCodeTexts();
    UpdateTreeVisibility();
    UpdateActions();
    Grid->setFocus();
    setTabOrder(Grid, edPath);

    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { Guard([this] { SaveSettings(); }); });
}

void TFormOrvex::ConnectGrid() {
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateActions();
        PopupMenu->popup(Grid->viewport()->mapToGlobal(at));
    });
    connect(Grid, &ThumbnailGrid::selectionChanged, this,
            [this] { setSelectionState(Grid->selectionCount(), Grid->imageChosen()); });
    connect(Grid, &ThumbnailGrid::statusText, this, [this](int panel, const QString& text) {
        if (panel != 0) {
            StatusPanel1->setText(text);
            return;
        }
        // The warning about unreadable photos stays beside the size shown until
        // the next load (which begins with an empty text), not overwritten by
        // the next photo chosen.
        if (text == TranslateUserMessage("Warning! Unable to read some images.")) {
            FUnreadableKept = true;
        } else {
            if (text.isEmpty()) FUnreadableKept = false;
            FPhotoSize = text;
        }
        ShowSizeAndWarning();
    });
    connect(Grid, &ThumbnailGrid::imageActivated, this, [this] { action("ActionOpen")->trigger(); });
    connect(Grid, &ThumbnailGrid::folderLoaded, this, [this] {
        setSelectionState(Grid->selectionCount(), Grid->imageChosen());
    });
    connect(Grid, &ThumbnailGrid::busyChanged, this, [this](bool busy) {
        UpdateActions();
        // A close asked for during a long operation happens once it has unwound.
        if (!busy && FCloseWhenIdle) QTimer::singleShot(0, this, &QWidget::close);
        // So does a reload the subfolder box asked for: from the event loop, once
        // the operation that was busy has returned.
        if (!busy && FReloadWhenIdle && !FCloseWhenIdle)
            QTimer::singleShot(0, this, [this] {
                Guard([this] {
                    if (FReloadWhenIdle && !Grid->isBusy() && !FCurrentFolder.isEmpty() &&
                        QFileInfo(FCurrentFolder).isDir())
                        LoadFolder(FCurrentFolder);
                });
            });
    });
}

void TFormOrvex::BuildActions() {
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
        actions.insert(a->objectName(), a);
        if (spec.member) this->*spec.member = a;
        const ActionSpec* s = &spec;
        connect(a, &QAction::triggered, this, [this, a, s] {
            Guard([this, a, s] {
                // A key can arrive before the states are recomputed: check again.
                UpdateActions();
                if (!a->isEnabled()) return;
                // While a path is being typed the commands on photos rest.
                if (edPath->hasFocus() && !s->whileTyping) return;
                if (s->handler) s->handler(*this);
            });
        });
    }
}

void TFormOrvex::BuildMenus() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    for (const char* name : {"ActionOpen", "ActionRotateLeft", "ActionRotateRight", "ActionRotate180",
                             "ActionDisplayExif", "ActionFlipHor", "ActionFlipVer"})
        PopupMenu->addAction(action(name));
    PopupMenu->setDefaultAction(action("ActionOpen"));
    PopupMenu->addSeparator();
    PopupMenu->addAction(action("ActionRename"));
    PopupMenu->addAction(action("ActionDelete"));

    pmFlip = new QMenu(this);
    pmFlip->setObjectName("pmFlip");
    pmFlip->addAction(action("ActionFlipHor"));
    pmFlip->addAction(action("ActionFlipVer"));

    pmMru = new QMenu(this);
    pmMru->setObjectName("pmMru");

    pmOptions = new QMenu(this);
    pmOptions->setObjectName("pmOptions");
    for (const char* name : OptionsMenuLayout()) {
        if (name[0] == '-') {
            pmOptions->addSeparator()->setObjectName(name + 1);
        } else if (name[0] == '*') {
            pmiLanguage = pmOptions->addMenu(QStringLiteral("Language"));
            pmiLanguage->setObjectName("pmiLanguage");
            pmiLanguage->menuAction()->setObjectName("pmiLanguageItem");
        } else if (QAction* command = action(name)) {
            pmOptions->addAction(command);
        } else {
            const ActionSpec* spec = FindActionSpec(QString::fromLatin1(name));
            auto* a = new QAction(QString::fromUtf8(spec->caption), pmOptions);
            a->setObjectName(spec->objectName);
            a->setCheckable(spec->checkable);
            pmOptions->addAction(a);
            actions.insert(a->objectName(), a);
            if (spec->member) this->*spec->member = a;
            if (const ActionHandler handler = spec->handler)
                connect(a, &QAction::triggered, this, [this, handler] { Guard([this, handler] { handler(*this); }); });
        }
    }
    QualityGroup = new QActionGroup(this);
    QualityGroup->setExclusive(true);
    QualityGroup->addAction(pmiHiQuality);
    QualityGroup->addAction(pmiLowQuality);
    pmiHiQuality->setChecked(true);
    LanguageGroup = new QActionGroup(this);
    LanguageGroup->setExclusive(true);

    // The two values kept outside the window's own settings are read each time the menu opens.
    connect(pmOptions, &QMenu::aboutToShow, this, [this] { Guard([this] { pmOptionsPopup(); }); });
}

void TFormOrvex::pmiDisplayCropClick() {
    orvex::SettingsStore store(*FBackend);
    store.write(orvex::setting::displayCropWarning, pmiDisplayCrop->isChecked());
}

void TFormOrvex::pmiConfirmAutoRotationClick() {
    // Qt has already toggled the mark: the state the user saw is the opposite.
    const bool wasShown = !pmiConfirmAutoRotation->isChecked();
    orvex::SettingsStore store(*FBackend);
    store.setAutoRotateConfirmationSuppressed(wasShown);
    pmiConfirmAutoRotation->setChecked(!wasShown);
}

void TFormOrvex::pmiRefreshClick() {
    // The folder shown, read as the subfolder box says now. During a
    // folder load that is a new load in its place.
    if (Grid->isLoading() && !FCurrentFolder.isEmpty() && QFileInfo(FCurrentFolder).isDir()) {
        LoadFolder(FCurrentFolder);
        return;
    }
    if (!Grid->isBusy() && !FCurrentFolder.isEmpty()) Grid->setCurrentFolder(FCurrentFolder, cbSubFolders->isChecked());
    LayoutGrid();
}

// Two values are changed outside the window (by a rotation's "Don't ask again"):
// read afresh whenever the menu opens.
void TFormOrvex::pmOptionsPopup() {
    orvex::SettingsStore store(*FBackend);
    pmiDisplayCrop->setChecked(store.read(orvex::setting::displayCropWarning));
    pmiConfirmAutoRotation->setChecked(!store.autoRotateConfirmationSuppressed());
}

void TFormOrvex::BuildToolBar() {
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setIconSize(QSize(24, 24));
    ToolBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);  // no "hide the tool bar" menu
    addToolBar(Qt::TopToolBarArea, ToolBar);

    for (const ToolBarSlot& slot : ToolBarLayout()) {
        const ActionSpec* spec = FindActionSpec(QString::fromLatin1(slot.actionName));
        const bool own = spec->kind == ActionKind::ToolButton;
        const char* menuName = own ? spec->menu : slot.menu;
        QMenu* menu = *menuName ? findChild<QMenu*>(QString::fromLatin1(menuName)) : nullptr;
        // A button that only opens its menu answers screen readers as a menu button.
        QToolButton* b = own && menu ? new MenuToolButton(ToolBar) : new QToolButton(ToolBar);
        b->setObjectName(slot.buttonName);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setMinimumSize(83, 63);
        b->setFocusPolicy(Qt::TabFocus);
        ToolBar->addWidget(b);
        if (own) {
            b->setText(QString::fromUtf8(spec->caption));
            b->setIcon(LoadIcon(spec->icon, spec->themeIcon));
            if (const ActionHandler handler = spec->handler)
                connect(b, &QToolButton::clicked, this, [this, handler] { Guard([this, handler] { handler(*this); }); });
        } else {
            b->setDefaultAction(action(slot.actionName));
        }
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(own ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
        }
    }
    tbFavorites = findChild<QToolButton*>("tbFavorites");
    tbAuto = findChild<QToolButton*>("tbAuto");
    tbViewImage = findChild<QToolButton*>("tbViewImage");
    tbRotateLeft = findChild<QToolButton*>("tbRotateLeft");
    tbRotateRight = findChild<QToolButton*>("tbRotateRight");
    tbRotate180 = findChild<QToolButton*>("tbRotate180");
    ToolButton2 = findChild<QToolButton*>("ToolButton2");
    tbExif = findChild<QToolButton*>("tbExif");
    tbOptions = findChild<QToolButton*>("tbOptions");
}

void TFormOrvex::BuildPathBar(QWidget* parent) {
    Panel1 = new QWidget(parent);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(40);
    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(4, 8, 5, 8);
    row->setSpacing(10);

    btnRecent = new QToolButton(Panel1);
    btnRecent->setObjectName("btnRecent");
    btnRecent->setAutoRaise(true);
    btnRecent->setFixedSize(24, 24);
    btnRecent->setIconSize(QSize(16, 16));
    QIcon clock = LoadIcon("clock_back", "document-open-recent");
    if (QFile::exists(":/icons/gs_clock_back.svg")) clock.addFile(":/icons/gs_clock_back.svg", QSize(), QIcon::Disabled);
    btnRecent->setIcon(clock);
    btnRecent->setToolTip("Recent folder");

    edPath = new QLineEdit(Panel1);
    edPath->setObjectName("edPath");
    edPath->setMinimumWidth(120);
    edPath->setFixedHeight(24);

    btnBrowse = new QPushButton("Browse...", Panel1);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setMinimumSize(105, 24);

    cbSubFolders = new QCheckBox("Include subfolders", Panel1);
    cbSubFolders->setObjectName("cbSubFolders");
    cbSubFolders->setMinimumWidth(178);

    row->addWidget(btnRecent);
    row->addWidget(edPath, 1);
    row->addWidget(btnBrowse);
    row->addWidget(cbSubFolders);
}

void TFormOrvex::BuildLanguageMenu() {
    // Each language once, by file name, the first folder winning; regular files only.
    QStringList seen;
    QList<QPair<QString, QString>> found;  // caption, full path
    for (const QString& folder : FLanguageFolders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({"*.lng"}, QDir::Files | QDir::Readable | QDir::Hidden | QDir::System,
                                       QDir::Name | QDir::IgnoreCase);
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
        const int index = int(FLanguages.size());
        FLanguages << path;
        auto* item = pmiLanguage->addAction(caption);
        item->setObjectName(QStringLiteral("pmiLanguage_%1").arg(index));
        item->setCheckable(true);
        item->setData(index);
        LanguageGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, index] { Guard([this, index] { ChooseLanguage(index); }); });
    }
}

void TFormOrvex::RegisterTranslations() {
    for (const ActionSpec& spec : MainWindowActions()) {
        const std::string path = std::string("FormOrvex.") + spec.objectName;
        if (spec.translated & kCaption) Language.Properties().push_back(path + ".Caption");
        if (spec.translated & kHint) Language.Properties().push_back(path + ".Hint");
    }
    // The path bar's controls.
    for (const char* path : {"FormOrvex.btnBrowse.Caption", "FormOrvex.cbSubFolders.Caption", "FormOrvex.btnRecent.Hint"})
        Language.Properties().emplace_back(path);
}

// Texts no translation path reaches: set from the messages of the language.
void TFormOrvex::RetranslateCodeTexts() {
    BuildMruMenu();  // its items, "Remove from Favorites" among them, speak the new language
    UpdateFileCount();
    Grid->setTranslator(&Language);  // its description for screen readers, too
    Grid->setAccessibleName(TranslateUserMessage("Photos"));
    Grid->viewport()->update();  // its hint speaks the new language
    edPath->setAccessibleName(TranslateUserMessage("Folder path"));
    FShellTree->setAccessibleName(TranslateUserMessage("Folders"));
    btnRecent->setAccessibleName(btnRecent->toolTip());  // a button with a picture only
    pmiLanguage->menuAction()->setText(QStringLiteral("Language"));
}

void TFormOrvex::UpdateFileCount() {
    StatusPanel1->setText(Q(orvex::FormatMessage(S(QStringLiteral("%u ") + TranslateUserMessage("file(s)")),
                                                 {int64_t(Grid->imageCount())})));
}

bool TFormOrvex::ChooseLanguage(int index) {
    if (index < 0 || index >= FLanguages.size()) return false;
    const QString path = FLanguages[index];
    try {
        orvex::LanguageDocument::Load(S(path));  // readable before anything changes
    } catch (const std::exception& e) {
        // The click has already moved the check mark: give it back.
        for (QAction* item : LanguageGroup->actions()) item->setChecked(item->data().toInt() == FChosenLanguage);
        showError(Q(orvex::FormatMessage(S(TranslateUserMessage("The language file \"%s\" cannot be read.")),
                                         {S(QFileInfo(path).fileName())})) +
                  "\n" + Q(e.what()));
        return false;
    }
    Language.SetLanguageFile(S(path));
    formtranslation::Translate(Language, this);
    RetranslateCodeTexts();
    ShowSizeAndWarning();  // a kept warning speaks the new language too
    FChosenLanguage = index;
    for (QAction* item : LanguageGroup->actions()) item->setChecked(item->data().toInt() == index);
    return true;
}

// The size of the photo chosen, and beside it the warning about unreadable
// photos while it is kept, in the language chosen now.
void TFormOrvex::ShowSizeAndWarning() {
    const QString kept = FUnreadableKept ? TranslateUserMessage("Warning! Unable to read some images.") : QString();
    StatusPanel0->setText(kept.isEmpty()        ? FPhotoSize
                          : FPhotoSize.isEmpty() ? kept
                                                 : FPhotoSize + QStringLiteral("  \u00b7  ") + kept);
}

void TFormOrvex::setSelectionState(int selectedCount, bool imageChosen) {
    FSelectedCount = selectedCount;
    FImageChosen = imageChosen;
    UpdateActions();
}

void TFormOrvex::UpdateActions() {
    // While a folder loads or a run turns photos on the workers, nothing else
    // may touch a photo: the commands rest until it is over.
    const bool busy = Grid->isBusy();
    const bool chosen = FImageChosen && FSelectedCount > 0 && !busy;
    for (const ActionSpec& spec : MainWindowActions()) {
        QObject* target = spec.kind == ActionKind::ToolButton
                              ? static_cast<QObject*>(findChild<QToolButton*>(QString::fromLatin1(spec.objectName)))
                              : action(spec.objectName);
        if (!target) continue;  // not built yet
        bool enabled = true;
        switch (spec.rule) {
        case ActionRule::Always: enabled = true; break;
        case ActionRule::ImageChosen: enabled = chosen; break;
        case ActionRule::SingleImage: enabled = chosen && FSelectedCount == 1; break;
        case ActionRule::FolderShown: enabled = !FCurrentFolder.isEmpty() && !busy; break;
        }
        target->setProperty("enabled", enabled);
    }
}

// ---------------------------------------------------------------- showing

void TFormOrvex::showEvent(QShowEvent* event) {
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QMainWindow::showEvent(event);
}

void TFormOrvex::FormShow() {
    orvex::SettingsStore store(*FBackend);
    BuildMruMenu();
    ApplyLanguageAtStart(store);
    ApplySettings(store);
    BuildMruMenu();
    try {
        pmOptionsPopup();  // so screen readers see the real marks before the menu first opens
    } catch (const std::exception&) {
    }
    UpdateTreeVisibility();
    LayoutGrid();
    if (orvex::SwitchPresent(FArgs, "openlastfolder")) {
        // Once the window is on screen with its final size.
        QMetaObject::invokeMethod(this, [this] { Guard([this] { WMOpenLastFolder(); }); }, Qt::QueuedConnection);
    }
}

void TFormOrvex::ApplyLanguageAtStart(orvex::SettingsStore& store) {
    using namespace orvex::settings;
    try {
        // A stored file that is gone (the program moved) is looked up by its name.
        QString stored = Q(store.read(orvex::setting::language));
        if (!stored.isEmpty() && !QFileInfo(stored).isFile())
            for (const QString& path : FLanguages)
                if (QFileInfo(path).fileName() == QFileInfo(stored).fileName()) stored = path;
        if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
            orvex::LanguageDocument::Load(S(stored));  // unreadable: counts as missing
            for (int i = 0; i < FLanguages.size(); ++i)
                if (orvex::EqualNoCase(S(FLanguages[i]), S(stored))) {
                    ChooseLanguage(i);
                    return;
                }
            // A readable file outside the language folders is applied, no item checked.
            Language.SetLanguageFile(S(stored));
            formtranslation::Translate(Language, this);
            RetranslateCodeTexts();
            return;
        }
    } catch (const std::exception&) {
        // An unreadable stored file counts as missing: English below.
    }
    for (int i = 0; i < FLanguages.size(); ++i)
        if (LanguageCaption(QFileInfo(FLanguages[i]).fileName()).remove('&').compare("English", Qt::CaseInsensitive) == 0) {
            ChooseLanguage(i);
            break;
        }
}

// The check marks that are settings, each bound to its value once: loading and
// saving both walk this table. A value that is off checks `otherwise` instead,
// when the mark has a partner in an exclusive group.
struct TFormOrvex::CheckBinding {
    const orvex::settings::BoolSetting& setting;
    const char* objectName;  // an action or a check box
    const char* otherwise = nullptr;
};

const std::vector<TFormOrvex::CheckBinding>& TFormOrvex::CheckBindings() {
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

QObject* TFormOrvex::boundObject(const char* objectName) const {
    QObject* found = findChild<QObject*>(QString::fromLatin1(objectName));
    if (!found) throw std::logic_error(std::string("no check mark named ") + objectName);
    return found;
}

void TFormOrvex::ApplySettings(orvex::SettingsStore& store) {
    namespace v = orvex::setting;
    // Each value on its own: one that cannot be read keeps its default and is
    // not written back over what the user has stored.
    auto load = [&](const char* name, const std::function<void()>& apply) {
        try {
            apply();
        } catch (const std::exception&) {
            FUnloaded.insert(QString::fromLatin1(name));
        }
    };
    for (const CheckBinding& b : CheckBindings())
        load(b.setting.name, [&] {
            const bool on = store.read(b.setting);
            if (on || !b.otherwise) boundObject(b.objectName)->setProperty("checked", on);
            else boundObject(b.otherwise)->setProperty("checked", true);
        });
    load(v::thumbsInRow.name, [&] {
        using namespace orvex::settings;
        const int n = store.read(v::thumbsInRow);
        ColCount = (n < kThumbsInRowMin || n > kThumbsInRowMax) ? kThumbsInRowFallback : n;
    });
    load(v::lastFolder.name, [&] { RecentFolder = Q(store.read(v::lastFolder)); });
    load(v::winMax.name, [&] { ApplyPlacement(store); });
    load(v::backColor.name, [&] { BackColor = ColorFromStored(store.read(v::backColor)); });
    load(v::foreColor.name, [&] { FForeColor = ColorFromStored(store.read(v::foreColor)); });
    ApplyColours();
    load(orvex::settings::kMruPrefix, [&] {
        using namespace orvex::settings;
        QStringList mru;
        for (int i = 0; i < kMruCount; ++i) {
            const std::string name = kMruPrefix + std::to_string(i);
            if (store.valueExists(kSection, name)) mru << Q(store.readString(kSection, name, ""));
        }
        FMru = mru;
    });
    load(v::treeWidth.name, [&] {
        const int width = store.read(v::treeWidth);
        FTreeWidth = qMax(100, width);
        ShellSplitter->setSizes({FTreeWidth, qMax(100, this->width() - FTreeWidth)});
    });
}

void TFormOrvex::ApplyPlacement(orvex::SettingsStore& store) {
    using namespace orvex::settings;
    namespace v = orvex::setting;
    const bool maximized = store.read(v::winMax);
    const int width = qMax(minimumWidth(), int(store.read(v::winWidth)));
    const int height = qMax(minimumHeight(), int(store.read(v::winHeight)));
    resize(width, height);
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 800, 600);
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
    move(left, top);
    // The stored normal bounds are kept under a maximized window, for its restore.
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// ---------------------------------------------------------------- saving and closing

void TFormOrvex::SaveSettings() {
    namespace v = orvex::setting;
    using orvex::settings::kMruCount;
    using orvex::settings::kMruPrefix;
    orvex::SettingsStore store(*FBackend);
    // Everything goes to the store in one write.
    orvex::SettingsBatch batch(store);
    auto saved = [&](const char* name) { return !FUnloaded.contains(QString::fromLatin1(name)); };
    for (const CheckBinding& b : CheckBindings())
        if (saved(b.setting.name)) batch.set(b.setting, boundObject(b.objectName)->property("checked").toBool());
    if (saved(v::backColor.name)) batch.set(v::backColor, StoredFromColor(BackColor));
    if (saved(v::foreColor.name)) batch.set(v::foreColor, StoredFromColor(FForeColor));
    const bool maximized = windowState() & Qt::WindowMaximized;
    if (saved(v::winMax.name)) {
        batch.set(v::winMax, maximized);
        if (!maximized) {
            // Minimized: the restored bounds. The size is the client area, the
            // place the frame's corner, so a start and a close never drift.
            const QSize size = (windowState() & Qt::WindowMinimized) ? normalGeometry().size() : this->size();
            batch.set(v::winWidth, size.width());
            batch.set(v::winHeight, size.height());
            // Wayland lets no client know or choose its place.
            if (QGuiApplication::platformName() != QLatin1String("wayland")) {
                batch.set(v::winTop, pos().y());
                batch.set(v::winLeft, pos().x());
            }
        }
    }
    if (saved(v::language.name)) batch.set(v::language, Language.LanguageFile());
    // The folder shown, never a text typed into the box and not opened.
    if (saved(v::lastFolder.name) && !FCurrentFolder.isEmpty() && QFileInfo(FCurrentFolder).isDir())
        batch.set(v::lastFolder, S(QFileInfo(FCurrentFolder).absoluteFilePath()));
    if (saved(v::thumbsInRow.name)) batch.set(v::thumbsInRow, ColCount);
    if (saved(kMruPrefix)) {
        for (int i = 0; i < FMru.size(); ++i) batch.setText(kMruPrefix + std::to_string(i), S(FMru[i]));
        // Values past the list are kept as they are, unless the user removed
        // favourites: then they would come back at the next start.
        if (FMruShrunk)
            for (int i = int(FMru.size()); i < kMruCount; ++i) batch.remove(kMruPrefix + std::to_string(i));
    }
    if (saved(v::treeWidth.name)) batch.set(v::treeWidth, FTreeWidth);
    batch.commit();
}

void TFormOrvex::closeEvent(QCloseEvent* event) {
    if (Grid->isBusy()) {
        // A load or an automatic rotation is running its loop: press its Cancel
        // and close once it has unwound, so no photo is left half done.
        Grid->cancelLoad();  // a folder load ends at once
        if (Grid->isBusy()) {
            FCloseWhenIdle = true;
            if (TfrmWait* running = TfrmWait::findRunning()) running->btnCancelClick();
            event->ignore();
            return;
        }
    }
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        // The window closes all the same; the user learns what was not kept.
        showError(Q(orvex::FormatMessage(S(TranslateUserMessage("The settings could not be saved: %s")),
                                         {std::string(e.what())})));
    }
    FClosing = true;
    event->accept();
}

// ---------------------------------------------------------------- size changes

void TFormOrvex::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Size changes come in bursts while the user drags; lay out once it settles.
    if (FShown && pmiRebuildWhenResized->isChecked()) FResizeTimer.start();
}

void TFormOrvex::resizeSettled() {
    if (!pmiRebuildWhenResized->isChecked()) return;
    if (Grid->width() == FLastLayoutWidth) return;  // moved, minimized or restored: same cells
    LayoutGrid();
}

void TFormOrvex::ApplyColours() {
    Grid->setBackColor(BackColor);
    Grid->setForeColor(FForeColor);
}

// The options as the menu shows them now: thumbnails are made with them.
void TFormOrvex::ApplyGridOptions() {
    Grid->setThumbsInRow(ColCount);
    Grid->setEnlargeSmall(pmiEnlargeSmall->isChecked());
    Grid->setHighQuality(pmiHiQuality->isChecked());
    ApplyColours();
}

void TFormOrvex::LayoutGrid() {
    ++FLayoutCount;
    FLastLayoutWidth = Grid->width();
    ApplyGridOptions();
    Grid->layoutGrid();
}
