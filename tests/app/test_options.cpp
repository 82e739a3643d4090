// The options menu: its check marks across a restart, the two marks kept
// outside the window, and its small dialogs.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QtTest>

#include "support/fixtures.h"
#include "app/main_window/main_window.h"
#include "window_parts.h"
#include "app/main_window/folder_navigator.h"
#include "app/main_window/photo_commands.h"
#include "app/main_window/settings_binder.h"
#include "core/settings/settings_store.h"
#include "app/dialogs/thumbs_per_row_dialog.h"
#include "app/grid/thumbnail_grid.h"
#include "app/grid/thumbnail_loader.h"
#include "core/thumbnails/thumbnail_store.h"

// Drives the options menu of a MainWindow over an in-memory settings backend, where a window made
// after another one closes plays the part of a restart; the backend and error list are emptied
// before every test.
class TestOptions : public QObject {
    Q_OBJECT
    orvex::MemorySettingsBackend backend_;
    // Texts the window would have shown as errors, gathered by the hook set in makeForm, so a test
    // can check for none or count them.
    QStringList errors_;

    // Builds a window over backend_ with the source tree's language folder, and routes its error
    // dialog into errors_ so no modal box blocks the test.
    std::unique_ptr<MainWindow> makeForm() {
        MainWindow::Options options;
        options.backend = &backend_;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        auto form = std::make_unique<MainWindow>(options);
        form->dialogs().setShowError([this](const QString& text) { errors_ << text; });
        form->show();
        return form;
    }
    // Reads a key of the "Main" section; the optional is empty when the key was never written, and
    // calling value() on it then throws, which fails the test.
    std::optional<std::string> stored(const char* name) { return backend_.readText("Main", name); }
    // Emits the menu's aboutToShow without popping the menu up, so the marks the window refreshes
    // on opening are read again.
    void openMenu(MainWindow& form) { emit part<QMenu>(form, "pmOptions")->aboutToShow(); }

private slots:
    // QtTest runs this before every test function and every data row, so each starts from the
    // defaults of a fresh backend.
    void init() {
        backend_ = {};
        errors_.clear();
    }

