#pragma once
// The main window of Orvex: tool bar, path bar, optional folder tree, the
// thumbnail grid and a status bar. Built once (FormCreate), dressed with the
// stored settings when first shown (FormShow), and saved when closed.
#include <QColor>
#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "language.h"
#include "settings_store.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class FolderTree;
class ThumbnailGrid;
class TThumbForm;
class TFormExif;
namespace orvex {
class Prompts;
struct Host;
}

class TFormOrvex : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // The process command line (args[0] the executable); the switch
        // "openlastfolder" opens the last folder once the window is up.
        QStringList args;
        // Where settings live; the user's settings file when null.
        orvex::SettingsBackend* backend = nullptr;
        // Folders searched for language files, first wins; beside the
        // executable and in the installed data folder when empty.
        QStringList languageFolders;
    };
    TFormOrvex();
    explicit TFormOrvex(const Options& options, QWidget* parent = nullptr);
    ~TFormOrvex() override;

    // The window's translator; other windows copy its language file.
    orvex::TLanguage Language;

    // A message in the chosen language ("%s" etc. still to be filled).
    QString TranslateUserMessage(const char* english) const;

    // Lays the grid out anew from its width and column count (and reloads the
    // folder shown). Counted, so tests can see how often size changes cause it.
    void LayoutGrid();
    int layoutCount() const { return FLayoutCount; }
    // Folder loads asked of the grid, for tests.
    int loadCount() const { return FLoadCount; }

    // The thumbnail grid.
    ThumbnailGrid* Grid = nullptr;

    // Every question and message of the commands goes here; tests script it.
    orvex::Prompts& prompts();
    void setPrompts(orvex::Prompts* scripted) { FScriptedPrompts = scripted; }
    // The rename box: title, prompt, preset text; ok false when cancelled.
    std::function<QString(const QString& title, const QString& label, const QString& text, bool* ok)> askText;
    // Shows the EXIF window modally.
    std::function<void(TFormExif& dialog)> runExifDialog;

    // The commands.
    void TransformFile(const QString& path, uint16_t code);
    void TransformFile(const std::string& native, uint16_t code);
    void ActionRotate(uint16_t code);
    void ActionOpenExecute();
    void ActionDisplayExifExecute();
    void ActionRenameExecute();
    void ActionDeleteExecute();
    void tbAutoClick();
    void ShowMissingFileMessage(const QString& path);
    void ShowMissingFileMessage(const std::string& native);
    // Why a new name cannot be used ("" when it can).
    QString RenameRefusal(const QString& folder, const QString& stem, const QString& extension) const;
    bool autoRotationRunning() const { return FAutoRunning; }
    // Photos turned at once by a turn of several photos and by Automatic;
    // 0: as many as the machine suits. Tests set 1 to fix the order of the work.
    unsigned turnWorkers = 0;

    // Writes every setting the window holds. Throws when the store cannot be written.
    void SaveSettings();

    // The language files found at start, sorted by their captions.
    const QStringList& Languages() const { return FLanguages; }
    // Applies the language file of the language menu's item index; false (and a
    // message once) when the file cannot be read, the previous language staying.
    bool ChooseLanguage(int index);

    // The folder shown in the grid ("" before one is opened).
    QString CurrentFolder() const { return FCurrentFolder; }
    // Number of photos shown and whether one is chosen, for the action states.
    int imageCount() const;
    void setSelectionState(int selectedCount, bool imageChosen);

    // Settings that could not be loaded at start and are therefore not saved back.
    const QSet<QString>& unloadedSettings() const { return FUnloaded; }

    // The folder list of the favourites menu, newest first.
    const QStringList& Mru() const { return FMru; }
    QString RecentFolder;

    // Where an error of a slot goes (a message box by default); tests catch it.
    std::function<void(const QString&)> showError;
    // A warning without caption (a favourite that is gone).
    std::function<void(const QString&)> showWarning;
    // The desktop's folder chooser, preselected with start; "" when cancelled.
    std::function<QString(const QString& start)> pickFolder;

    // The options' dialogs, replaceable in tests.
    std::function<QColor(const QColor& current)> pickColor;        // invalid: cancelled
    std::function<bool(class TThumbForm& dialog)> runThumbForm;  // true: OK
    std::function<bool(const QUrl& url)> openUrl;
    static const char* const kDefaultWebSite;
    QUrl WebSite() const;
    QString AboutText() const;
    void pmiThumbsInRowClick();
    void pmiBackColorClick();
    void pmiForeColorClick();
    void pmiAboutClick();
    void pmiWebsiteClick();
    void pmiRefreshClick();
    void pmiDisplayCropClick();
    void pmiConfirmAutoRotationClick();

    // A typed folder made absolute and clean: "~" expanded, "." and ".." resolved.
    QString NormalizeFolderPath(const QString& typed) const;
    static QString MruCaption(const QString& entry);
    void LoadFolder(const QString& folder);
    void AddCurrentFolderClick();
    void MruItemClick(int index);
    void RemoveFavorite(int index);

    // The place the grid lives in and takes the focus; grid-only keys work there.
    QWidget* gridWidget() const;

    // The resize rule's pause after the last size change, in milliseconds.
    static constexpr int kResizeSettleMs = 300;
    void setResizeSettleMs(int ms) { FResizeTimer.setInterval(ms); }
    // A size change is waiting for the pause before the grid is laid out anew.
    bool resizePending() const { return FResizeTimer.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowSizeAndWarning();
    void FormCreate();
    void FormShow();
    void BuildActions();
    void BuildToolBar();
    void BuildPathBar(QWidget* parent);
    void BuildMenus();
    void BuildLanguageMenu();
    void BuildMruMenu();
    void RegisterTranslations();
    void UpdateTreeVisibility();
    void pmOptionsPopup();
    void UpdateActions();
    void UpdateFileCount();
    struct CheckBinding;
    static const std::vector<CheckBinding>& CheckBindings();
    QObject* boundObject(const char* objectName) const;
    void ApplySettings(orvex::SettingsStore& store);
    void ApplyPlacement(orvex::SettingsStore& store);
    void ApplyLanguageAtStart(orvex::SettingsStore& store);
    void RetranslateCodeTexts();
    void ConnectNavigation();
    void ConnectOptions();
    void ConnectGrid();
    void ConnectCommands();
    void ApplyGridOptions();
    bool RefuseWhileBusy();
    std::string ChosenPhotoStillThere();
    void ShowSizeOf(const std::string& native);
    // The thumbnail of a changed photo made again.
    void RemakeThumbnail(const QString& path);
    // A turn of several chosen photos, on workers under the progress window.
    void TurnSeveral(const std::vector<std::string>& files, uint16_t code);
    orvex::Host MakeHost(orvex::SettingsStore& store);
    QString FormatMessage(const char* english, const QString& arg) const;
    void ApplyColours();
    void WMOpenLastFolder();
    void btnRecentClick();
    void btnBrowseClick();
    void OpenChosenFolder(const QString& folder);
    void resizeSettled();
    // Runs a slot's work; anything it throws is shown, never passed to the event loop.
    void Guard(const std::function<void()>& work);

    std::unique_ptr<orvex::SettingsBackend> FOwnBackend;
    orvex::SettingsBackend* FBackend = nullptr;
    std::vector<std::string> FArgs;  // as the core reads a command line
    QStringList FLanguageFolders;
    int FOpenLastTries = 0;
    int FChosenLanguage = -1;  // index in FLanguages of the language applied, -1 for none
    int FTreeWidth = 150;
    bool FMruShrunk = false;

public:
    // Controls, named as the translations and tests find them.
    QToolBar* ToolBar = nullptr;
    QToolButton* tbFavorites = nullptr;
    QToolButton* tbAuto = nullptr;
    QToolButton* tbViewImage = nullptr;
    QToolButton* tbRotateLeft = nullptr;
    QToolButton* tbRotateRight = nullptr;
    QToolButton* tbRotate180 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* tbExif = nullptr;
    QToolButton* tbOptions = nullptr;
    QWidget* Panel1 = nullptr;
    QToolButton* btnRecent = nullptr;
    QLineEdit* edPath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QCheckBox* cbSubFolders = nullptr;
    QSplitter* ShellSplitter = nullptr;
    FolderTree* FShellTree = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QMenu* PopupMenu = nullptr;
    QMenu* pmFlip = nullptr;
    QMenu* pmOptions = nullptr;
    QMenu* pmMru = nullptr;
    QMenu* pmiLanguage = nullptr;
    QActionGroup* LanguageGroup = nullptr;
    QActionGroup* QualityGroup = nullptr;
    QHash<QString, QAction*> actions;  // by objectName
    QAction* action(const char* name) const { return actions.value(QString::fromLatin1(name)); }

    // The options held as check marks (named as the menu items).
    QAction* pmiRefresh = nullptr;
    QAction* pmiRebuildWhenResized = nullptr;
    QAction* pmiKeepTimestamp = nullptr;
    QAction* pmiMakeBackup = nullptr;
    QAction* pmiHiQuality = nullptr;
    QAction* pmiLowQuality = nullptr;
    QAction* pmiThumbsInRow = nullptr;
    QAction* pmiEnlargeSmall = nullptr;
    QAction* pmiBackColor = nullptr;
    QAction* pmiForeColor = nullptr;
    QAction* pmiConfirmAutoRotation = nullptr;
    QAction* pmiDeleteConfirm = nullptr;
    QAction* pmiDisplayCrop = nullptr;
    QAction* pmiAbout = nullptr;
    QAction* pmiWebsite = nullptr;

    // Values the grid shows with.
    int ColCount = 5;
    QColor BackColor = Qt::white;
    QColor FForeColor = Qt::black;

private:
    std::unique_ptr<orvex::Prompts> FPrompts;
    orvex::Prompts* FScriptedPrompts = nullptr;
    bool FAutoRunning = false;
    bool FReloadWhenIdle = false;  // "Include subfolders" changed while busy
    bool FCloseWhenIdle = false;
    int FLoadCount = 0;
    QStringList FLanguages;
    QStringList FMru;
    QString FCurrentFolder;
    // The status bar's first panel: the chosen photo's size, and whether the
    // warning about unreadable photos is kept beside it until the next load.
    QString FPhotoSize;
    bool FUnreadableKept = false;
    QSet<QString> FUnloaded;
    int FSelectedCount = 0;
    bool FImageChosen = false;
    bool FShown = false;
    bool FClosing = false;
    int FLayoutCount = 0;
    int FLastLayoutWidth = -1;
    QTimer FResizeTimer;
};
