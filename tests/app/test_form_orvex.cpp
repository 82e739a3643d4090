// The main window as a user meets it: its controls, the settings it keeps
// across runs, its languages, and when a change of size lays the grid out.
#include <QScopeGuard>
#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "support/file_events.h"
#include "app/main_window/folder_tree.h"
#include "app/main_window/main_window.h"
#include "app/main_window/orvex_main.h"
#include "window_parts.h"
#include "app/main_window/folder_navigator.h"
#include "app/main_window/photo_commands.h"
#include "app/main_window/settings_binder.h"
#include "app/bridge/form_translation.h"
#include "app/bridge/qt_settings.h"

namespace {

// Points at the shipped language files in the source tree; every form built through makeForm reads
// its languages from here unless a test supplies its own folder.
QString SourceLang() { return QStringLiteral(ORVEX_SOURCE_DIR "/lang"); }

// A backend that cannot read one value, as a damaged store can.
class FlakyBackend : public orvex::MemorySettingsBackend {
public:
    // Name of the one value whose read throws; all other names fall through to the in-memory
    // store, so a test can damage exactly one setting.
    std::string broken;
    // Checks only the value name, not the section, so a broken name fails in any section.
    std::optional<std::string> readText(const std::string& section, const std::string& name) override {
        if (name == broken) throw std::runtime_error("damaged value");
        return MemorySettingsBackend::readText(section, name);
    }
};

// The ten photo commands, used to check that one selected photo enables every one of them.
QStringList ActionNames() {
    return {"ActionOpen",   "ActionRotateLeft", "ActionRotateRight", "ActionRotate180", "ActionDisplayExif",
            "ActionDelete", "ActionFlipHor",    "ActionFlipVer",     "ActionShowTree",  "ActionRename"};
}

// Every registered path's current text, in order.
QStringList RegisteredTexts(MainWindow& form) {
    // Texts follow the order of language().properties(), so two calls can be compared element by
    // element, as the German and English round trip does.
    QStringList texts;
    for (const std::string& p : form.language().properties()) {
        QString prop;
        QObject* obj = formtranslation::ResolvePath(QString::fromStdString(p), &prop, &form);
        // PropertyFor maps the path's property word to the Qt property actually read, so the text
        // read back is the one on screen.
        texts << (obj ? obj->property(formtranslation::PropertyFor(obj, prop)).toString() : QStringLiteral("<none>"));
    }
    return texts;
}

}  // namespace

