// Reaching folders from the main window: the path box, the folder picker, the
// folder tree, the favourites and the Recent-folder button.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/main_window/folder_tree.h"
#include "app/main_window/main_window.h"
#include "window_parts.h"
#include "app/main_window/folder_navigator.h"
#include "app/main_window/photo_commands.h"
#include "app/main_window/settings_binder.h"
#include "core/settings/settings_store.h"
#include "app/grid/thumbnail_grid.h"

// Each test builds a fresh window over an in-memory settings store and a temporary home folder, so
// folders made by mkdir are real and nothing carries over between tests.
class TestNavigation : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> home_;
    // Warnings the window would show are collected here instead, so tests can check their text or
    // check that none came.
    QStringList warnings_;
    // Settings read and written by every form made here; reset in init so one test's favourites
    // never leak into the next.
    orvex::MemorySettingsBackend backend_;

    std::unique_ptr<MainWindow> makeForm() {
        MainWindow::Options options;
        options.backend = &backend_;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        auto form = std::make_unique<MainWindow>(options);
        // Warnings and errors go to the test instead of dialog boxes that would wait for a click;
        // an error fails the test at once.
        form->dialogs().setShowWarning([this](const QString& text) { warnings_ << text; });
        form->dialogs().setShowError([](const QString& text) { QFAIL(qPrintable(text)); });
        // Shown before returning so the visibility and focus checks have a real window to work on.
        form->show();
        return form;
    }
    // Creates the folder and any missing parents under the temporary home and returns its absolute
    // path; an existing folder is left as it is.
    QString mkdir(const QString& relative) {
        const QString path = home_->path() + "/" + relative;
        QDir().mkpath(path);
        return path;
    }
    // Drives the path box as a user would, with focus, text, then Return, so whatever the window
    // does on Enter runs in full.
    void typeAndEnter(MainWindow& form, const QString& text) {
        part<QLineEdit>(form, "edPath")->setFocus();
        part<QLineEdit>(form, "edPath")->setText(text);
        QTest::keyClick(part<QLineEdit>(form, "edPath"), Qt::Key_Return);
    }