    // Each row gives an action's object name, its key under "Main" and its check state in a fresh
    // window; the low-quality item is stored under HighQuality, so its stored value is the inverse
    // of its mark.
    void checkItemsSurviveARestart_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("initially");
        QTest::newRow("rebuild") << "pmiRebuildWhenResized"
                                 << "RebuildWhenResized" << true;
        QTest::newRow("keep times") << "pmiKeepTimestamp"
                                    << "KeepTimestamp" << true;
        QTest::newRow("backup") << "pmiMakeBackup"
                                << "MakeBackup" << false;
        QTest::newRow("enlarge") << "pmiEnlargeSmall"
                                 << "EnlargeSmall" << true;
        QTest::newRow("delete confirmation") << "pmiDeleteConfirm"
                                             << "ConfirmDelete" << true;
        QTest::newRow("tree") << "ActionShowTree"
                              << "ShowTree" << false;
        QTest::newRow("low quality") << "pmiLowQuality"
                                     << "HighQuality" << false;
    }
    // Toggles the item in one window, checks what was stored once that window is closed and gone,
    // then checks that a second window over the same backend shows the toggled mark.
    void checkItemsSurviveARestart() {
        QFETCH(QString, item);
        QFETCH(QString, setting);
        QFETCH(bool, initially);
        {
            auto form = makeForm();
            QAction* a = form->findChild<QAction*>(item);
            QVERIFY(a);
            QCOMPARE(a->isChecked(), initially);
            a->trigger();
            QCOMPARE(a->isChecked(), !initially);
            form->close();
        }
        // Worked example: the low-quality row starts false and ends checked (true); true != true
        // gives "0" under HighQuality. The rebuild row ends false; false != false also gives "0".
        const bool highQualityItem = setting == "HighQuality";
        QCOMPARE(stored(setting.toLatin1()).value(), std::string((!initially) != highQualityItem ? "1" : "0"));
        auto again = makeForm();
        QCOMPARE(again->findChild<QAction*>(item)->isChecked(), !initially);
    }

    // Triggering the high-quality item while it is already checked leaves it checked and its
    // partner unchecked.
    void theQualityPairKeepsOneChecked() {
        auto form = makeForm();
        part<QAction>(*form, "pmiHiQuality")->trigger();  // already checked: stays checked
        QVERIFY(part<QAction>(*form, "pmiHiQuality")->isChecked());
        QVERIFY(!part<QAction>(*form, "pmiLowQuality")->isChecked());
    }

    // Triggering this one item writes the whole set at once, with the column count set earlier,
    // the language and the window width among it, while the window is still open.
    void keepTimestampWritesEverySettingAtOnce() {
        auto form = makeForm();
        form->settingsBinder().setColumns(9);
        part<QAction>(*form, "pmiKeepTimestamp")->trigger();
        QCOMPARE(stored("KeepTimestamp").value(), std::string("0"));
        QCOMPARE(stored("ThumbsInRow").value(), std::string("9"));
        QVERIFY(stored("Language").has_value());
        QVERIFY(stored("WinWidth").has_value());
    }

    // The auto-rotation mark is kept in the DontShowMeThisDialogAgain section, where "no" means
    // the confirmation is suppressed; a separate SettingsStore over the same backend reads that
    // state back.
    void theConfirmationMarkFollowsTheFlag() {
        auto form = makeForm();
        orvex::SettingsStore store(backend_);
        openMenu(*form);
        QVERIFY(part<QAction>(*form, "pmiConfirmAutoRotation")->isChecked());
        part<QAction>(*form, "pmiConfirmAutoRotation")->trigger();  // shown -> not shown
        QCOMPARE(backend_.readText("DontShowMeThisDialogAgain", "OrvexAutoRotateConfirmation").value(),
                 std::string("no"));
        openMenu(*form);
        QVERIFY(!part<QAction>(*form, "pmiConfirmAutoRotation")->isChecked());
        part<QAction>(*form, "pmiConfirmAutoRotation")->trigger();  // not shown -> shown
        QVERIFY(!store.autoRotateConfirmationSuppressed());
        openMenu(*form);
        QVERIFY(part<QAction>(*form, "pmiConfirmAutoRotation")->isChecked());
        // Present with any data, an empty text too, means not shown.
        backend_.writeText("DontShowMeThisDialogAgain", "OrvexAutoRotateConfirmation", "");
        openMenu(*form);
        QVERIFY(!part<QAction>(*form, "pmiConfirmAutoRotation")->isChecked());
    }

    // The crop-warning mark is read from Main/DisplayCropWarning each time the menu opens, so a
    // change that a SettingsStore makes meanwhile shows on the next opening; triggering it writes
    // "1" at once, and closing keeps it.
    void theCropWarningMarkIsReadWhenTheMenuOpens() {
        auto form = makeForm();
        openMenu(*form);
        QVERIFY(part<QAction>(*form, "pmiDisplayCrop")->isChecked());
        // A rotation's "Don't ask again" switched it off meanwhile.
        orvex::SettingsStore(backend_).writeBool("Main", "DisplayCropWarning", false);
        openMenu(*form);
        QVERIFY(!part<QAction>(*form, "pmiDisplayCrop")->isChecked());
        part<QAction>(*form, "pmiDisplayCrop")->trigger();
        QCOMPARE(stored("DisplayCropWarning").value(), std::string("1"));  // written at once
        form->close();
        QCOMPARE(stored("DisplayCropWarning").value(), std::string("1"));
    }

    // Rows give the typed text, whether the dialog is accepted and the column count expected
    // afterwards, starting from 5: cancel keeps 5, 25 becomes 20 and 0 becomes 1, so the accepted
    // range is 1 to 20.
    void thumbnailsPerRow_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("columns");
        QTest::newRow("ok 8") << "8" << true << 8;
        QTest::newRow("cancel") << "8" << false << 5;
        QTest::newRow("too many") << "25" << true << 20;
        QTest::newRow("zero") << "0" << true << 1;
    }
    // The hook stands in for running the dialog: it records the preset, label and title, types the
    // row's text and returns the row's answer as if a button had been pressed. An accepted dialog
    // rebuilds the layout exactly once, and a cancelled one not at all.
    void thumbnailsPerRow() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(int, columns);
        auto form = makeForm();
        int presetSeen = 0;
        QString label, title;
        form->dialogs().setRunThumbForm([&](ThumbsPerRowDialog& dialog) {
            presetSeen = dialog.columns();
            label = part<QLabel>(dialog, "lblQty")->text();
            title = dialog.windowTitle();
            // Straight into the box's text, past its key filter, as a paste can.
            part<QSpinBox>(dialog, "leQty")->findChild<QLineEdit*>()->setText(typed);
            // interpretText makes the spin box take the typed text before Tab moves the focus on.
            part<QSpinBox>(dialog, "leQty")->interpretText();
            QTest::keyClick(part<QSpinBox>(dialog, "leQty"), Qt::Key_Tab);
            return ok;
        });
        const int layouts = form->layoutCount();
        part<QAction>(*form, "pmiThumbsInRow")->trigger();
        QCOMPARE(presetSeen, 5);
        QCOMPARE(label, title);
        QCOMPARE(form->settingsBinder().columns(), columns);
        QCOMPARE(form->layoutCount(), layouts + (ok ? 1 : 0));
    }

    // After switching to German, a dialog built afterwards has German texts, and so does the about
    // text.
    void theDialogSpeaksTheWindowsLanguage() {
        auto form = makeForm();
        const int deutsch = form->languages().indexOf(QStringLiteral(ORVEX_SOURCE_DIR "/lang/Deutsch.lng"));
        QVERIFY(form->chooseLanguage(deutsch));
        form->dialogs().setRunThumbForm([&](ThumbsPerRowDialog& dialog) {
            // QCOMPARE returns from its function on failure, which a hook returning bool cannot
            // do, so the checks run in a void lambda that is called at once; a failure is still
            // recorded.
            [&] {
                QCOMPARE(dialog.windowTitle(), QString("Miniaturen pro Zeile"));
                QCOMPARE(part<QLabel>(dialog, "lblQty")->text(), dialog.windowTitle());
                QCOMPARE(part<QPushButton>(dialog, "btnCancel")->text(), QString("&Abbrechen"));
            }();
            return false;
        });
        part<QAction>(*form, "pmiThumbsInRow")->trigger();
        QVERIFY(form->aboutText().contains("ohne sie neu zu komprimieren"));
    }

    // Colours are stored as one integer with red in the low byte: (0x12, 0x34, 0x56) is written as
    // 0x563412, which is 5649426, and (0xAB, 0xCD, 0xEF) as 0xEFCDAB, which is 15715755.
    void coloursAreStoredRedInTheLowByte() {
        {
            auto form = makeForm();
            QColor presetSeen;
            // The pick hook receives the colour in use and returns the choice; an invalid QColor
            // counts as cancel and leaves the colour as it was.
            form->dialogs().setPickColor([&](const QColor& current) {
                presetSeen = current;
                return QColor(0x12, 0x34, 0x56);
            });
            const int layouts = form->layoutCount();
            part<QAction>(*form, "pmiBackColor")->trigger();
            QCOMPARE(presetSeen, QColor(Qt::white));  // the colour in use, not black
            QCOMPARE(form->layoutCount(), layouts);  // repainted, not rebuilt
            form->dialogs().setPickColor([](const QColor&) { return QColor(0xAB, 0xCD, 0xEF); });
            part<QAction>(*form, "pmiForeColor")->trigger();
            form->dialogs().setPickColor([](const QColor&) { return QColor(); });  // cancelled
            part<QAction>(*form, "pmiBackColor")->trigger();
            QCOMPARE(form->settingsBinder().backColor(), QColor(0x12, 0x34, 0x56));
            form->close();
        }
        QCOMPARE(stored("BackColor").value(), std::to_string(0x563412));
        QCOMPARE(stored("ForeColor").value(), std::to_string(0xEFCDAB));
        auto again = makeForm();
        QCOMPARE(again->settingsBinder().backColor(), QColor(0x12, 0x34, 0x56));
        QCOMPARE(again->settingsBinder().foreColor(), QColor(0xAB, 0xCD, 0xEF));
    }

    void clearThumbnailCacheEmptiesTheStore() {
        // The process's store opens on first use, here in a cache folder of this test's own.
        orvex::test::TempDir cacheHome;
        // XDG_CACHE_HOME is pointed at a temporary folder before any store opens, so defaultFolder
        // resolves there for both this test's store and the window's; the old value is put back at
        // the end.
        const QByteArray savedCacheHome = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QByteArray(cacheHome.path().c_str()));
        orvex::ThumbnailStore store(orvex::ThumbnailStore::defaultFolder());
        QVERIFY(store.isUsable());
        // Two entries of 500 bytes each under one stamp, so the store holds two entries before the
        // window clears it.
        const orvex::PhotoStamp stamp{1, 2, 3, 4, 5};
        orvex::StoredThumbnail thumbnail;
        thumbnail.jpeg.assign(500, 7);
        store.put("/photos/a.jpg", stamp, thumbnail);
        store.put("/photos/b.jpg", stamp, thumbnail);
        QCOMPARE(store.entryCount(), size_t(2));

        auto form = makeForm();
        QAction* clear = form->findChild<QAction*>("pmiClearThumbnailCache");
        QVERIFY(clear);
        QCOMPARE(clear->text(), QString("Clear Thumbnail Cache"));
        QVERIFY(part<QMenu>(*form, "pmOptions")->actions().contains(clear));
        clear->trigger();
        // The grid's workers clear the window's own store, off the window's thread.
        QTRY_COMPARE(gridOf(*form)->loader()->store().entryCount(), size_t(0));
        // A store opened afresh on the same folder shows the clearing reached disk, not just the
        // window's own copy.
        orvex::ThumbnailStore nextRun(orvex::ThumbnailStore::defaultFolder());
        QVERIFY(nextRun.isUsable());
        QCOMPARE(nextRun.entryCount(), size_t(0));
        QVERIFY(!nextRun.find("/photos/a.jpg", stamp));
        QVERIFY(errors_.isEmpty());
        QCOMPARE(gridOf(*form)->loader()->store().folder(), orvex::ThumbnailStore::defaultFolder());

        // The menu item's caption follows a language change made after it was created.
        const int deutsch = form->languages().indexOf(QStringLiteral(ORVEX_SOURCE_DIR "/lang/Deutsch.lng"));
        QVERIFY(form->chooseLanguage(deutsch));
        QCOMPARE(clear->text(), QString::fromUtf8("Miniaturen-Zwischenspeicher leeren"));
        qputenv("XDG_CACHE_HOME", savedCacheHome);
    }

    // The web-site item opens the address from settings through a hook; an address that is no web
    // page falls back to the default, and a failed open reports one error naming the address.
    void webSite() {
        auto form = makeForm();
        QUrl opened;
        form->dialogs().setOpenUrl([&](const QUrl& url) {
            opened = url;
            return true;
        });
        part<QAction>(*form, "pmiWebsite")->trigger();
        QCOMPARE(opened, QUrl(SettingsBinder::kDefaultWebSite));
        QVERIFY(errors_.isEmpty());
        // A stored address that is no web page is never opened.
        for (const char* hostile : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https://"}) {
            // Each address is written straight to the backend and read back through webSite(), so
            // the setting is read on every call, not once at start.
            backend_.writeText("Main", "WebSite", hostile);
            QCOMPARE(form->settingsBinder().webSite(), QUrl(SettingsBinder::kDefaultWebSite));
        }
        backend_.writeText("Main", "WebSite", "https://example.org/photos");
        QCOMPARE(form->settingsBinder().webSite(), QUrl("https://example.org/photos"));
        form->dialogs().setOpenUrl([](const QUrl&) { return false; });
        part<QAction>(*form, "pmiWebsite")->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY(errors_.first().contains("https://example.org/photos"));
    }
};

// Generates main(), which creates the application object and runs every private slot of
// TestOptions.
QTEST_MAIN(TestOptions)
#include "test_options.moc"
