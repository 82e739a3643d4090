#pragma once
// The main window of Orvex: it lays out the tool bar, the path bar, the
// optional folder tree, the thumbnail grid and the status bar, builds every
// command from the action table, and composes the parts that do the work: the
// folder navigator, the photo commands and the settings binder.
#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "core/text/language.h"
#include "core/settings/settings_store.h"
#include "app/main_window/window_dialogs.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class FolderNavigator;
class PhotoCommands;
class SettingsBinder;
class ThumbnailGrid;
class BackgroundReads;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // The switches the program was started with, read by its start
        // (WindowOptions): "openlastfolder" opens the last folder once the
        // window is up; "s" (silent) makes the photo commands ask nothing.
        bool openLastFolder = false;
        bool silent = false;
        // Where settings live; the user's settings file when null.
        orvex::SettingsBackend* backend = nullptr;
        // Folders searched for language files, first wins; beside the
        // executable and in the installed data folder when empty.
        QStringList languageFolders;
    };
    MainWindow();
    explicit MainWindow(const Options& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's translator; other windows copy its language file.
    const orvex::Translator& language() const { return language_; }
    // A message in the chosen language ("%s" etc. still to be filled).
    QString translateUserMessage(const char* english) const;

    // The parts the window is made of.
    WindowDialogs& dialogs() { return dialogs_; }
    FolderNavigator& navigator() { return *navigator_; }
    PhotoCommands& commands() { return *commands_; }
    SettingsBinder& settingsBinder() { return *binder_; }

    // Lays the grid out anew from its width and column count (and reloads the
    // folder shown). Counted, so tests can see how often size changes cause it.
    void layoutGrid();
    int layoutCount() const { return layoutCount_; }
    // Folder loads asked of the grid, for tests.
    int loadCount() const { return loadCount_; }

    // Opens a folder in the grid; refused while another long operation runs.
    void loadFolder(const QString& folder);
    // The folder shown in the grid ("" before one is opened).
    QString currentFolder() const;

    // The language files found at start, sorted by their captions.
    const QStringList& languages() const { return languages_; }
    // Applies the language file of the language menu's item index; false (and a
    // message once) when the file cannot be read, the previous language staying.
    bool chooseLanguage(int index);

    // Number of photos shown and whether one is chosen, for the action states.
    int imageCount() const;
    void setSelectionState(int selectedCount, bool imageChosen);

    // The Options menu's items the window runs itself.
    void refreshFolder();
    QString aboutText() const;
    void showAbout();
    void openWebSite();

    // The place the grid lives in and takes the focus; grid-only keys work there.
    QWidget* gridWidget() const;

    // The resize rule's pause after the last size change, in milliseconds.
    static constexpr int kResizeSettleMs = 300;
    void setResizeSettleMs(int ms) { resizeTimer_.setInterval(ms); }
    // A size change is waiting for the pause before the grid is laid out anew.
    bool resizePending() const { return resizeTimer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QAction* action(const char* name) const { return actions_.value(QString::fromLatin1(name)); }
    void buildWindow();
    void prepareFirstShow();
    void buildActions();
    void buildToolBar();
    void buildMenus();
    void buildClientArea();
    void bindGridKeys();
    void setFocusOrder();
    void buildStatusBar();
    void buildLanguageMenu();
    void registerTranslations();
    void connectGrid();
    void connectParts();
    void updateTreeVisibility();
    void updateActions();
    void updateFileCount();
    void showSizeAndWarning();
    void applyLanguageAtStart(orvex::SettingsStore& store);
    void retranslateCodeTexts();
    void applyColours();
    void applyGridOptions();
    void openLastFolder();
    void subfoldersToggled();
    // The folder shown, read as the subfolder box says now (no load was running).
    void refreshShownFolder();
    void resizeSettled();
    // Lays the grid out once the size settles, when the option asks for it.
    void layoutWhenSettled();

    orvex::Translator language_;
    WindowDialogs dialogs_;
    std::unique_ptr<orvex::SettingsBackend> ownBackend_;
    orvex::SettingsBackend* backend_ = nullptr;
    bool openLastFolderAtStart_ = false;
    bool silent_ = false;
    QStringList languageFolders_;

    FolderNavigator* navigator_ = nullptr;
    SettingsBinder* binder_ = nullptr;
    PhotoCommands* commands_ = nullptr;

    // Controls, named as the translations and tests find them.
    ThumbnailGrid* grid_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QLabel* statusPanel0_ = nullptr;
    QLabel* statusPanel1_ = nullptr;
    QMenu* popupMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    QHash<QString, QAction*> actions_;  // by objectName

    int openLastTries_ = 0;
    int chosenLanguage_ = -1;  // index in languages_ of the language applied, -1 for none
    bool reloadWhenIdle_ = false;  // "Include subfolders" changed while busy
    bool closeWhenIdle_ = false;
    int loadCount_ = 0;
    QStringList languages_;
    // The status bar's first panel: the chosen photo's size, and whether the
    // warning about unreadable photos is kept beside it until the next load.
    QString photoSize_;
    bool unreadableKept_ = false;
    QString unreadableWarning_;  // that warning in the language chosen
    int selectedCount_ = 0;
    bool imageChosen_ = false;
    bool shown_ = false;
    int layoutCount_ = 0;
    int lastLayoutWidth_ = -1;
    QTimer resizeTimer_;
    std::unique_ptr<BackgroundReads> reads_;  // whether a folder is still there, asked off this thread
};