private slots:
    // Runs before every test: HOME and XDG_CONFIG_HOME point into a new temporary folder, so "~"
    // and relative paths resolve there and no real configuration is touched.
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_->path() + "/.config").toUtf8());
        backend_ = {};
        warnings_.clear();
    }

    void pathBoxEnter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // relative to home; "-" for nothing loaded
        // "%h" is swapped for the temporary home inside the test, since that path is not known
        // while rows are built.
        QTest::newRow("absolute") << "%h/Photos/2024"
                                  << "Photos/2024";
        QTest::newRow("trailing slash") << "%h/Photos/2024/"
                                        << "Photos/2024";
        QTest::newRow("dots") << "%h/Photos/./2024/../2024"
                              << "Photos/2024";
        QTest::newRow("tilde") << "~/Photos"
                               << "Photos";
        QTest::newRow("relative to home") << "Photos/2024"
                                          << "Photos/2024";
        QTest::newRow("missing") << "%h/Nowhere"
                                 << "-";
        QTest::newRow("a file") << "%h/Photos/note.txt"
                                << "-";
        QTest::newRow("root") << "/"
                              << "/";
    }
    void pathBoxEnter() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        mkdir("Photos/2024");
        QFile note(home_->path() + "/Photos/note.txt");
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.close();
        auto form = makeForm();
        typed.replace("%h", home_->path());
        typeAndEnter(*form, typed);
        // A missing folder or a plain file loads nothing, leaves the typed text in place and
        // raises no warning.
        if (shown == "-") {
            QCOMPARE(form->currentFolder(), QString());
            QCOMPARE(part<QLineEdit>(*form, "edPath")->text(), typed);  // the typed text stays, no message
            QVERIFY(warnings_.isEmpty());
        } else {
            // For example "Photos/2024" becomes "<home>/Photos/2024", and the path box is
            // rewritten to that absolute form, so a trailing slash, "." and ".." are gone.
            const QString expected = shown == "/" ? "/" : home_->path() + "/" + shown;
            QCOMPARE(form->currentFolder(), expected);
            QCOMPARE(part<QLineEdit>(*form, "edPath")->text(), expected);
        }
        QVERIFY(part<QToolButton>(*form, "btnRecent")->isEnabled());  // typing a path is no use of the Recent folder
    }

    // Relative text resolves against the folder now shown, so "2024" typed in Photos opens
    // Photos/2024 and ".." goes back up.
    void aRelativePathMeansOneBelowTheShownFolder() {
        const QString photos = mkdir("Photos/2024");
        auto form = makeForm();
        typeAndEnter(*form, home_->path() + "/Photos");
        typeAndEnter(*form, "2024");
        QCOMPARE(form->currentFolder(), photos);
        typeAndEnter(*form, "..");
        QCOMPARE(form->currentFolder(), home_->path() + "/Photos");
        form->close();
        QCOMPARE(QString::fromStdString(backend_.readText("Main", "LastFolder").value_or("")),
                 home_->path() + "/Photos");  // always the folder shown
    }

    // An empty string from the picker is taken as a cancel; a chosen folder given with a trailing
    // slash must open without it.
    void folderPickerOpensTheChosenFolder() {
        const QString a = mkdir("A"), b = mkdir("B");
        auto form = makeForm();
        typeAndEnter(*form, a);
        QString startedAt;
        form->dialogs().setPickFolder([&](const QString& start) {
            startedAt = start;
            return QString();
        });
        part<QPushButton>(*form, "btnBrowse")->click();
        QCOMPARE(startedAt, a);  // preselected with the shown folder
        QCOMPARE(form->currentFolder(), a);
        QVERIFY(part<QToolButton>(*form, "btnRecent")->isEnabled());  // cancelled: nothing changes
        form->dialogs().setPickFolder([&](const QString&) { return b + "/"; });
        part<QPushButton>(*form, "btnBrowse")->click();
        QCOMPARE(form->currentFolder(), b);
        QCOMPARE(form->navigator().recentFolder(), b);
        // Opening from the picker makes that folder the Recent one and disables the Recent button,
        // whereas typing a path left it enabled.
        QVERIFY(!part<QToolButton>(*form, "btnRecent")->isEnabled());
    }

    // Eleven folders go into a list that holds ten, newest first: F10 ends at the front, F0 falls
    // off and F1 is last.
    void favouritesAddDropAndRemove() {
        QStringList folders;
        for (int i = 0; i < 11; ++i) folders << mkdir(QStringLiteral("F%1").arg(i));
        auto form = makeForm();
        for (const QString& f : folders) {
            typeAndEnter(*form, f);
            form->navigator().addCurrentFolder();
        }
        QCOMPARE(form->navigator().mru().size(), 10);
        QCOMPARE(form->navigator().mru().first(), folders[10]);
        QCOMPARE(form->navigator().mru().last(), folders[1]);  // the eleventh dropped the oldest
        typeAndEnter(*form, folders[5]);
        form->navigator().addCurrentFolder();
        // Adding F5 again does not move it to the front; it keeps index 5 in F10, F9, F8, F7, F6,
        // F5.
        QCOMPARE(form->navigator().mru().indexOf(folders[5]), 5);  // already listed: stays where it is
        // The newest favourite is the menu's second action, and its caption is the last part of
        // the path.
        QCOMPARE(part<QMenu>(*form, "pmMru")->actions().at(1)->text(), QString("F10"));
        QCOMPARE(FolderNavigator::mruCaption("/"), QString("/"));
        QCOMPARE(FolderNavigator::mruCaption("photos"), QString("photos"));

        // Remove the third one from its submenu; the list closes up and so does the store.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // menus built before
        QMenu* remove = form->findChild<QMenu*>("pmiRemoveFavorite");
        QVERIFY(remove);
        // Index 2 is F8 (after F10 and F9), which is why F8 is the one expected gone.
        remove->actions().at(2)->trigger();
        QCOMPARE(form->navigator().mru().size(), 9);
        QVERIFY(!form->navigator().mru().contains(folders[8]));
        form->close();
        // Nine favourites are stored as MRU0 to MRU8, so MRU9 must be gone after close, and MRU2
        // now holds F7 because the list closed up.
        QVERIFY(!backend_.readText("Main", "MRU9").has_value());
        QCOMPARE(QString::fromStdString(backend_.readText("Main", "MRU2").value()), folders[7]);
    }

    // Opening a favourite whose folder was deleted warns once, keeps it listed, puts its path in
    // the path box and leaves the shown folder as it was.
    void aFavouriteThatIsGoneWarnsAndStays() {
        const QString gone = mkdir("Gone");
        auto form = makeForm();
        typeAndEnter(*form, gone);
        form->navigator().addCurrentFolder();
        const QString shown = mkdir("Shown");
        typeAndEnter(*form, shown);
        QVERIFY(QDir(gone).removeRecursively());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The only favourite is the deleted folder, so this first entry is the one that must warn.
        form->findChild<QAction*>("pmiMru0")->trigger();
        QCOMPARE(warnings_.size(), 1);
        QCOMPARE(warnings_.first(),
                 QString("Cannot open \"%1\". The file or folder has been moved or deleted.").arg(gone));
        QCOMPARE(form->navigator().mru(), QStringList({gone}));
        QCOMPARE(part<QLineEdit>(*form, "edPath")->text(), gone);
        QCOMPARE(form->currentFolder(), shown);
    }

    // QTRY_COMPARE polls until the tree's current item maps to the deep folder, allowing the tree
    // to catch up after the load.
    void theTreeFollowsTheShownFolderAndOpensWhatIsChosen() {
        const QString deep = mkdir("Pictures/2023/Summer");
        mkdir("Pictures/.hidden");
        auto form = makeForm();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        actionOf(*form, "ActionShowTree")->setChecked(true);
        QVERIFY(part<FolderTree>(*form, "ShellTree")->isVisible());
        typeAndEnter(*form, deep);
        QTRY_COMPARE(FolderTree::folderOf(part<FolderTree>(*form, "ShellTree")->currentItem()), deep);
        QTreeWidgetItem* summer = part<FolderTree>(*form, "ShellTree")->currentItem();
        // Summer's parent is 2023, and 2023's parent is Pictures; Pictures must list only 2023,
        // since .hidden starts with a dot.
        QTreeWidgetItem* pictures = summer->parent()->parent();
        QStringList children;
        for (int i = 0; i < pictures->childCount(); ++i) children << pictures->child(i)->text(0);
        QCOMPARE(children, QStringList({"2023"}));  // hidden folders are not shown
        // Enter on another folder opens it; the one shown is not loaded again.
        part<FolderTree>(*form, "ShellTree")->setCurrentItem(pictures);
        part<FolderTree>(*form, "ShellTree")->setFocus();
        QTest::keyClick(part<FolderTree>(*form, "ShellTree"), Qt::Key_Return);
        QCOMPARE(form->currentFolder(), home_->path() + "/Pictures");
        QVERIFY(!part<QToolButton>(*form, "btnRecent")->isEnabled());
        // Focus stays in the tree after opening from it, unlike the path box and favourites, which
        // hand it to the grid.
        QVERIFY(part<FolderTree>(*form, "ShellTree")->hasFocus());
        // Pressing Return on the folder already shown must leave the load count unchanged, so that
        // folder is not read again.
        const int loads = form->loadCount();
        QTest::keyClick(part<FolderTree>(*form, "ShellTree"), Qt::Key_Return);
        QCOMPARE(form->loadCount(), loads);
    }

    // Folder names are shown as they are in the favourites: "&" is no shortcut
    // mark, a tab no break, a long name is shortened; the menu follows the language.
    void favouriteCaptions() {
        QCOMPARE(FolderNavigator::mruCaption("/p/R&D Fotos"), QString("R&&D Fotos"));
        QCOMPARE(FolderNavigator::mruCaption("/p/a\tb"), QString("a b"));
        // A 244-character name must come out at most 60 characters long.
        const QString caption = FolderNavigator::mruCaption("/p/" + QString(244, 'x'));
        QVERIFY(caption.size() <= 60);
        const QString folder = mkdir("R&D Fotos");
        auto form = makeForm();
        typeAndEnter(*form, folder);
        form->navigator().addCurrentFolder();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QAction* item = part<QMenu>(*form, "pmMru")->actions().at(1);
        QCOMPARE(item->text(), QString("R&&D Fotos"));
        // text() doubles the "&" so the menu does not take it as a shortcut mark; iconText() gives
        // the single one back.
        QCOMPARE(item->iconText(), QString("R&D Fotos"));  // what the menu shows
        // Choosing German rebuilds the menus, hence the flush; the remove submenu's title must
        // then differ from the English one.
        QVERIFY(form->chooseLanguage(form->languages().indexOf(QRegularExpression(".*Deutsch.*"))));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QMenu* remove = form->findChild<QMenu*>("pmiRemoveFavorite");
        QVERIFY(remove);
        QVERIFY2(remove->title() != "Remove from Favorites", qPrintable(remove->title()));
    }

    // Once a folder is opened from the path box or a favourite, the keys turn photos.
    void theGridHasTheFocusAfterAFolderIsOpened() {
        const QString a = mkdir("A"), b = mkdir("B");
        auto form = makeForm();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        typeAndEnter(*form, a);
        QCOMPARE(form->currentFolder(), a);
        QVERIFY(form->gridWidget()->hasFocus());
        form->navigator().addCurrentFolder();
        typeAndEnter(*form, b);
        part<QLineEdit>(*form, "edPath")->setFocus();
        // Focus is put in the path box first, so the check below shows that opening the favourite
        // moves it to the grid.
        form->navigator().openFavorite(form->navigator().mru().indexOf(a));
        QCOMPARE(form->currentFolder(), a);
        QVERIFY(form->gridWidget()->hasFocus());
        form->dialogs().setPickFolder([&](const QString&) { return b; });
        part<QLineEdit>(*form, "edPath")->setFocus();
        part<QPushButton>(*form, "btnBrowse")->click();
        QCOMPARE(form->currentFolder(), b);
        QVERIFY(form->gridWidget()->hasFocus());
    }

    // The last folder stored is the one shown, absolute, never text typed and not opened.
    void theLastFolderIsTheOneShown() {
        const QString shown = mkdir("Shown");
        mkdir("Shown/Photos");
        auto form = makeForm();
        typeAndEnter(*form, shown);
        part<QLineEdit>(*form, "edPath")->setText("Photos");  // typed, Enter never pressed
        // Saving right after the text changed without Enter shows that the stored LastFolder is
        // the shown folder, not the box's text.
        form->settingsBinder().save();
        orvex::SettingsStore store(backend_);
        QCOMPARE(QString::fromStdString(store.readString("Main", "LastFolder", "")), shown);
    }

    // "Include subfolders" ticked while busy is followed once the grid is idle.
    void theSubfolderBoxTickedWhileBusyIsFollowed() {
        const QString top = mkdir("Top");
        auto form = makeForm();
        typeAndEnter(*form, top);
        QTRY_VERIFY(!gridOf(*form)->isBusy());
        const bool before = gridOf(*form)->includeSubfolders();
        // Marking the grid busy from outside makes the tick arrive while it is busy; once cleared,
        // the grid must take up the new setting, which QTRY waits for.
        gridOf(*form)->setExternalBusy(true);
        part<QCheckBox>(*form, "cbSubFolders")->click();
        gridOf(*form)->setExternalBusy(false);
        QTRY_COMPARE(gridOf(*form)->includeSubfolders(), !before);
        QCOMPARE(gridOf(*form)->includeSubfolders(), part<QCheckBox>(*form, "cbSubFolders")->isChecked());
        // Changed by the keyboard or a screen reader (toggled, not clicked): followed too.
        part<QCheckBox>(*form, "cbSubFolders")->toggle();
        QTRY_COMPARE(gridOf(*form)->includeSubfolders(), before);
        // Refresh reads the folder as the box says.
        gridOf(*form)->setExternalBusy(true);
        // With signals blocked the box changes without the window hearing of it, so only Refresh
        // can bring the grid in line with it.
        part<QCheckBox>(*form, "cbSubFolders")->blockSignals(true);
        part<QCheckBox>(*form, "cbSubFolders")->toggle();
        part<QCheckBox>(*form, "cbSubFolders")->blockSignals(false);
        gridOf(*form)->setExternalBusy(false);
        part<QAction>(*form, "pmiRefresh")->trigger();
        QTRY_COMPARE(gridOf(*form)->includeSubfolders(), part<QCheckBox>(*form, "cbSubFolders")->isChecked());
    }

    // With no folder shown, ticking the box loads nothing; once X is shown, one tick means exactly
    // one more load.
    void subfolderBoxReloadsOnlyAShownFolder() {
        auto form = makeForm();
        const int before = form->loadCount();
        part<QCheckBox>(*form, "cbSubFolders")->click();
        QCOMPARE(form->loadCount(), before);
        typeAndEnter(*form, mkdir("X"));
        const int loaded = form->loadCount();
        part<QCheckBox>(*form, "cbSubFolders")->click();
        QCOMPARE(form->loadCount(), loaded + 1);
    }
};

QTEST_MAIN(TestNavigation)
#include "test_navigation.moc"
