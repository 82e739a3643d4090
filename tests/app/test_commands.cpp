// The commands on photos from the main window, on folders of generated photos:
// the pixels and tags they leave are read back with the core's own reader.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QFontMetrics>
#include <QScreen>
#include <QRegularExpression>
#include <QToolTip>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <fcntl.h>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "app/dialogs/exif_dialog.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "app/main_window/main_window.h"
#include "window_parts.h"
#include "app/main_window/folder_navigator.h"
#include "app/main_window/photo_commands.h"
#include "app/main_window/settings_binder.h"
#include "app/dialogs/progress_window.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"
#include "app/grid/thumbnail_grid.h"

namespace t = orvex::test;

namespace {

// A 64 x 48 photo (whole blocks: no crop question) with the given Orientation (0: no EXIF).
void WritePhoto(const QString& path, uint16_t orientation, unsigned seed = 1) {
    t::JpegOptions o;
    o.seed = seed;
    t::Bytes jpeg = t::MakeJpeg(o);
    if (orientation) jpeg = t::WithExif(jpeg, t::ExifBuilder().orientation(orientation).build());
    t::WriteFileBytes(QFile::encodeName(path).toStdString(), jpeg);
}

struct Shape {
    uint32_t width, height;
    uint16_t orientation;
};
Shape ShapeOf(const std::string& native) {
    const orvex::ImageMetadata m = orvex::ReadImageMetadata(native);
    return {m.width, m.height, orvex::TagValue(orvex::GetImageOrientation(m))};
}
Shape ShapeOf(const QString& path) { return ShapeOf(QFile::encodeName(path).toStdString()); }

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    orvex::MemorySettingsBackend backend_;
    orvex::ScriptedPrompts prompts_;
    QStringList errors_;

    QString photo(const QString& name) const { return dir_->path() + "/" + name; }