// Each test builds its own MainWindow against fresh temporary config and home folders, so settings
// written by one test never reach the next.
class TestFormOrvex : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> config_;
    // HOME for the window under test, so any folder it picks as a fallback lies inside this
    // temporary folder.
    std::unique_ptr<QTemporaryDir> home_;
    // Every error text the window reports, in order; tests assert on its size and content instead
    // of a dialog.
    QStringList errors_;

    // Fills in the shipped language folder only when the caller gave none, so tests with their own
    // folder see only their own files.
    std::unique_ptr<MainWindow> makeForm(MainWindow::Options options = {}) {
        if (options.languageFolders.isEmpty()) options.languageFolders << SourceLang();
        auto form = std::make_unique<MainWindow>(options);
        // Routes every error the window would show into errors_, so a test can count and read the
        // messages.
        form->dialogs().setShowError([this](const QString& text) { errors_ << text; });
        return form;
    }
    // The INI file the window's settings land in, given XDG_CONFIG_HOME set in init(); tests
    // pre-seed and read back this file directly.
    QString ini() const { return config_->path() + "/Kelmara/Orvex.ini"; }
    // Creates the settings folder first, and truncates, so each call fully replaces what the
    // window will read at its next start.
    void writeIni(const QByteArray& text) {
        QDir().mkpath(config_->path() + "/Kelmara");
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Opens the file afresh on each call, so it sees what the window wrote at close; an absent key
    // gives an invalid QVariant, which tests use to prove a value was not written.
    QVariant stored(const QString& name) {
        QSettings s(ini(), QSettings::IniFormat);
        return s.value("Main/" + name);
    }

private slots:
    // The window title is checked against this display name, before and after a language change.
    void initTestCase() { QApplication::setApplicationDisplayName("Orvex"); }
    // Runs before every test function: new empty folders mean each test starts as a first start
    // with no stored settings.
    void init() {
        config_ = std::make_unique<QTemporaryDir>();
        home_ = std::make_unique<QTemporaryDir>();
        // Points the config location at config_, so QSettings writes the window's INI under it
        // rather than under the user's real config.
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        qputenv("HOME", home_->path().toUtf8());
        errors_.clear();
    }

    // Columns: object name, expected text, expected tool tip (empty means not checked), shortcuts
    // joined by ", " (checked for actions only), and whether the control is enabled before any
    // photo is loaded.
    void composition_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("enabledWithoutPhotos");
        // One row a line, as the table reads.
        // clang-format off
        QTest::newRow("open") << "ActionOpen" << "View Image" << "View the image (Enter)" << "Return, Enter" << false;
        // Each photo command is disabled with no photos; only the tree toggle, favourites,
        // options, the recent and browse buttons and the subfolder box work on an empty window.
        QTest::newRow("left") << "ActionRotateLeft" << "Rotate Left" << "Rotate left (L)" << "L" << false;
        QTest::newRow("right") << "ActionRotateRight" << "Rotate Right" << "Rotate right (R)" << "R" << false;
        // The row's tool tip is longer than its caption because the same button also opens the
        // flip menu.
        QTest::newRow("180") << "ActionRotate180" << "Rotate 180"
                             << "Rotate 180° (U); the arrow opens the flip commands" << "U" << false;
        QTest::newRow("exif") << "ActionDisplayExif" << "Display EXIF" << "Display EXIF (E)" << "E" << false;
        QTest::newRow("delete") << "ActionDelete" << "Delete" << "Delete image (Ctrl+Del)" << "Ctrl+Del" << false;
        QTest::newRow("fliph") << "ActionFlipHor" << "Flip Horizontal" << "Flip Horizontal" << "H" << false;
        QTest::newRow("flipv") << "ActionFlipVer" << "Flip Vertical" << "Flip Vertical" << "V" << false;
        // No shortcut: keys "" matches an action with an empty shortcut list.
        QTest::newRow("tree") << "ActionShowTree" << "Display explorer tree" << "Display explorer tree" << ""
                              << true;
        QTest::newRow("rename") << "ActionRename" << "&Rename..." << "Rename" << "Ctrl+R" << false;  // Qt drops the dots from a tool tip
        // Tool buttons and widgets are looked up by the same findChild call as actions, so one
        // table covers both kinds.
        QTest::newRow("favorites") << "tbFavorites" << "Favorites" << "Favorite folders" << "" << true;
        QTest::newRow("auto") << "tbAuto" << "Automatic" << "Turn every photo of this folder upright" << ""
                              << false;
        QTest::newRow("options") << "tbOptions" << "Options" << "Options" << "" << true;
        // An empty caption is still compared, so this button must carry no text at all.
        QTest::newRow("recent") << "btnRecent" << "" << "Recent folder" << "" << true;
        QTest::newRow("browse") << "btnBrowse" << "Browse..." << "" << "" << true;
        QTest::newRow("subfolders") << "cbSubFolders" << "Include subfolders" << "" << "" << true;
        // clang-format on
    }
    // The test runs once per row: each builds its own shown window and checks one object by name
    // through generic properties.
    void composition() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(QString, keys);
        QFETCH(bool, enabledWithoutPhotos);
        auto form = makeForm();
        form->show();
        // Searching for QObject rather than QWidget lets actions, which are not widgets, be found
        // too.
        QObject* obj = form->findChild<QObject*>(name);
        QVERIFY2(obj, qPrintable(name));
        QCOMPARE(obj->property("text").toString(), caption);
        // Buttons with no tool tip in the table skip this check instead of requiring an empty one.
        if (!hint.isEmpty()) QCOMPARE(obj->property("toolTip").toString(), hint);
        // Only actions carry shortcut lists; widget rows ignore the keys column.
        if (auto* a = qobject_cast<QAction*>(obj)) {
            QStringList shortcuts;
            // Each sequence is rendered in Qt's portable text form, so "Return, Enter" means two
            // shortcuts in that order.
            for (const QKeySequence& k : a->shortcuts()) shortcuts << k.toString();
            QCOMPARE(shortcuts.join(", "), keys);
        }
        // Checked with no folder opened, so this is the state of a fresh window.
        QCOMPARE(obj->property("enabled").toBool(), enabledWithoutPhotos);
    }

    // Fixes the tool bar's button order, which drop-down menus hang off which buttons, the order
    // of every popup menu, and a set of first-start layout facts.
    void toolBarMenusAndPlaces() {
        auto form = makeForm();
        form->show();
        QStringList buttons;
        // Actions with no widget on the bar are skipped, so the list holds only button object
        // names.
        for (QAction* a : part<QToolBar>(*form, "ToolBar")->actions())
            if (QWidget* w = part<QToolBar>(*form, "ToolBar")->widgetForAction(a)) buttons << w->objectName();
        QCOMPARE(buttons, QStringList({"tbFavorites", "tbAuto", "tbViewImage", "tbRotateLeft", "tbRotateRight",
                                       "tbRotate180", "ToolButton2", "tbExif", "tbOptions"}));
        // MenuButtonPopup splits the button: a click rotates, the arrow opens the flip menu.
        QCOMPARE(part<QToolButton>(*form, "tbRotate180")->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(part<QToolButton>(*form, "tbRotate180")->menu(), part<QMenu>(*form, "pmFlip"));
        QCOMPARE(part<QToolButton>(*form, "tbFavorites")->menu(), part<QMenu>(*form, "pmMru"));
        QCOMPARE(part<QToolButton>(*form, "tbOptions")->menu(), part<QMenu>(*form, "pmOptions"));
        QCOMPARE(part<QToolButton>(*form, "tbRotateLeft")->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(!part<QToolButton>(*form, "tbRotateLeft")->icon().isNull());

        // Separators have no meaningful name, so they are written as "-" to pin their exact
        // places.
        auto names = [](QMenu* menu) {
            QStringList list;
            for (QAction* a : menu->actions()) list << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
            return list;
        };
        QCOMPARE(
            names(part<QMenu>(*form, "PopupMenu")),
            QStringList({"ActionOpen", "ActionRotateLeft", "ActionRotateRight", "ActionRotate180", "ActionDisplayExif",
                         "ActionFlipHor", "ActionFlipVer", "-", "ActionRename", "ActionDelete"}));
        // The default action is the one drawn bold in the context menu and matches the grid's
        // Enter key.
        QCOMPARE(part<QMenu>(*form, "PopupMenu")->defaultAction()->objectName(), QString("ActionOpen"));
        QCOMPARE(names(part<QMenu>(*form, "pmFlip")), QStringList({"ActionFlipHor", "ActionFlipVer"}));
        QCOMPARE(names(part<QMenu>(*form, "pmOptions")), QStringList({"pmiRefresh",
                                                                      "pmiRebuildWhenResized",
                                                                      "pmiKeepTimestamp",
                                                                      "pmiMakeBackup",
                                                                      "-",
                                                                      "pmiHiQuality",
                                                                      "pmiLowQuality",
                                                                      "pmiClearThumbnailCache",
                                                                      "-",
                                                                      "ActionShowTree",
                                                                      "pmiThumbsInRow",
                                                                      "pmiEnlargeSmall",
                                                                      "pmiBackColor",
                                                                      "pmiForeColor",
                                                                      "-",
                                                                      "pmiConfirmAutoRotation",
                                                                      "pmiDeleteConfirm",
                                                                      "pmiDisplayCrop",
                                                                      "-",
                                                                      "pmiAbout",
                                                                      "pmiWebsite",
                                                                      "-",
                                                                      "pmiLanguageItem"}));
        // The language submenu keeps this title in every language, as the German test also checks.
        QCOMPARE(part<QMenu>(*form, "pmiLanguage")->title(), QString("Language"));
        // With no favourites stored, the favourites menu holds only its add item.
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().size(), 1);
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().first()->text(), QString("Add Current Folder"));
        QCOMPARE(part<QWidget>(*form, "Panel1")->height(), 40);
        // The tree starts hidden because ShowTree defaults to off.
        QVERIFY(!part<FolderTree>(*form, "ShellTree")->isVisible());
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("0 file(s)"));
        // Accessible names are only required to be non-empty, not fixed.
        QVERIFY(!form->gridWidget()->accessibleName().isEmpty());
        QVERIFY(!part<QLineEdit>(*form, "edPath")->accessibleName().isEmpty());
        QCOMPARE(form->minimumSize(), QSize(800, 600));
        QCOMPARE(form->windowTitle(), QString("Orvex"));
    }

    // A screen reader must find each drop-down's menu as the single child of its tool button and
    // must read the options by their visible texts.
    void dropDownMenusAreSeenByScreenReaders() {
        auto form = makeForm();
        form->show();
        for (QToolButton* b : {part<QToolButton>(*form, "tbOptions"), part<QToolButton>(*form, "tbFavorites")}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
            QVERIFY(iface);
            // The accessible name must equal the button's own text, so a translation reaches it
            // too.
            QCOMPARE(iface->text(QAccessible::Name), b->text());
            QCOMPARE(iface->childCount(), 1);
            QCOMPARE(iface->child(0)->object(), b->menu());
        }
        QAccessibleInterface* options = QAccessible::queryAccessibleInterface(part<QMenu>(*form, "pmOptions"));
        QStringList items;
        // Collects the names of the options menu's items as assistive tools read them.
        for (int i = 0; i < options->childCount(); ++i) items << options->child(i)->text(QAccessible::Name);
        QVERIFY(items.contains("Display crop warning"));
        QVERIFY(items.contains("Language"));
    }

    // The first argument is a selection count: one photo enables every command, two disable only
    // rename, none disable delete while the tree toggle stays usable.
    void enabledStatesFollowTheSelection() {
        auto form = makeForm();
        form->show();
        auto enabled = [&](const char* name) { return actionOf(*form, name)->isEnabled(); };
        form->setSelectionState(1, true);
        // toLatin1 suits the plain ASCII object names; the helper takes a const char*.
        for (const QString& n : ActionNames()) QVERIFY2(enabled(n.toLatin1()), qPrintable(n));
        form->setSelectionState(2, true);
        QVERIFY(!enabled("ActionRename"));
        QVERIFY(enabled("ActionRotateLeft"));
        form->setSelectionState(0, false);
        QVERIFY(!enabled("ActionDelete"));
        QVERIFY(enabled("ActionShowTree"));
    }

    // Single-letter and Delete shortcuts fire only while the grid has the focus, so typing in the
    // path box or the tree stays plain typing; modified shortcuts such as Ctrl+R work anywhere.
    void plainKeysActOnlyWhenTheGridHasTheFocus() {
        auto form = makeForm();
        form->show();
        // Key events go to the focus widget only once the window is active, so the test waits for
        // that.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // One selected photo enables every command, so a missing trigger can only come from the
        // focus rule.
        form->setSelectionState(1, true);
        QSignalSpy left(actionOf(*form, "ActionRotateLeft"), &QAction::triggered);
        QSignalSpy rename(actionOf(*form, "ActionRename"), &QAction::triggered);
        QSignalSpy del(actionOf(*form, "ActionDelete"), &QAction::triggered);
        form->gridWidget()->setFocus();
        QTest::keyClick(form->gridWidget(), Qt::Key_L);
        QCOMPARE(left.count(), 1);
        QTest::keyClick(form->gridWidget(), Qt::Key_Delete);
        QCOMPARE(del.count(), 1);
        part<QLineEdit>(*form, "edPath")->setFocus();
        QTest::keyClick(part<QLineEdit>(*form, "edPath"), Qt::Key_L);
        QTest::keyClick(part<QLineEdit>(*form, "edPath"), Qt::Key_Delete);
        QCOMPARE(left.count(), 1);
        QCOMPARE(del.count(), 1);
        // The L typed into the path box arrives as text, showing the key went to the box and not
        // to the rotate action.
        QCOMPARE(part<QLineEdit>(*form, "edPath")->text(), QString("l"));
        QTest::keyClick(part<QLineEdit>(*form, "edPath"), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(rename.count(), 1);  // Ctrl+R works anywhere in the window
        part<FolderTree>(*form, "ShellTree")->show();
        part<FolderTree>(*form, "ShellTree")->setFocus();
        QTest::keyClick(part<FolderTree>(*form, "ShellTree"), Qt::Key_L);
        QCOMPARE(left.count(), 1);  // the tree's search by typing turns nothing
    }

    // Tab goes as the window is laid out: the path bar from left to right, the
    // folder tree, the grid, then the tool bar's buttons, and round again.
    void tabFollowsTheLayout_data() {
        QTest::addColumn<bool>("tree");
        QTest::newRow("tree shown") << true;
        QTest::newRow("tree hidden") << false;
    }
    // Starts at the path box and presses Tab until focus comes back there, recording the name of
    // each widget reached; expected is built from the layout, adding only the buttons that can
    // take focus now.
    void tabFollowsTheLayout() {
        QFETCH(bool, tree);
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        actionOf(*form, "ActionShowTree")->setChecked(tree);
        part<QLineEdit>(*form, "edPath")->setFocus();
        QStringList seen;
        // Thirty presses bound the walk, so a focus loop that never returns to edPath ends with a
        // failed comparison instead of hanging.
        for (int i = 0; i < 30 && seen.value(seen.size() - 1) != "edPath"; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            seen << now->objectName();
        }
        QStringList expected = {"btnBrowse", "cbSubFolders"};
        if (tree) expected << "ShellTree";
        expected << "DrawGrid";
        // The buttons of the tool bar that take the focus now (no photo: the
        // commands on photos rest), in their order on the bar.
        for (const char* name : {"tbFavorites", "tbAuto", "tbViewImage", "tbRotateLeft", "tbRotateRight", "tbRotate180",
                                 "ToolButton2", "tbExif", "tbOptions"}) {
            auto* b = part<QToolButton>(*form, name);
            // Disabled or hidden buttons cannot take focus, so they are left out of the expected
            // round.
            if (b->isEnabled() && b->isVisible()) expected << name;
        }
        // The recent button sits last, just before the round comes back to the path box.
        if (part<QToolButton>(*form, "btnRecent")->isEnabled()) expected << "btnRecent";
        expected << "edPath";
        QCOMPARE(seen, expected);
    }

    // With no INI file the window opens at 800x600 centred, and closing writes the defaults under
    // fixed names in the Main group.
    void firstStartDefaultsAndWhatIsStored() {
        auto form = makeForm();
        form->show();
        QCOMPARE(form->size(), QSize(800, 600));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the primary screen: on a 1920x1080 screen this is (960-400, 540-300) = (560,
        // 240).
        QCOMPARE(form->pos(), QPoint(screen.width() / 2 - 400, screen.height() / 2 - 300));
        QCOMPARE(form->settingsBinder().columns(), 5);
        QVERIFY(part<QAction>(*form, "pmiRebuildWhenResized")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiKeepTimestamp")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiEnlargeSmall")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiDeleteConfirm")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiHiQuality")->isChecked());
        QVERIFY(!part<QAction>(*form, "pmiMakeBackup")->isChecked());
        QVERIFY(!part<QCheckBox>(*form, "cbSubFolders")->isChecked());
        QVERIFY(!actionOf(*form, "ActionShowTree")->isChecked());
        QCOMPARE(form->settingsBinder().backColor(), QColor(Qt::white));
        QCOMPARE(form->settingsBinder().foreColor(), QColor(Qt::black));
        QVERIFY(part<QLineEdit>(*form, "edPath")->text().isEmpty());
        QCOMPARE(form->currentFolder(), QString());
        QCOMPARE(QFileInfo(QString::fromStdString(form->language().languageFile())).fileName(), QString("English.lng"));
        // The language menu lists files in the order of languages(), so the index of the current
        // file in that list is the position of its menu action.
        QVERIFY(part<QMenu>(*form, "pmiLanguage")
                    ->actions()
                    .at(form->languages().indexOf(QString::fromStdString(form->language().languageFile())))
                    ->isChecked());
        // Closing is what writes the settings; everything below reads the file back.
        form->close();
        // Colours are stored as integers: white is 16777215 and black 0. Flags are stored as "0"
        // or "1".
        const QList<QPair<QString, QVariant>> expected = {
            {"RebuildWhenResized", "1"}, {"BackColor", "16777215"},
            {"ForeColor", "0"},          {"KeepTimestamp", "1"},
            {"EnlargeSmall", "1"},       {"WinMax", "0"},
            {"WinWidth", "800"},         {"WinHeight", "600"},
            {"LookInSubfolders", "0"},   {"ConfirmDelete", "1"},
            {"HighQuality", "1"},        {"MakeBackup", "0"},
            {"ThumbsInRow", "5"},        {"ShowTree", "0"},
            {"TreeWidth", "150"},        {"Language", SourceLang() + "/English.lng"}};
        for (const auto& [name, value] : expected) QCOMPARE(stored(name).toString(), value.toString());
        // Values never set are not written at all, rather than written empty.
        QVERIFY(!stored("LastFolder").isValid());
        QVERIFY(!stored("DisplayCropWarning").isValid());
        QVERIFY(!stored("MRU0").isValid());
    }

    // With no language stored yet, the window speaks the desktop's language
    // when a file serves it, English otherwise, and keeps that choice.
    void firstStartSpeaksTheDesktopsLanguage_data() {
        // lang and language are the values for LANG and LANGUAGE, file the language file expected,
        // browse the Browse button's caption in it.
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("browse");
        // The region is dropped when no file serves it, so fr_CA falls back to the French file.
        QTest::newRow("French in Canada") << QByteArray("fr_CA.UTF-8") << QByteArray()
                                          << QString::fromUtf8("Français.lng") << QString::fromUtf8("Parcourir...");
        QTest::newRow("Japanese, language only")
            << QByteArray("ja") << QByteArray() << QString::fromUtf8("日本語.lng") << QString::fromUtf8("参照...");
        // LANGUAGE takes precedence over LANG, and its first entry served by a file is chosen.
        QTest::newRow("LANGUAGE first") << QByteArray("de_DE.UTF-8") << QByteArray("zh_CN:de")
                                        << QString::fromUtf8("简体中文.lng") << QString::fromUtf8("浏览...");
        // With no file for the desktop language, English is used.
        QTest::newRow("no file for Finnish")
            << QByteArray("fi_FI.UTF-8") << QByteArray() << QString("English.lng") << QString("Browse...");
    }
    void firstStartSpeaksTheDesktopsLanguage() {
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, language);
        QFETCH(QString, file);
        QFETCH(QString, browse);
        qputenv("LANG", lang);
        qputenv("LANGUAGE", language);
        // Puts back the environment after each row, also on failure, so a later test or row does
        // not start in another language.
        const auto restore = qScopeGuard([] {
            qputenv("LANG", "C.UTF-8");
            qunsetenv("LANGUAGE");
        });
        auto form = makeForm();
        form->show();
        QCOMPARE(QFileInfo(QString::fromStdString(form->language().languageFile())).fileName(), file);
        QCOMPARE(part<QPushButton>(*form, "btnBrowse")->text(), browse);
        QVERIFY(part<QMenu>(*form, "pmiLanguage")
                    ->actions()
                    .at(form->languages().indexOf(QString::fromStdString(form->language().languageFile())))
                    ->isChecked());
        form->close();
        // The choice is stored as the full path inside the language folder.
        QCOMPARE(stored("Language").toString(), SourceLang() + "/" + file);
        // The next start keeps the stored choice whatever the desktop says now.
        qputenv("LANG", "it_IT.UTF-8");
        qunsetenv("LANGUAGE");
        auto again = makeForm();
        again->show();
        // The stored language wins over the new LANG, so detection happens only on a first start.
        QCOMPARE(QFileInfo(QString::fromStdString(again->language().languageFile())).fileName(), file);
    }

    // Seeds an INI file with valid, malformed, out-of-range and off-screen values, checks how each
    // is read, then checks that closing rewrites every value in one go and keeps values it did not
    // take over.
    void storedSettingsComeBackAndGoBackUnchanged() {
        QTemporaryDir last;
        // BackColor 255 is read as red and ForeColor 16711680 as blue, so the low byte of the
        // stored integer holds red. WinLeft -30000 and WinTop 20000 put the window on no screen.
        writeIni(
            "[Main]\nRebuildWhenResized=0\nKeepTimestamp=yes\nEnlargeSmall=0\nConfirmDelete=0\n"
            "LookInSubfolders=1\nThumbsInRow=21\nHighQuality=0\nMakeBackup=1\nWinWidth=500\nWinHeight=640\n"
            "WinTop=20000\nWinLeft=-30000\nBackColor=255\nForeColor=16711680\nShowTree=1\nTreeWidth=220\n"
            "MRU0=/photos/2024\nMRU3=/photos/old\nMRU7=/photos/x\nLastFolder=" +
            last.path().toUtf8() + "\n");
        auto form = makeForm();
        form->show();
        QVERIFY(!part<QAction>(*form, "pmiRebuildWhenResized")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiKeepTimestamp")->isChecked());  // not a number: the default
        // 21 lies outside the accepted range, and the result is 3 rather than the first-start
        // default of 5.
        QCOMPARE(form->settingsBinder().columns(), 3);  // out of range: 3, not 5
        QVERIFY(part<QAction>(*form, "pmiLowQuality")->isChecked());
        QVERIFY(part<QAction>(*form, "pmiMakeBackup")->isChecked());
        QVERIFY(part<QCheckBox>(*form, "cbSubFolders")->isChecked());
        QCOMPARE(form->settingsBinder().backColor(), QColor(255, 0, 0));
        QCOMPARE(form->settingsBinder().foreColor(), QColor(0, 0, 255));
        // WinWidth 500 is raised to the 800 minimum; WinHeight 640 is above 600 and kept.
        QCOMPARE(form->size(), QSize(800, 640));  // never below the minimum
        // Stored place on no screen: centred instead.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred with the height read from the file: screen height / 2 - 640 / 2.
        QCOMPARE(form->pos(), QPoint(screen.width() / 2 - 400, screen.height() / 2 - 320));
        // Gaps in MRU numbering (0, 3, 7) are closed up: the list keeps the three folders in their
        // stored order.
        QCOMPARE(form->navigator().mru(), QStringList({"/photos/2024", "/photos/old", "/photos/x"}));
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().size(), 6);  // + separator and "Remove from Favorites"
        // Entry 0 is the add item, so entry 1 is the first favourite, shown by its last folder
        // name.
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().at(1)->text(), QString("2024"));
        QVERIFY(part<FolderTree>(*form, "ShellTree")->isVisible());
        QCOMPARE(form->navigator().recentFolder(), last.path());
        // Starts watching the settings folder before close, so only the save is counted.
        orvex::test::FolderEvents events(QFile::encodeName(config_->path() + "/Kelmara").toStdString());
        form->close();
        // Closing writes every value in one replacement of the file.
        events.collect();
        QCOMPARE(events.replacements("Orvex.ini"), 1);
        QCOMPARE(events.writesInPlace("Orvex.ini"), 0);
        QCOMPARE(stored("RebuildWhenResized").toString(), QString("0"));
        QCOMPARE(stored("KeepTimestamp").toString(), QString("1"));
        // The corrected value, not the original 21, is written back.
        QCOMPARE(stored("ThumbsInRow").toString(), QString("3"));
        QCOMPARE(stored("HighQuality").toString(), QString("0"));
        QCOMPARE(stored("BackColor").toString(), QString("255"));
        QCOMPARE(stored("ForeColor").toString(), QString("16711680"));
        QCOMPARE(stored("MRU0").toString(), QString("/photos/2024"));
        // Written back compacted as MRU0 to MRU2.
        QCOMPARE(stored("MRU1").toString(), QString("/photos/old"));
        QCOMPARE(stored("MRU2").toString(), QString("/photos/x"));
        QCOMPARE(stored("MRU3").toString(), QString("/photos/old"));  // beyond the list: left alone
        QCOMPARE(stored("MRU7").toString(), QString("/photos/x"));
        QCOMPARE(stored("ShowTree").toString(), QString("1"));
        QCOMPARE(stored("LastFolder").toString(), last.path());  // the path box held no folder
        // The raised width is what gets stored.
        QCOMPARE(stored("WinWidth").toString(), QString("800"));
    }

    // Every path the shipped language files address is registered and reaches
    // an object of the window: the object names they use never change.
    void everyPathOfTheLanguageFilesReachesItsObject() {
        // The form is never shown: registration and lookup must work on a freshly built window.
        auto form = makeForm();
        QSet<QString> registered;
        // Lower-cased on both sides, because keys in a language file match regardless of letter
        // case.
        for (const std::string& p : form->language().properties()) registered << QString::fromStdString(p).toLower();
        int paths = 0;
        for (const QFileInfo& file : QDir(SourceLang()).entryInfoList({"*.lng"}, QDir::Files)) {
            QFile f(file.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                // Only keys addressing this window are checked; section headers and other lines
                // are skipped.
                if (!line.startsWith("FormOrvex.", Qt::CaseInsensitive)) continue;
                // The key is the part before the first '=', with surrounding blanks trimmed.
                const QString path = line.section('=', 0, 0).trimmed();
                ++paths;
                QVERIFY2(registered.contains(path.toLower()), qPrintable(file.fileName() + ": " + path));
                QString prop;
                QVERIFY2(formtranslation::ResolvePath(path, &prop, form.get()), qPrintable(path));
            }
        }
        // A floor on the paths found, so an empty or missing language folder cannot pass this test
        // unnoticed.
        QVERIFY(paths >= 40);
    }

    // Four runs: the first places the window at 900x650 at (90, 70) and closes, storing that; each
    // later run must open at exactly the same position and size.
    void reopeningNeverDrifts() {
        QRect first;
        for (int run = 0; run < 4; ++run) {
            auto form = makeForm();
            form->show();
            if (run == 0) form->setGeometry(90, 70, 900, 650);
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            // Handles pending window events, so pos() and size() reflect the placement after
            // showing.
            QCoreApplication::processEvents();
            if (run == 0) first = QRect(form->pos(), form->size());
            QCOMPARE(QRect(form->pos(), form->size()), first);
            form->close();
        }
    }

    // A maximized window is stored as WinMax=1 while the stored normal size and place stay as
    // read, so leaving maximized restores them.
    void maximizedKeepsTheNormalBounds() {
        writeIni("[Main]\nWinMax=1\nWinWidth=900\nWinHeight=700\nWinTop=5\nWinLeft=6\n");
        auto form = makeForm();
        form->show();
        QVERIFY(form->windowState() & Qt::WindowMaximized);
        form->close();
        QCOMPARE(stored("WinMax").toString(), QString("1"));
        QCOMPARE(stored("WinWidth").toString(), QString("900"));  // untouched while maximized
        QCOMPARE(stored("WinLeft").toString(), QString("6"));
    }

    // ThumbsInRow throws on read: columns fall back to 5, other values still load, the failed name
    // is recorded in unloaded(), and the stored 8 is not replaced at close.
    void aValueThatCannotBeReadKeepsItsDefaultAndIsNotWrittenBack() {
        FlakyBackend backend;
        backend.writeText("Main", "ThumbsInRow", "8");
        backend.writeText("Main", "EnlargeSmall", "0");
        backend.broken = "ThumbsInRow";
        MainWindow::Options options;
        options.backend = &backend;
        auto form = makeForm(options);
        form->show();
        QCOMPARE(form->settingsBinder().columns(), 5);
        QVERIFY(!part<QAction>(*form, "pmiEnlargeSmall")->isChecked());  // the rest still loads
        QVERIFY(form->settingsBinder().unloaded().contains("ThumbsInRow"));
        form->close();
        // Clearing broken lets the stored value be read back; otherwise this read would throw.
        backend.broken.clear();
        QCOMPARE(backend.readText("Main", "ThumbsInRow").value(), std::string("8"));
    }

    // A plain file where the settings folder must go makes saving impossible; the window reports
    // one error and still closes.
    void aSettingsFileThatCannotBeWrittenIsReportedAndTheWindowCloses() {
        // A file where the settings folder should be: nothing can be written there.
        QFile blocker(config_->path() + "/Kelmara");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto form = makeForm();
        form->show();
        // close() returning true shows the failed save does not keep the window open.
        QVERIFY(form->close());
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_.first().startsWith("The settings could not be saved"));
    }

    // Switching to German must change every registered text, and switching back to English must
    // restore each one exactly; the German choice must also come back at the next start.
    void deutschThenEnglishRestoresEveryText() {
        auto form = makeForm();
        form->show();
        const QStringList english = RegisteredTexts(*form);
        QVERIFY(!english.contains("<none>"));
        // Indices into languages(), which match positions in the language menu.
        const int deutsch = form->languages().indexOf(SourceLang() + "/Deutsch.lng");
        const int englishIndex = form->languages().indexOf(SourceLang() + "/English.lng");
        QVERIFY(deutsch >= 0 && englishIndex >= 0);
        part<QMenu>(*form, "pmiLanguage")->actions().at(deutsch)->trigger();
        const QStringList german = RegisteredTexts(*form);
        // A text that stays English in German points to a registration that is never applied.
        for (int i = 0; i < german.size(); ++i) QVERIFY2(german[i] != english[i], qPrintable(english[i]));
        QCOMPARE(part<QToolButton>(*form, "tbRotateLeft")->text(),
                 QString("Nach links"));  // buttons show their action's text
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().first()->text(), QString("Aktuellen Ordner hinzufügen"));
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("0 Datei(en)"));
        // The language menu title and window title do not change with the language.
        QCOMPARE(part<QMenu>(*form, "pmiLanguage")->title(), QString("Language"));
        QCOMPARE(form->windowTitle(), QString("Orvex"));
        int checked = 0;
        // Exactly one language is checked after a switch.
        for (QAction* a : part<QMenu>(*form, "pmiLanguage")->actions()) checked += a->isChecked();
        QCOMPARE(checked, 1);
        part<QMenu>(*form, "pmiLanguage")->actions().at(englishIndex)->trigger();
        // Compared element by element with the texts read before the switch.
        QCOMPARE(RegisteredTexts(*form), english);
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("0 file(s)"));
        part<QMenu>(*form, "pmiLanguage")->actions().at(deutsch)->trigger();
        form->close();
        // The next start comes back in German.
        auto again = makeForm();
        again->show();
        QCOMPARE(part<QToolButton>(*again, "tbRotateLeft")->text(), QString("Nach links"));
    }

    // Two languages in a temporary folder: alpha sets three keys, one of them with blanks around
    // its parts and one with format markers, a backslash and a raw byte; beta sets none. Texts a
    // language lacks fall back to the designed text.
    void aLanguageWithoutAKeyShowsTheDesignedText() {
        QTemporaryDir lang;
        auto write = [&](const QString& name, const QByteArray& text) {
            QFile f(lang.path() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // The first key has blanks around its dots, the second is lower case, and the third's
        // value holds format markers and a byte that must reach the screen as plain text.
        write("alpha.lng",
              "[Translations]\nformorvex . actionrotateleft . caption = Links\n"
              "formorvex.actionrotateright.caption=Rechts\n"
              "FormOrvex.ActionFlipHor.Caption=%s%n\\x\xff\n");
        write("beta.lng", "[Translations]\n");
        MainWindow::Options options;
        options.languageFolders << lang.path();
        auto form = makeForm(options);
        form->show();
        // Files sort by name, so alpha is entry 0 and beta entry 1.
        QCOMPARE(form->languages().size(), 2);
        part<QMenu>(*form, "pmiLanguage")->actions().at(0)->trigger();
        // Letter case of the key is ignored; a hostile text is only ever shown as text.
        QCOMPARE(actionOf(*form, "ActionRotateRight")->text(), QString("Rechts"));
        // The key with blanks around its dots matches nothing, so the designed caption stays.
        QCOMPARE(actionOf(*form, "ActionRotateLeft")->text(), QString("Rotate Left"));  // blanks in a key differ
        // Expected bytes given explicitly, so no formatting or escape processing may touch the
        // text.
        QCOMPARE(actionOf(*form, "ActionFlipHor")->text(), QString::fromUtf8("%s%n\\x\xEF\xBF\xBD"));
        // Switching to beta resets texts set by alpha, since beta sets none of them.
        part<QMenu>(*form, "pmiLanguage")->actions().at(1)->trigger();
        QCOMPARE(actionOf(*form, "ActionFlipHor")->text(), QString("Flip Horizontal"));
        QCOMPARE(actionOf(*form, "ActionRotateRight")->text(), QString("Rotate Right"));
        QCOMPARE(actionOf(*form, "ActionRotateLeft")->toolTip(), QString("Hotkey"));
    }

    // A sparse file over the size limit is listed as a language, but choosing it fails with one
    // error naming the file, and every text and the menu check stay on English.
    void anUnreadableLanguageChangesNothingAndSaysSo() {
        QTemporaryDir lang;
        QVERIFY(QFile::copy(SourceLang() + "/English.lng", lang.path() + "/English.lng"));
        QFile big(lang.path() + "/Zulu.lng");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 64 << 20 is 67,108,864 bytes; resize makes the file that long without writing data.
        QVERIFY(big.resize(64 << 20));  // sparse, over the limit a language file may have
        big.close();
        QVERIFY(QDir(lang.path()).mkdir("folder.lng"));  // folders are no language files
        MainWindow::Options options;
        options.languageFolders << lang.path();
        auto form = makeForm(options);
        form->show();
        // English and Zulu only: the folder named folder.lng is skipped.
        QCOMPARE(form->languages().size(), 2);
        const QStringList before = RegisteredTexts(*form);
        part<QMenu>(*form, "pmiLanguage")->actions().at(1)->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_.first().contains("Zulu.lng"));
        QCOMPARE(RegisteredTexts(*form), before);
        QVERIFY(part<QMenu>(*form, "pmiLanguage")->actions().at(0)->isChecked());
        QVERIFY(!part<QMenu>(*form, "pmiLanguage")->actions().at(1)->isChecked());
        QCOMPARE(QFileInfo(QString::fromStdString(form->language().languageFile())).fileName(), QString("English.lng"));
    }

    // Captions drop the final ".lng", start with a capital letter and are sorted by caption; the
    // files are empty, yet still listed.
    void languageMenuCaptionsAndOrder() {
        QTemporaryDir lang;
        // pt.br.lng keeps its inner dot, showing only the last extension is removed.
        for (const char* name : {"pt.br.lng", "deutsch.lng", "English.lng",
                                 "\xC3\xB1"
                                 "andu.lng"}) {
            QFile f(lang.path() + "/" + QString::fromUtf8(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        MainWindow::Options options;
        options.languageFolders << lang.path();
        auto form = makeForm(options);
        QStringList captions;
        for (QAction* a : part<QMenu>(*form, "pmiLanguage")->actions()) captions << a->text();
        QCOMPARE(captions, QStringList({"Deutsch", "English", "Pt.br",
                                        QString::fromUtf8("\xC3\xB1"
                                                          "andu")}));
    }

    // A stored language file outside every language folder is still applied and written back
    // unchanged, though no menu entry is checked.
    void aStoredLanguageOutsideTheFolderIsAppliedAndKept() {
        QTemporaryDir elsewhere;
        const QString file = elsewhere.path() + "/Mine.lng";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Translations]\nFormOrvex.btnBrowse.Caption=Suchen\n");
        f.close();
        writeIni("[Main]\nLanguage=" + file.toUtf8() + "\n");
        auto form = makeForm();
        form->show();
        QCOMPARE(part<QPushButton>(*form, "btnBrowse")->text(), QString("Suchen"));
        // The file is in no language folder, so it has no menu action to check.
        for (QAction* a : part<QMenu>(*form, "pmiLanguage")->actions()) QVERIFY(!a->isChecked());
        form->close();
        QCOMPARE(stored("Language").toString(), file);
    }

    // Ten resizes from 820 to 1000 in steps of 20 cause exactly one layout once they settle; a
    // move causes none, and with rebuild on resize turned off a resize causes none.
    void aBurstOfResizesLaysOutOnceAndAMoveNever() {
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A long pause, so a slow machine cannot split the burst in two; each
        // step waits until no layout is pending any more.
        form->setResizeSettleMs(1500);
        // Waits out any layout left from showing, so base counts only what this test does.
        QTRY_VERIFY_WITH_TIMEOUT(!form->resizePending(), 30000);
        const int base = form->layoutCount();
        for (int w = 820; w <= 1000; w += 20) {
            form->resize(w, 650);
            QCoreApplication::processEvents();
        }
        // The layout waits for the settle time, so right after the burst one is still pending.
        QVERIFY(form->resizePending());
        QTRY_VERIFY_WITH_TIMEOUT(!form->resizePending(), 30000);
        QCOMPARE(form->layoutCount(), base + 1);
        // Moving without a size change must not lay out.
        form->move(form->pos() + QPoint(30, 40));
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!form->resizePending(), 30000);
        QCOMPARE(form->layoutCount(), base + 1);
        // Turning the option off stops layouts on resize, so the count stays at base + 1.
        part<QAction>(*form, "pmiRebuildWhenResized")->setChecked(false);
        form->resize(1100, 700);
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!form->resizePending(), 30000);
        QCOMPARE(form->layoutCount(), base + 1);
    }

    // With the open-last-folder switch the stored folder loads only after show(), then the recent
    // button turns off and Automatic turns on once the listing is read.
    void openLastFolderLoadsAfterShowing() {
        QTemporaryDir last;
        writeIni("[Main]\nLastFolder=" + last.path().toUtf8() + "\n");
        // WindowOptions builds the options from a command line; element 0 is the program name.
        MainWindow::Options options = WindowOptions({"orvex", "/OPENLASTFOLDER"});
        auto form = makeForm(options);
        // Nothing is loaded while the window is still hidden.
        QCOMPARE(form->currentFolder(), QString());
        form->show();
        QTRY_COMPARE(form->currentFolder(), last.path());
        // The recent folder is already current, so going back to it has no use.
        QVERIFY(!part<QToolButton>(*form, "btnRecent")->isEnabled());
        QTRY_VERIFY(part<QToolButton>(*form, "tbAuto")->isEnabled());  // once the folder's listing is in
    }

    // A stored folder that does not exist falls back to an existing folder under HOME; the switch
    // is also accepted with a dash and in lower case.
    void openLastFolderFallsBackToDocuments() {
        writeIni("[Main]\nLastFolder=/no/such/folder\n");
        MainWindow::Options options = WindowOptions({"orvex", "-openlastfolder"});
        auto form = makeForm(options);
        form->show();
        QTRY_VERIFY(!form->currentFolder().isEmpty());
        QVERIFY(QFileInfo(form->currentFolder()).isDir());
        QVERIFY(form->currentFolder().startsWith(home_->path()));
    }

    // DisplayCropWarning is broken after showing, so only the options menu's read as it opens
    // fails; the exception must arrive as one error message instead of escaping the slot.
    void slotsNeverLetAnErrorReachTheEventLoop() {
        FlakyBackend backend;
        MainWindow::Options options;
        options.backend = &backend;
        auto form = makeForm(options);
        form->show();
        // Written after show() so the first read happens when the menu opens.
        backend.writeText("Main", "DisplayCropWarning", "1");
        backend.broken = "DisplayCropWarning";
        // Emitting the signal runs the same slots as opening the menu, without an actual popup.
        emit part<QMenu>(*form, "pmOptions")->aboutToShow();  // the menu reads this value as it opens
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_.first().contains("damaged value"));
    }
};

// Creates the QApplication that the widgets, focus and accessibility checks need, then runs every
// private slot as a test.
QTEST_MAIN(TestFormOrvex)
#include "test_form_orvex.moc"