    std::unique_ptr<MainWindow> openFolder() {
        MainWindow::Options options;
        options.backend = &backend_;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        auto form = std::make_unique<MainWindow>(options);
        form->dialogs().setShowError([this](const QString& text) { errors_ << text; });
        form->commands().setPrompts(&prompts_);
        form->show();
        form->loadFolder(dir_->path());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!gridOf(*form)->isBusy(), 10000); }();
        return form;
    }
    // Ctrl+clicks the photos in this order.
    void select(MainWindow& form, const QStringList& names) {
        bool first = true;
        for (const QString& name : names) {
            const int i = gridOf(form)->indexOfPath(photo(name));
            QVERIFY2(i >= 0, qPrintable(name));
            gridOf(form)->setCurrentCell(i % gridOf(form)->colCount(), i / gridOf(form)->colCount(), true, !first);
            first = false;
        }
        QCOMPARE(gridOf(form)->selectionCount(), int(names.size()));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        backend_ = {};
        prompts_ = {};
        errors_.clear();
        qputenv("XDG_CONFIG_HOME", (dir_->path() + "/.config").toUtf8());
        qputenv("XDG_CACHE_HOME", (dir_->path() + "/.cache").toUtf8());
        // The trash of a home on the photos' own file system.
        qputenv("HOME", dir_->path().toUtf8());
        QDir().mkpath(dir_->path() + "/.local/share");
        qputenv("XDG_DATA_HOME", (dir_->path() + "/.local/share").toUtf8());
    }

    void transformsVisitTheSelectionInOrder_data() {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<bool>("turns");  // width and height swap
        QTest::newRow("left") << "ActionRotateLeft" << true;
        QTest::newRow("right") << "ActionRotateRight" << true;
        QTest::newRow("180") << "ActionRotate180" << false;
        QTest::newRow("flip h") << "ActionFlipHor" << false;
        QTest::newRow("flip v") << "ActionFlipVer" << false;
    }
    void transformsVisitTheSelectionInOrder() {
        QFETCH(QString, actionName);
        QFETCH(bool, turns);
        WritePhoto(photo("a.jpg"), 1, 1);
        WritePhoto(photo("b.jpg"), 0, 2);
        WritePhoto(photo("c.jpg"), 1, 3);
        WritePhoto(photo("d.jpg"), 1, 4);
        backend_.writeText("Main", "KeepTimestamp", "0");  // times show the order of the work
        auto form = openFolder();
        form->commands().setTurnWorkers(1);  // one photo at a time: the times show the order
        select(*form, {"c.jpg", "a.jpg", "d.jpg"});
        actionOf(*form, actionName.toLatin1())->trigger();
        QVERIFY(errors_.isEmpty());
        QVERIFY(gridOf(*form)->gridSelection().size() == 3);
        for (const char* name : {"c.jpg", "a.jpg", "d.jpg"}) {
            const Shape s = ShapeOf(photo(name));
            QCOMPARE(s.width, turns ? 48u : 64u);
            QCOMPARE(s.orientation, uint16_t(1));  // the tag keeps showing the picture as turned
        }
        QCOMPARE(ShapeOf(photo("b.jpg")).width, 64u);  // not selected: untouched
        struct stat c {
        }, a{}, d{};
        stat(QFile::encodeName(photo("c.jpg")).constData(), &c);
        stat(QFile::encodeName(photo("a.jpg")).constData(), &a);
        stat(QFile::encodeName(photo("d.jpg")).constData(), &d);
        auto ns = [](const struct stat& s) { return qint64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec; };
        QVERIFY(ns(c) <= ns(a) && ns(a) <= ns(d));
        // The status bar shows the last photo's new size.
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), turns ? QString("48 x 64") : QString("64 x 48"));
    }

    // A turn of several photos shows the progress window; Cancel stops it, the
    // photos done stay done; meanwhile nothing else may touch a photo.
    void aTurnOfSeveralPhotosShowsProgressAndCanBeCancelled() {
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WritePhoto(photo(name), 1);
        auto form = openFolder();
        form->commands().setTurnWorkers(1);  // b.jpg is not started before a.jpg's step
        select(*form, {"a.jpg", "b.jpg", "c.jpg"});
        int windows = 0;
        bool exifRefused = false;
        // After the first photo: the progress window is up and every command rests.
        connect(gridOf(*form), &ThumbnailGrid::selectionChanged, form.get(), [&] {
            ProgressDialog* wait = ProgressDialog::findRunning();
            if (!wait || windows > 0) return;
            ++windows;
            exifRefused = !actionOf(*form, "ActionDisplayExif")->isEnabled();
            wait->requestCancel();
        });
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(windows, 1);
        QVERIFY(exifRefused);
        QCOMPARE(ShapeOf(photo("a.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("b.jpg")).width, 64u);  // cancelled: not touched
        QCOMPARE(ShapeOf(photo("c.jpg")).width, 64u);
        QVERIFY(!gridOf(*form)->isBusy());
        QVERIFY(!ProgressDialog::findRunning());
        QVERIFY(actionOf(*form, "ActionDisplayExif")->isEnabled());
    }

    void aTurnedPhotoIsNoLongerShownAsTurned() {
        WritePhoto(photo("p.jpg"), 6);
        auto form = openFolder();
        QCOMPARE(gridOf(*form)->entry(0)->orientation, uint16_t(6));
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(ShapeOf(photo("p.jpg")).orientation, uint16_t(1));
        QCOMPARE(gridOf(*form)->entry(0)->orientation, uint16_t(1));  // the name is drawn regular now
    }

    void aFailureStopsTheCommandAndKeepsWhatWasDone() {
        WritePhoto(photo("a.jpg"), 1, 1);
        WritePhoto(photo("c.jpg"), 1, 3);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        form->commands().setTurnWorkers(1);  // c.jpg is not started before b.jpg's failure is known
        select(*form, {"a.jpg", "b.jpg", "c.jpg"});
        // b.jpg is damaged behind the grid's back: its frame is cut short.
        t::Bytes broken = t::ReadFileBytes(QFile::encodeName(photo("b.jpg")).toStdString());
        broken.resize(broken.size() / 3);
        t::WriteFileBytes(QFile::encodeName(photo("b.jpg")).toStdString(), broken);
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(errors_.size(), 1);
        QCOMPARE(ShapeOf(photo("a.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("c.jpg")).width, 64u);  // after the failure: not touched
        QCOMPARE(t::ReadFileBytes(QFile::encodeName(photo("b.jpg")).toStdString()), broken);
    }

    // A refusal says why in the language chosen, not in the core's English.
    void aRefusalSaysWhyInTheChosenLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("German") << "Deutsch"
                                << "Das Bild kann nicht gedreht werden: b.jpg (keine JPEG-Datei)";
        QTest::newRow("Czech") << QString::fromUtf8("Čeština")
                               << QString::fromUtf8("Obrázek nelze otočit: b.jpg (nejde o soubor JPEG)");
        QTest::newRow("Russian") << QString::fromUtf8("Русский")
                                 << QString::fromUtf8("Не удалось повернуть изображение: b.jpg (это не файл JPEG)");
    }
    void aRefusalSaysWhyInTheChosenLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        QVERIFY(form->chooseLanguage(form->languages().indexOf(QRegularExpression(".*/" + language + "\\.lng"))));
        select(*form, {"b.jpg"});
        // Replaced behind the grid's back by something that is no photo at all.
        t::WriteFileBytes(QFile::encodeName(photo("b.jpg")).toStdString(), t::Bytes(4000, 'x'));
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_.first().contains(expected), qPrintable(errors_.first()));
    }

    void renameRefusesBadNames_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty") << ""
                               << "empty";
        QTest::newRow("blank") << "   "
                               << "empty";
        QTest::newRow("dot") << "."
                             << "\".\"";
        QTest::newRow("dot dot") << ".."
                                 << "\".\"";
        QTest::newRow("slash") << "a/b"
                               << "\"/\"";
        QTest::newRow("climbs out") << "../x"
                                    << "\"/\"";
        QTest::newRow("taken") << "other"
                               << "already exists";
        QTest::newRow("too long") << QString(300, 'x') << "too long";
    }
    void renameRefusesBadNames() {
        QFETCH(QString, typed);
        QFETCH(QString, why);
        WritePhoto(photo("IMG_0001.JPG"), 1, 1);
        WritePhoto(photo("other.JPG"), 1, 2);
        const t::Bytes otherBefore = t::ReadFileBytes(QFile::encodeName(photo("other.JPG")).toStdString());
        auto form = openFolder();
        select(*form, {"IMG_0001.JPG"});
        QString presetSeen;
        form->dialogs().setAskText([&](const QString&, const QString&, const QString& text, bool* ok) {
            presetSeen = text;
            *ok = true;
            return typed;
        });
        actionOf(*form, "ActionRename")->trigger();
        QCOMPARE(presetSeen, QString("IMG_0001"));
        QVERIFY(QFile::exists(photo("IMG_0001.JPG")));
        QCOMPARE(t::ReadFileBytes(QFile::encodeName(photo("other.JPG")).toStdString()), otherBefore);
        QCOMPARE(prompts_.count("message"), size_t(1));
        QVERIFY2(QString::fromStdString(prompts_.shown.back().text).contains(why), prompts_.shown.back().text.c_str());
    }

    void renameKeepsTheExtensionAndTheCell() {
        WritePhoto(photo("IMG_0001.JPG"), 1, 1);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        const int place = gridOf(*form)->indexOfPath(photo("IMG_0001.JPG"));
        select(*form, {"IMG_0001.JPG"});
        form->dialogs().setAskText([](const QString& title, const QString& label, const QString&, bool* ok) {
            [&] {
                QCOMPARE(title, QString("Rename"));
                QCOMPARE(label, QString("New name:"));
            }();
            *ok = true;
            return QStringLiteral("Holiday");
        });
        actionOf(*form, "ActionRename")->trigger();
        QVERIFY(QFile::exists(photo("Holiday.JPG")));
        QVERIFY(!QFile::exists(photo("IMG_0001.JPG")));
        QCOMPARE(gridOf(*form)->indexOfPath(photo("Holiday.JPG")), place);  // keeps its place, not sorted again
        QCOMPARE(gridOf(*form)->fileName(), photo("Holiday.JPG"));
        QCOMPARE(prompts_.count("message"), size_t(0));
    }

    void deleteGoesToTheTrash_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("answer");
        QTest::newRow("no question") << false << false;
        QTest::newRow("asked, yes") << true << true;
        QTest::newRow("asked, no") << true << false;
    }
    void deleteGoesToTheTrash() {
        QFETCH(bool, confirm);
        QFETCH(bool, answer);
        for (int i = 0; i < 4; ++i) WritePhoto(photo(QStringLiteral("p%1.jpg").arg(i)), 1, i + 1);
        backend_.writeText("Main", "ConfirmDelete", confirm ? "1" : "0");
        auto form = openFolder();
        select(*form, {"p0.jpg", "p2.jpg"});
        prompts_.yesNoAnswers.push_back(answer);
        actionOf(*form, "ActionDelete")->trigger();
        const bool gone = !confirm || answer;
        QCOMPARE(prompts_.count("yesno"), size_t(confirm ? 1 : 0));
        if (confirm) QCOMPARE(prompts_.shown.front().text, std::string("Move 2 image(s) to the trash?"));
        QCOMPARE(QFile::exists(photo("p0.jpg")), !gone);
        QCOMPARE(QFile::exists(photo("p2.jpg")), !gone);
        QCOMPARE(gridOf(*form)->imageCount(), gone ? 2 : 4);
        if (gone) {
            QVERIFY(QFile::exists(dir_->path() + "/.local/share/Trash/files/p0.jpg"));
            QCOMPARE(gridOf(*form)->gridSelection().size(), 2);  // the same cells stay selected
        }
    }

    void aPhotoTheTrashCannotTakeIsKeptUnlessTheUserSaysSo() {
        WritePhoto(photo("p.jpg"), 1);
        backend_.writeText("Main", "ConfirmDelete", "0");
        // No trash can be made: where it should be is a file.
        QFile blocker(dir_->path() + "/.local/share/Trash");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto form = openFolder();
        prompts_.yesNoAnswers = {false};
        actionOf(*form, "ActionDelete")->trigger();
        QVERIFY(QFile::exists(photo("p.jpg")));
        QCOMPARE(prompts_.count("yesno"), size_t(1));
        QVERIFY(QString::fromStdString(prompts_.shown.back().text).contains("permanently"));
        QCOMPARE(gridOf(*form)->imageCount(), 1);
        prompts_.yesNoAnswers = {true};
        actionOf(*form, "ActionDelete")->trigger();
        QVERIFY(!QFile::exists(photo("p.jpg")));
        QCOMPARE(gridOf(*form)->imageCount(), 0);
    }

    // Where the trash cannot take photos: the question names them (a few at
    // most, the rest counted), says why, and Enter keeps them.
    void aPermanentDeleteNamesThePhotosAndSaysWhy_data() {
        QTest::addColumn<int>("photos");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("one, asked first") << 1 << true;
        QTest::newRow("eight, no first question") << 8 << false;
    }
    void aPermanentDeleteNamesThePhotosAndSaysWhy() {
        QFETCH(int, photos);
        QFETCH(bool, confirm);
        QStringList names;
        for (int i = 0; i < photos; ++i) {
            names << QStringLiteral("p%1.jpg").arg(i);
            WritePhoto(photo(names.back()), 1, i + 1);
        }
        backend_.writeText("Main", "ConfirmDelete", confirm ? "1" : "0");
        QFile blocker(dir_->path() + "/.local/share/Trash");  // no trash can be made
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto form = openFolder();
        select(*form, names);
        prompts_.yesNoAnswers = {confirm, false};
        if (!confirm) prompts_.yesNoAnswers.pop_front();
        actionOf(*form, "ActionDelete")->trigger();
        QCOMPARE(prompts_.count("yesno"), size_t(confirm ? 2 : 1));
        if (confirm) QCOMPARE(prompts_.shown.front().text, std::string("Move \"p0.jpg\" to the trash?"));
        const QString question = QString::fromStdString(prompts_.shown.back().text);
        QVERIFY2(question.contains("no trash folder can be used on this file system"), qPrintable(question));
        QVERIFY(question.contains("p0.jpg"));
        if (photos > 5) {
            QVERIFY2(question.contains("and 3 more"), qPrintable(question));
            QVERIFY(!question.contains("p7.jpg"));
            QVERIFY(question.count('\n') < 12);  // a box that fits the screen
        }
        for (const QString& name : names) QVERIFY(QFile::exists(photo(name)));
        QCOMPARE(gridOf(*form)->imageCount(), photos);
    }

    // A permanent delete that fails is said, as a failed rename is.
    void aFailedPermanentDeleteIsReported() {
        WritePhoto(photo("p.jpg"), 1);
        WritePhoto(photo("q.jpg"), 1, 2);
        backend_.writeText("Main", "ConfirmDelete", "0");
        QFile blocker(dir_->path() + "/.local/share/Trash");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto form = openFolder();
        select(*form, {"p.jpg"});
        // While the question is open, something no delete can remove takes the photo's place.
        struct Swapping : orvex::ScriptedPrompts {
            QString path;
            bool askYesNo(const std::string& caption, const std::string& text) override {
                QFile::remove(path);
                QDir().mkdir(path);
                QFile(path + "/inside.txt").open(QIODevice::WriteOnly);
                return ScriptedPrompts::askYesNo(caption, text);
            }
        } asking;
        asking.path = photo("p.jpg");
        asking.yesNoAnswers = {true};
        form->commands().setPrompts(&asking);
        actionOf(*form, "ActionDelete")->trigger();
        QCOMPARE(asking.count("message"), size_t(1));
        const QString text = QString::fromStdString(asking.shown.back().text);
        QVERIFY2(text.contains("could not be deleted") && text.contains("p.jpg"), qPrintable(text));
        QCOMPARE(gridOf(*form)->imageCount(), 2);
        form->commands().setPrompts(&prompts_);
    }

    // The count and the size panel follow a delete.
    void theCountFollowsADelete() {
        for (int i = 0; i < 3; ++i) WritePhoto(photo(QStringLiteral("p%1.jpg").arg(i)), 1, i + 1);
        t::JpegOptions o;
        o.width = 32;
        o.height = 16;
        t::WriteFileBytes(QFile::encodeName(photo("p3.jpg")).toStdString(), t::MakeJpeg(o));
        backend_.writeText("Main", "ConfirmDelete", "0");
        auto form = openFolder();
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("4 file(s)"));
        select(*form, {"p2.jpg"});
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("64 x 48"));
        actionOf(*form, "ActionDelete")->trigger();
        QCOMPARE(part<QLabel>(*form, "StatusPanel1")->text(), QString("3 file(s)"));
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(),
                     QString("32 x 16"));  // the photo now in the selected cell
    }

    // The warning about photos that cannot be read stays in the status bar
    // after a delete; the deleted photo's size goes.
    void aDeleteKeepsTheWarningAboutUnreadablePhotos() {
        WritePhoto(photo("p.jpg"), 1);
        t::WriteFileBytes(QFile::encodeName(photo("bad.jpg")).toStdString(), t::Bytes(600, 0x55));
        backend_.writeText("Main", "ConfirmDelete", "0");
        auto form = openFolder();
        QLabel* status = part<QLabel>(*form, "StatusPanel0");
        const QString warning = "Warning! Unable to read some images.";
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(warning), 10000);
        select(*form, {"p.jpg"});
        QTRY_VERIFY2(status->text().contains("64 x 48"), qPrintable(status->text()));
        actionOf(*form, "ActionDelete")->trigger();
        QVERIFY(!QFile::exists(photo("p.jpg")));
        QCOMPARE(status->text(), warning);
    }

    // While a load or a run is busy, no command may touch a photo.
    void commandsRestWhileBusy() {
        WritePhoto(photo("p.jpg"), 6);
        auto form = openFolder();
        select(*form, {"p.jpg"});
        int dialogs = 0, opened = 0;
        form->dialogs().setRunExifDialog([&](ExifDialog&) { ++dialogs; });
        form->dialogs().setOpenUrl([&](const QUrl&) {
            ++opened;
            return true;
        });
        gridOf(*form)->setExternalBusy(true);
        for (const char* name :
             {"ActionOpen", "ActionRotateLeft", "ActionRotateRight", "ActionRotate180", "ActionFlipHor",
              "ActionFlipVer", "ActionDisplayExif", "ActionDelete", "ActionRename"}) {
            QVERIFY2(!actionOf(*form, name)->isEnabled(), name);
            actionOf(*form, name)->trigger();
        }
        QVERIFY(!part<QToolButton>(*form, "tbAuto")->isEnabled());
        form->commands().showExif();  // refused also when called directly
        form->commands().view();
        QCOMPARE(dialogs, 0);
        QCOMPARE(opened, 0);
        QCOMPARE(ShapeOf(photo("p.jpg")).orientation, uint16_t(6));
        QVERIFY(QFile::exists(photo("p.jpg")));
        gridOf(*form)->setExternalBusy(false);
        QVERIFY(actionOf(*form, "ActionDisplayExif")->isEnabled());
        QVERIFY(part<QToolButton>(*form, "tbAuto")->isEnabled());
        actionOf(*form, "ActionDisplayExif")->trigger();
        QCOMPARE(dialogs, 1);
    }

    // Names from old cards are not UTF-8: every command still reaches the photo.
    void namesThatAreNotUtf8() {
        const std::string folder = QFile::encodeName(dir_->path()).toStdString();
        const std::string latin1 = folder +
                                   "/Gr\xfc\xdf"
                                   "e.jpg";
        {
            t::JpegOptions o;
            t::WriteFileBytes(latin1, t::WithExif(t::MakeJpeg(o), t::ExifBuilder().orientation(6).build()));
        }
        auto form = openFolder();
        QCOMPARE(gridOf(*form)->imageCount(), 1);
        gridOf(*form)->setCurrentCell(0, 0, true);
        auto width = [](const std::string& path) { return orvex::ReadImageMetadata(path).width; };

        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(width(latin1), 48u);
        QVERIFY(errors_.isEmpty());
        // The turned photo is found by its bytes again: its cell is remade, not
        // marked unreadable, and the new size is shown.
        QVERIFY(!gridOf(*form)->entry(0)->failed);
        QTRY_COMPARE(part<QLabel>(*form, "StatusPanel0")->text(), QString("48 x 64"));

        int rows = 0;
        form->dialogs().setRunExifDialog(
            [&](ExifDialog& dialog) { rows = part<QTreeWidget>(dialog, "ListView")->topLevelItemCount(); });
        actionOf(*form, "ActionDisplayExif")->trigger();
        QVERIFY(rows > 0);
        QUrl opened;
        form->dialogs().setOpenUrl([&](const QUrl& url) {
            opened = url;
            return true;
        });
        actionOf(*form, "ActionOpen")->trigger();
        QCOMPARE(opened.toEncoded(), QByteArray("file://") + QByteArray::fromStdString(latin1).toPercentEncoding("/"));
        QCOMPARE(prompts_.count("message"), size_t(0));

        form->dialogs().setAskText([](const QString&, const QString&, const QString&, bool* ok) {
            *ok = true;
            return QStringLiteral("  Gruesse ");  // blanks around a typed name are dropped
        });
        actionOf(*form, "ActionRename")->trigger();
        QCOMPARE(prompts_.count("message"), size_t(0));
        QVERIFY(QFile::exists(photo("Gruesse.jpg")));
        struct stat st {};
        QVERIFY(::stat(latin1.c_str(), &st) != 0);

        // And back to a name that is not UTF-8, deleted from there.
        QVERIFY(::rename(QFile::encodeName(photo("Gruesse.jpg")).constData(), latin1.c_str()) == 0);
        form->loadFolder(dir_->path());
        QTRY_VERIFY_WITH_TIMEOUT(!gridOf(*form)->isBusy(), 10000);
        gridOf(*form)->setCurrentCell(0, 0, true);
        backend_.writeText("Main", "ConfirmDelete", "0");
        part<QAction>(*form, "pmiDeleteConfirm")->setChecked(false);
        actionOf(*form, "ActionDelete")->trigger();
        QVERIFY(::stat(latin1.c_str(), &st) != 0);
        QVERIFY(::stat((QFile::encodeName(dir_->path()).toStdString() + "/.local/share/Trash/files/Gr\xfc\xdf"
                                                                        "e.jpg")
                           .c_str(),
                       &st) == 0);
        QCOMPARE(gridOf(*form)->imageCount(), 0);
    }

    // A photo that vanished behind the window's back is named, by every command.
    void aVanishedPhotoIsNamed_data() {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<bool>("goneBeforeSelecting");
        for (bool before : {false, true}) {
            const char* when = before ? ", gone before selecting" : ", gone after selecting";
            QTest::addRow("turn%s", when) << "ActionRotateRight" << before;
            QTest::addRow("view%s", when) << "ActionOpen" << before;
            QTest::addRow("exif%s", when) << "ActionDisplayExif" << before;
        }
    }
    void aVanishedPhotoIsNamed() {
        QFETCH(QString, actionName);
        QFETCH(bool, goneBeforeSelecting);
        WritePhoto(photo("a.jpg"), 1);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        if (goneBeforeSelecting) QVERIFY(QFile::remove(photo("a.jpg")));
        select(*form, {"a.jpg"});
        if (!goneBeforeSelecting) QVERIFY(QFile::remove(photo("a.jpg")));
        actionOf(*form, actionName.toLatin1())->trigger();
        QCOMPARE(prompts_.count("message"), size_t(1));
        QCOMPARE(prompts_.shown.back().text,
                 std::string("Cannot open \"a.jpg\". The file or folder has been moved or deleted."));
    }

    // Resetting the orientation of a read-only photo asks first, as a turn does.
    void theExifResetAsksForAReadOnlyPhoto_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void theExifResetAsksForAReadOnlyPhoto() {
        QFETCH(bool, answer);
        WritePhoto(photo("p.jpg"), 6);
        const QByteArray file = QFile::encodeName(photo("p.jpg"));
        QCOMPARE(::chmod(file.constData(), 0444), 0);
        auto form = openFolder();
        prompts_.yesNoAnswers = {answer};
        form->dialogs().setRunExifDialog([](ExifDialog& dialog) { part<QPushButton>(dialog, "btnFixExif")->click(); });
        actionOf(*form, "ActionDisplayExif")->trigger();
        QCOMPARE(prompts_.count("yesno"), size_t(1));
        QVERIFY(QString::fromStdString(prompts_.shown.front().text).contains("\"p.jpg\" is read-only"));
        QCOMPARE(ShapeOf(photo("p.jpg")).orientation, uint16_t(answer ? 1 : 6));
        struct stat st {};
        QCOMPARE(::stat(file.constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0444u);  // read-only again
        QCOMPARE(prompts_.count("message"), size_t(0));
    }

    void theExifWindowResetsTheOrientationKeepingTimes() {
        WritePhoto(photo("p.jpg"), 6);
        const QByteArray file = QFile::encodeName(photo("p.jpg"));
        const timespec old[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        QCOMPARE(utimensat(AT_FDCWD, file.constData(), old, 0), 0);
        auto form = openFolder();
        QStringList rows;
        struct stat before {
        }, after{};
        form->dialogs().setRunExifDialog([&](ExifDialog& dialog) {
            auto rowText = [&] {
                for (int i = 0; i < part<QTreeWidget>(dialog, "ListView")->topLevelItemCount(); ++i)
                    if (part<QTreeWidget>(dialog, "ListView")->topLevelItem(i)->text(0) == "Orientation of the camera")
                        return part<QTreeWidget>(dialog, "ListView")->topLevelItem(i)->text(1);
                return QString();
            };
            rows << rowText();
            stat(file.constData(), &before);  // reading the photo may have moved its access time
            QVERIFY(part<QPushButton>(dialog, "btnOk")->isDefault());
            QVERIFY(!part<QPushButton>(dialog, "btnFixExif")->autoDefault());
            part<QPushButton>(dialog, "btnFixExif")->click();
            rows << rowText();
            stat(file.constData(), &after);
        });
        actionOf(*form, "ActionDisplayExif")->trigger();
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0] != rows[1]);
        QCOMPARE(rows[1], QString("Top/left-hand side (Normal)"));
        QCOMPARE(ShapeOf(photo("p.jpg")).orientation, uint16_t(1));
        struct stat st {};
        stat(file.constData(), &st);
        QCOMPARE(st.st_mtim.tv_sec, old[1].tv_sec);
        QCOMPARE(st.st_mtim.tv_nsec, old[1].tv_nsec);
        QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
        QCOMPARE(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
        QCOMPARE(gridOf(*form)->entry(0)->orientation, uint16_t(1));  // the cell was made anew
    }

    // A photo without EXIF data says so in one row across both columns, in the
    // language chosen, not cut off at the first column's edge.
    void theExifWindowsMessageReadsAcrossTheColumns() {
        WritePhoto(photo("p.jpg"), 0);  // no EXIF block at all
        auto form = openFolder();
        QVERIFY(form->chooseLanguage(form->languages().indexOf(QRegularExpression(".*/Deutsch\\.lng"))));
        select(*form, {"p.jpg"});
        QString text;
        bool spanned = false;
        form->dialogs().setRunExifDialog([&](ExifDialog& dialog) {
            auto* list = part<QTreeWidget>(dialog, "ListView");
            QCOMPARE(list->topLevelItemCount(), 1);
            text = list->topLevelItem(0)->text(0);
            spanned = list->topLevelItem(0)->isFirstColumnSpanned();
        });
        actionOf(*form, "ActionDisplayExif")->trigger();
        QCOMPARE(text, QString::fromUtf8("Diese Datei enthält keine EXIF-Daten."));
        QVERIFY(spanned);
    }

    // The EXIF window can be widened, keeps its size for the next photo, and a
    // row's tool tip holds its whole text.
    void theExifWindowGrowsAndRemembersItsSize() {
        WritePhoto(photo("p.jpg"), 6);
        auto form = openFolder();
        QSize seen;
        int tips = 0;
        form->dialogs().setRunExifDialog([&](ExifDialog& dialog) {
            seen = dialog.size();
            for (int i = 0; i < part<QTreeWidget>(dialog, "ListView")->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = part<QTreeWidget>(dialog, "ListView")->topLevelItem(i);
                tips += item->toolTip(0) == item->text(0) && item->toolTip(1) == item->text(1);
            }
            QVERIFY(dialog.maximumWidth() > 1000);
            dialog.resize(700, 500);
            dialog.accept();
        });
        actionOf(*form, "ActionDisplayExif")->trigger();
        QVERIFY(tips > 0);
        actionOf(*form, "ActionDisplayExif")->trigger();
        QCOMPARE(seen, QSize(700, 500));
    }

    void automaticTurnsTheTurnedPhotosOfTheFolder() {
        WritePhoto(photo("one.jpg"), 1, 1);
        WritePhoto(photo("three.jpg"), 3, 2);
        WritePhoto(photo("six.jpg"), 6, 3);
        WritePhoto(photo("eight.jpg"), 8, 4);
        WritePhoto(photo("none.jpg"), 0, 5);
        WritePhoto(photo("six_BACKUP.jpg"), 6, 6);
        auto form = openFolder();
        prompts_.confirmAnswers.push_back({true, false});
        part<QToolButton>(*form, "tbAuto")->click();
        QCOMPARE(prompts_.count("confirm"), size_t(1));
        QVERIFY(QString::fromStdString(prompts_.shown.front().text).contains("3 images"));
        for (const char* name : {"three.jpg", "six.jpg", "eight.jpg", "one.jpg"})
            QCOMPARE(ShapeOf(photo(name)).orientation, uint16_t(1));
        QCOMPARE(ShapeOf(photo("six.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("eight.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("three.jpg")).width, 64u);
        QCOMPARE(ShapeOf(photo("six_BACKUP.jpg")).orientation, uint16_t(6));  // copies are left alone
        QCOMPARE(gridOf(*form)->entry(gridOf(*form)->indexOfPath(photo("six.jpg")))->orientation, uint16_t(1));
        QVERIFY(!gridOf(*form)->isBusy());
        QVERIFY(errors_.isEmpty());
    }

    // Many photos turned at once: the crop question comes on the window's
    // thread while others are being turned, and every thumbnail is remade.
    void automaticAsksOnTheWindowThreadAndRemakesEveryThumbnail() {
        for (int i = 0; i < 16; ++i) WritePhoto(photo(QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'))), 6, 10 + i);
        t::JpegOptions o;
        o.width = 60;
        o.height = 40;  // a partial block at the bottom: turning right drops it
        t::WriteFileBytes(QFile::encodeName(photo("crop.jpg")).toStdString(),
                          t::WithExif(t::MakeJpeg(o), t::ExifBuilder().orientation(6).build()));
        auto form = openFolder();
        struct ThreadPrompts : orvex::ScriptedPrompts {
            int offThread = 0;
            orvex::CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                                 const std::string& check) override {
                offThread += QThread::currentThread() != qApp->thread();
                return ScriptedPrompts::cropWarning(caption, text, check);
            }
        } asking;
        asking.confirmAnswers.push_back({true, false});
        asking.cropAnswers.push_back({true, false});
        form->commands().setPrompts(&asking);
        part<QToolButton>(*form, "tbAuto")->click();
        QCOMPARE(asking.count("crop"), size_t(1));
        QCOMPARE(asking.offThread, 0);
        QCOMPARE(asking.count("message"), size_t(0));
        QCOMPARE(ShapeOf(photo("crop.jpg")).orientation, uint16_t(1));
        QCOMPARE(gridOf(*form)->imageCount(), 17);
        for (int i = 0; i < gridOf(*form)->imageCount(); ++i)
            QCOMPARE(gridOf(*form)->entry(i)->orientation, uint16_t(1));
        QVERIFY(!gridOf(*form)->isBusy());
        form->commands().setPrompts(&prompts_);
    }

    // Automatic asks its questions in the order the grid shows the photos.
    void automaticAsksInTheGridsOrder() {
        t::JpegOptions o;
        o.width = 60;
        o.height = 40;  // a partial block: each turn asks the crop question
        for (const char* name : {"a.jpg", "c.jpg", "b.jpg", "d.jpg"})
            t::WriteFileBytes(QFile::encodeName(photo(name)).toStdString(),
                              t::WithExif(t::MakeJpeg(o), t::ExifBuilder().orientation(6).build()));
        auto form = openFolder();
        prompts_.confirmAnswers.push_back({true, false});
        prompts_.cropAnswers = {{false, false}, {false, false}, {false, false}, {false, false}};
        part<QToolButton>(*form, "tbAuto")->click();
        QStringList asked;
        for (const auto& shown : prompts_.shown)
            if (shown.kind == "crop")
                for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
                    if (QString::fromStdString(shown.text).contains(name)) asked << name;
        QCOMPARE(asked, QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    }

    // The window's own error and warning boxes show names as they are.
    void errorBoxesShowNamesAsTheyAre() {
        MainWindow::Options options;
        options.backend = &backend_;
        MainWindow form(options);
        QList<Qt::TextFormat> formats;
        QStringList texts;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                formats << box->textFormat();
                texts << box->text();
                box->accept();
            }
        });
        poll.start();
        form.dialogs().showError("Unable to rotate the image: <u>under.jpg");
        form.dialogs().showWarning("Cannot open \"a<br>b\".");
        poll.stop();
        QCOMPARE(formats, QList<Qt::TextFormat>({Qt::PlainText, Qt::PlainText}));
        QCOMPARE(texts.first(), QString("Unable to rotate the image: <u>under.jpg"));
    }

    // Several chosen photos are turned on workers under the progress window,
    // as Automatic turns them: the questions come in selection order on the
    // window's thread, every photo is turned whole, and Cancel leaves the
    // photos not yet started untouched.
    void severalPhotosTurnOnWorkersInSelectionOrder_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("to the end") << false;
        QTest::newRow("cancelled") << true;
    }
    void severalPhotosTurnOnWorkersInSelectionOrder() {
        QFETCH(bool, cancel);
        QStringList names;
        for (int i = 0; i < 8; ++i) names << QStringLiteral("p%1.jpg").arg(i);
        t::JpegOptions o;
        o.width = 60;
        o.height = 40;  // a partial block at the bottom: each right turn asks
        std::map<QString, t::Bytes> before;
        for (int i = 0; i < names.size(); ++i) {
            o.seed = 20 + i;
            before[names[i]] = t::MakeJpeg(o);
            t::WriteFileBytes(QFile::encodeName(photo(names[i])).toStdString(), before[names[i]]);
        }
        auto form = openFolder();
        form->commands().setTurnWorkers(2);
        const QStringList order = {"p5.jpg", "p1.jpg", "p7.jpg", "p3.jpg", "p0.jpg", "p6.jpg", "p2.jpg", "p4.jpg"};
        select(*form, order);
        struct ThreadPrompts : orvex::ScriptedPrompts {
            int offThread = 0;
            orvex::CropWarningAnswer cropWarning(const std::string& caption, const std::string& text,
                                                 const std::string& check) override {
                offThread += QThread::currentThread() != qApp->thread();
                ScriptedPrompts::cropWarning(caption, text, check);
                return {true, false};
            }
        } asking;
        form->commands().setPrompts(&asking);
        bool progressShown = false;
        connect(gridOf(*form), &ThumbnailGrid::selectionChanged, form.get(), [&] {
            ProgressDialog* wait = ProgressDialog::findRunning();
            if (!wait) return;
            progressShown = true;
            if (cancel) wait->requestCancel();  // at the first photo's step
        });
        actionOf(*form, "ActionRotateRight")->trigger();
        form->commands().setPrompts(&prompts_);
        QVERIFY(progressShown);
        QCOMPARE(asking.offThread, 0);
        QVERIFY(errors_.isEmpty());
        QStringList asked;
        for (const auto& shown : asking.shown)
            if (shown.kind == "crop")
                for (const QString& name : order)
                    if (QString::fromStdString(shown.text).contains(" " + name + " ")) asked << name;
        int turned = 0;
        for (const QString& name : order) {
            const Shape s = ShapeOf(photo(name));
            if (s.width == 32u && s.height == 60u) ++turned;  // whole: 40 rows lose their partial block
            else
                QVERIFY2(t::ReadFileBytes(QFile::encodeName(photo(name)).toStdString()) == before[name],
                         qPrintable(name + " half done"));
        }
        if (!cancel) {
            QCOMPARE(asked, order);
            QCOMPARE(turned, 8);
        } else {
            // Two workers: only the photos started before the first photo's
            // step (never more than two per worker ahead of the bar) are turned.
            QVERIFY2(turned >= 1 && turned <= 4, qPrintable(QString::number(turned)));
            QCOMPARE(asked, order.mid(0, asked.size()));
            QCOMPARE(turned, int(asked.size()));
            for (const QString& name : order.mid(4))
                QVERIFY(t::ReadFileBytes(QFile::encodeName(photo(name)).toStdString()) == before[name]);
        }
        QVERIFY(!gridOf(*form)->isBusy());
        QVERIFY(!ProgressDialog::findRunning());
    }

    // Turning someone else's photo we may write: the times cannot be kept. The
    // window says so (nobody reads its stderr): after one photo, with a turn of
    // several, and with Automatic's errors.
    void lostTimesAreShownInTheWindow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("photos");
        QTest::newRow("one photo") << "ActionRotateRight" << 1;
        QTest::newRow("several photos") << "ActionRotateRight" << 3;
        QTest::newRow("automatic") << "Automatic" << 3;
    }
    void lostTimesAreShownInTheWindow() {
        if (::geteuid() != 0) QSKIP("needs a second user");
        QFETCH(QString, command);
        QFETCH(int, photos);
        // Photos of root that anyone may write, in a folder anyone may write;
        // the window turns them as the user nobody.
        QVERIFY(QFile::setPermissions(dir_->path(), QFileDevice::Permissions(0x7777)));
        qputenv("XDG_STATE_HOME", (dir_->path() + "/state").toUtf8());
        QStringList names;
        for (int i = 0; i < photos; ++i) {
            names << QStringLiteral("shared%1.jpg").arg(i);
            WritePhoto(photo(names.last()), 6, 40 + i);
            QCOMPARE(::chmod(QFile::encodeName(photo(names.last())).constData(), 0666), 0);
        }
        auto form = openFolder();
        form->commands().setTurnWorkers(2);
        if (command == "Automatic") prompts_.confirmAnswers.push_back({true, false});
        else select(*form, names);
        QCOMPARE(::seteuid(65534), 0);
        if (command == "Automatic") part<QToolButton>(*form, "tbAuto")->click();
        else actionOf(*form, command.toLatin1())->trigger();
        QCOMPARE(::seteuid(0), 0);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(prompts_.count("message"), size_t(1));
        const auto& shown = prompts_.shown.back();
        QCOMPARE(int(shown.icon), int(orvex::MessageIcon::Warning));
        QString expected;
        for (const QString& name : names) {
            QCOMPARE(ShapeOf(photo(name)).width, 48u);  // turned all the same
            expected += "The file times of " + photo(name) + " could not be kept.\n";
        }
        QCOMPARE(QString::fromStdString(shown.text), expected);
    }

    // Closing the window while Automatic runs: the run ends its photos (the
    // close waits for it), then the window closes; no photo is half turned.
    void closingDuringAutomaticWaitsForTheRun() {
        std::map<QString, t::Bytes> before;
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("p%1.jpg").arg(i, 2, 10, QChar('0'));
            WritePhoto(photo(name), 6, 60 + i);
            before[name] = t::ReadFileBytes(QFile::encodeName(photo(name)).toStdString());
        }
        auto form = openFolder();
        form->commands().setTurnWorkers(2);
        prompts_.confirmAnswers.push_back({true, false});
        bool closeRefused = false, tried = false;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, form.get(), [&] {
            if (tried || !ProgressDialog::findRunning()) return;
            tried = true;
            closeRefused = !form->close();
        });
        poll.start();
        part<QToolButton>(*form, "tbAuto")->click();
        poll.stop();
        QVERIFY(tried);
        QVERIFY(closeRefused);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QVERIFY(!gridOf(*form)->isBusy());
        for (const auto& [name, bytes] : before) {
            const Shape s = ShapeOf(photo(name));
            QVERIFY2((s.width == 48u && s.orientation == 1) ||
                         t::ReadFileBytes(QFile::encodeName(photo(name)).toStdString()) == bytes,
                     qPrintable(name));
        }
    }

    // A thumbnail made again after a turn follows the options as they are now:
    // "Enlarge Small Images" ticked after the folder was opened counts.
    void aThumbnailRemadeAfterATurnFollowsTheOptions() {
        t::JpegOptions o;
        o.width = 48;
        o.height = 32;  // smaller than any cell, whole blocks
        t::WriteFileBytes(QFile::encodeName(photo("small.jpg")).toStdString(), t::MakeJpeg(o));
        backend_.writeText("Main", "EnlargeSmall", "0");
        auto form = openFolder();
        QTRY_VERIFY(!gridOf(*form)->thumbnailAt(0).isNull());
        QCOMPARE(gridOf(*form)->thumbnailAt(0).deviceIndependentSize().toSize(), QSize(48, 32));
        part<QAction>(*form, "pmiEnlargeSmall")->setChecked(true);
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(ShapeOf(photo("small.jpg")).width, 32u);
        QTRY_VERIFY(!gridOf(*form)->thumbnailAt(0).isNull());
        const QSize made = gridOf(*form)->thumbnailAt(0).deviceIndependentSize().toSize();
        QVERIFY2(made.height() > 48 && made.width() < made.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(made.width()).arg(made.height())));
    }

    // Texts that must stay readable: the grid's description for screen
    // readers follows a language switch, the tool tip of a very long name is
    // cut into lines no wider than the screen, and the warning about photos
    // that cannot be read stays in the status bar until the next load.
    void textsFollowTheLanguageAndStayReadable() {
        auto form = openFolder();
        QDir(dir_->path()).mkdir("long");
        const QString name = QString(240, QChar('n')) + ".jpg";
        WritePhoto(dir_->path() + "/long/" + name, 1);
        t::WriteFileBytes(QFile::encodeName(dir_->path() + "/long/bad.jpg").toStdString(), t::Bytes(600, 0x55));
        form->loadFolder(dir_->path() + "/long");
        QTRY_VERIFY_WITH_TIMEOUT(!gridOf(*form)->isBusy(), 10000);
        const int at = gridOf(*form)->indexOfPath(dir_->path() + "/long/" + name);
        QVERIFY(at >= 0);
        const QModelIndex cell =
            gridOf(*form)->model()->index(at / gridOf(*form)->colCount(), at % gridOf(*form)->colCount());
        QStringList lines = gridOf(*form)->model()->data(cell, Qt::ToolTipRole).toString().split('\n');
        const QFontMetrics metrics(QToolTip::font());
        const int screen = form->screen()->availableGeometry().width();
        for (const QString& line : lines) QVERIFY2(metrics.horizontalAdvance(line) < screen, qPrintable(line));
        if (lines.last().contains(" x ")) lines.removeLast();  // the size
        QCOMPARE(lines.join(QString()), name);

        const QString warning = "Warning! Unable to read some images.";
        QTRY_VERIFY_WITH_TIMEOUT(part<QLabel>(*form, "StatusPanel0")->text().contains(warning), 10000);
        gridOf(*form)->setCurrentCell(at % gridOf(*form)->colCount(), at / gridOf(*form)->colCount(), false);
        QTRY_VERIFY2(part<QLabel>(*form, "StatusPanel0")->text().contains("64 x 48"),
                     qPrintable(part<QLabel>(*form, "StatusPanel0")->text()));
        QVERIFY2(part<QLabel>(*form, "StatusPanel0")->text().contains(warning),
                 qPrintable(part<QLabel>(*form, "StatusPanel0")->text()));
        // A warning kept there speaks the language chosen next, beside the size.
        const int deutsch = form->languages().indexOf(QRegularExpression(".*Deutsch.*"));
        QVERIFY(form->chooseLanguage(deutsch));
        QVERIFY2(part<QLabel>(*form, "StatusPanel0")->text().contains("Achtung! Einige Bilder"),
                 qPrintable(part<QLabel>(*form, "StatusPanel0")->text()));
        QVERIFY2(part<QLabel>(*form, "StatusPanel0")->text().contains("64 x 48"),
                 qPrintable(part<QLabel>(*form, "StatusPanel0")->text()));
        QVERIFY(form->chooseLanguage(form->languages().indexOf(QRegularExpression(".*English.*"))));
        form->loadFolder(dir_->path());
        QTRY_VERIFY_WITH_TIMEOUT(!gridOf(*form)->isBusy(), 10000);
        QVERIFY(!part<QLabel>(*form, "StatusPanel0")->text().contains(warning));

        // No photos here: the grid describes itself, in the language chosen.
        const QString english = gridOf(*form)->accessibleDescription();
        QVERIFY(!english.isEmpty());
        QVERIFY(form->chooseLanguage(form->languages().indexOf(QRegularExpression(".*Deutsch.*"))));
        QVERIFY(!gridOf(*form)->accessibleDescription().isEmpty());
        QVERIFY2(gridOf(*form)->accessibleDescription() != english, qPrintable(english));
    }

    // Several names of one photo chosen together (Ctrl+A): the photo is turned
    // once, the other names are said, and every cell of the photo shows it
    // turned. Two turns would put a right turn back to landscape.
    void aPhotoUnderSeveralNamesIsTurnedOnce_data() {
        QTest::addColumn<QStringList>("hardLinks");
        QTest::addColumn<QStringList>("symlinks");
        QTest::addColumn<int>("workers");
        QTest::newRow("two hard links") << QStringList{"b.jpg"} << QStringList{} << 2;
        QTest::newRow("four hard links") << QStringList{"b.jpg", "c.jpg", "d.jpg"} << QStringList{} << 4;
        QTest::newRow("a link beside its photo") << QStringList{} << QStringList{"b.jpg"} << 2;
        QTest::newRow("one worker, links both ways") << QStringList{"c.jpg"} << QStringList{"b.jpg"} << 1;
    }
    void aPhotoUnderSeveralNamesIsTurnedOnce() {
        QFETCH(QStringList, hardLinks);
        QFETCH(QStringList, symlinks);
        QFETCH(int, workers);
        WritePhoto(photo("a.jpg"), 1, 7);
        WritePhoto(photo("other.jpg"), 1, 8);
        for (const QString& n : hardLinks)
            QVERIFY(::link(QFile::encodeName(photo("a.jpg")), QFile::encodeName(photo(n))) == 0);
        for (const QString& n : symlinks) QVERIFY(QFile::link("a.jpg", photo(n)));
        auto form = openFolder();
        form->commands().setTurnWorkers(unsigned(workers));
        QCOMPARE(gridOf(*form)->imageCount(), 2 + int(hardLinks.size() + symlinks.size()));
        gridOf(*form)->setFocus();
        QTest::keySequence(gridOf(*form), QKeySequence::SelectAll);
        QCOMPARE(gridOf(*form)->selectionCount(), gridOf(*form)->imageCount());
        actionOf(*form, "ActionRotateRight")->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        const Shape s = ShapeOf(photo("a.jpg"));
        QCOMPARE(s.width, 48u);  // a quarter turn, not two
        QCOMPARE(ShapeOf(photo("other.jpg")).width, 48u);
        QCOMPARE(prompts_.count("message"), size_t(1));
        const QString note = QString::fromStdString(prompts_.shown.back().text);
        QVERIFY2(note.contains("the same photo as") && note.count('\n') == 1, qPrintable(note));
        // Every name shows the photo as it is now.
        for (int i = 0; i < gridOf(*form)->imageCount(); ++i) {
            QCOMPARE(gridOf(*form)->entry(i)->width, 48u);
            QTRY_VERIFY(gridOf(*form)->thumbnailIsFinal(i));
            const QImage t = gridOf(*form)->thumbnailAt(i);
            QVERIFY2(t.height() > t.width(), qPrintable(gridOf(*form)->entry(i)->name));
        }
    }

    // After Automatic, every cell of a photo turned upright is remade, under
    // each of its names: none stays bold and sideways, inviting a second turn.
    void automaticRemakesEveryNameOfAPhoto() {
        WritePhoto(photo("a.jpg"), 6, 3);
        QVERIFY(::link(QFile::encodeName(photo("a.jpg")), QFile::encodeName(photo("b.jpg"))) == 0);
        QVERIFY(QFile::link("a.jpg", photo("c.jpg")));
        auto form = openFolder();
        for (int i = 0; i < 3; ++i) QTRY_VERIFY(gridOf(*form)->thumbnailIsFinal(i));
        for (int i = 0; i < 3; ++i) QCOMPARE(gridOf(*form)->entry(i)->orientation, uint16_t(6));
        prompts_.confirmAnswers.push_back({true, false});
        part<QToolButton>(*form, "tbAuto")->click();
        QCOMPARE(ShapeOf(photo("a.jpg")).orientation, uint16_t(1));
        QCOMPARE(ShapeOf(photo("a.jpg")).width, 48u);
        for (int i = 0; i < 3; ++i) {
            const ImageEntry* e = gridOf(*form)->entry(i);
            QCOMPARE(e->orientation, uint16_t(1));  // drawn regular
            QTRY_VERIFY(gridOf(*form)->thumbnailIsFinal(i));
            QVERIFY2(gridOf(*form)->thumbnailAt(i).height() > gridOf(*form)->thumbnailAt(i).width(),
                     qPrintable(e->name));
        }
    }

    // Names that differ only in bytes that are not UTF-8 show alike but are
    // two photos: two cells, a load that ends, and every command changes the
    // cell of the file it acted on. A folder whose name is not UTF-8 keeps
    // its bytes through a rename.
    void namesThatAreNotUtf8AreTwoPhotos() {
        const std::string folder = QFile::encodeName(dir_->path()).toStdString();
        const std::string e9 = folder + "/caf\xe9.jpg", e8 = folder + "/caf\xe8.jpg";
        t::WriteFileBytes(e9, t::MakeJpeg({.width = 64, .height = 48, .seed = 1}));
        t::WriteFileBytes(e8, t::MakeJpeg({.width = 64, .height = 48, .seed = 2}));
        const std::string sub = folder + "/d\xfcr";
        QVERIFY(::mkdir(sub.c_str(), 0700) == 0);
        t::WriteFileBytes(sub + "/in.jpg", t::MakeJpeg({.width = 64, .height = 48, .seed = 3}));
        backend_.writeText("Main", "LookInSubfolders", "1");
        backend_.writeText("Main", "ConfirmDelete", "0");
        auto form = openFolder();
        ThumbnailGrid* grid = gridOf(*form);
        QCOMPARE(grid->imageCount(), 3);
        const int at9 = grid->indexOfNative(e9), at8 = grid->indexOfNative(e8);
        QVERIFY(at9 >= 0 && at8 >= 0 && at9 != at8);
        for (int i = 0; i < 3; ++i) QTRY_VERIFY(grid->thumbnailIsFinal(i));
        auto choose = [&](const std::string& native) {
            const int i = grid->indexOfNative(native);
            QVERIFY(i >= 0);
            grid->setCurrentCell(i % grid->colCount(), i / grid->colCount(), true);
        };
        // A turn changes the cell of the photo turned, not the other one.
        choose(e9);
        actionOf(*form, "ActionRotateRight")->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QCOMPARE(ShapeOf(e9).width, 48u);
        QCOMPARE(ShapeOf(e8).width, 64u);
        QCOMPARE(grid->entry(grid->indexOfNative(e9))->width, 48u);
        QCOMPARE(grid->entry(grid->indexOfNative(e8))->width, 64u);
        QTRY_VERIFY(grid->thumbnailIsFinal(grid->indexOfNative(e9)));
        QVERIFY(grid->thumbnailAt(grid->indexOfNative(e9)).height() >
                grid->thumbnailAt(grid->indexOfNative(e9)).width());
        QVERIFY(grid->thumbnailAt(grid->indexOfNative(e8)).height() <
                grid->thumbnailAt(grid->indexOfNative(e8)).width());
        // A rename gives the renamed photo's cell the new name; the other keeps its own.
        form->dialogs().setAskText([](const QString&, const QString&, const QString&, bool* ok) {
            *ok = true;
            return QStringLiteral("renamed");
        });
        choose(e8);
        actionOf(*form, "ActionRename")->trigger();
        QVERIFY(::access((folder + "/renamed.jpg").c_str(), F_OK) == 0);
        QCOMPARE(grid->indexOfNative(folder + "/renamed.jpg"), at8);
        QCOMPARE(grid->indexOfNative(e9), at9);
        QCOMPARE(grid->entry(at9)->native, e9);
        // Inside the folder whose name is not UTF-8: its bytes stay, so the
        // photo is still found afterwards.
        choose(sub + "/in.jpg");
        actionOf(*form, "ActionRename")->trigger();
        QCOMPARE(grid->fileNameNative(), sub + "/renamed.jpg");
        QVERIFY(::access(grid->fileNameNative().c_str(), F_OK) == 0);
        actionOf(*form, "ActionRotateRight")->trigger();
        QCOMPARE(ShapeOf(sub + "/renamed.jpg").width, 48u);
        QCOMPARE(prompts_.count("message"), size_t(0));  // never "moved or deleted"
        // A delete takes the cell of the photo deleted.
        choose(e9);
        actionOf(*form, "ActionDelete")->trigger();
        QVERIFY(::access(e9.c_str(), F_OK) != 0);
        QCOMPARE(grid->imageCount(), 2);
        QCOMPARE(grid->indexOfNative(e9), -1);
        QVERIFY(grid->indexOfNative(folder + "/renamed.jpg") >= 0);
    }

    void closingDuringALoadWaitsForItToUnwind() {
        for (int i = 0; i < 300; ++i) WritePhoto(photo(QStringLiteral("p%1.jpg").arg(i, 3, 10, QChar('0'))), 1, i);
        MainWindow::Options options;
        options.backend = &backend_;
        auto form = std::make_unique<MainWindow>(options);
        form->commands().setPrompts(&prompts_);
        form->show();
        bool closedDuringLoad = false;
        QTimer::singleShot(0, form.get(), [&] {
            closedDuringLoad = gridOf(*form)->isBusy();
            form->close();
        });
        form->loadFolder(dir_->path());
        QTRY_VERIFY_WITH_TIMEOUT(closedDuringLoad, 10000);  // the load returns at once; the close comes during it
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QVERIFY(!gridOf(*form)->isBusy());
    }
};

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
