// The commands on photos from the main window, on folders of generated photos:
// the pixels and tags they leave are read back with the core's own reader.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <fcntl.h>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>

#include "exif_display.h"
#include "exif_reader.h"
#include "fixtures.h"
#include "form_orvex.h"
#include "progress_window.h"
#include "scripted_prompts.h"
#include "settings_store.h"
#include "thumbnail_grid.h"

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
Shape ShapeOf(const QString& path) {
    const orvex::ImageMetadata m = orvex::ReadImageMetadata(QFile::encodeName(path).toStdString());
    return {m.width, m.height, orvex::GetImageOrientation(m)};
}

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    orvex::MemorySettingsBackend backend_;
    orvex::ScriptedPrompts prompts_;
    QStringList errors_;

    QString photo(const QString& name) const { return dir_->path() + "/" + name; }

    std::unique_ptr<TFormOrvex> openFolder() {
        TFormOrvex::Options options;
        options.backend = &backend_;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        auto form = std::make_unique<TFormOrvex>(options);
        form->showError = [this](const QString& text) { errors_ << text; };
        form->setPrompts(&prompts_);
        form->show();
        form->LoadFolder(dir_->path());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!form->Grid->isBusy(), 10000); }();
        return form;
    }
    // Ctrl+clicks the photos in this order.
    void select(TFormOrvex& form, const QStringList& names) {
        bool first = true;
        for (const QString& name : names) {
            const int i = form.Grid->indexOfPath(photo(name));
            QVERIFY2(i >= 0, qPrintable(name));
            form.Grid->DrawGridSelectCell(i % form.Grid->ColCount(), i / form.Grid->ColCount(), true, !first);
            first = false;
        }
        QCOMPARE(form.Grid->selectionCount(), int(names.size()));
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
        select(*form, {"c.jpg", "a.jpg", "d.jpg"});
        form->action(actionName.toLatin1())->trigger();
        QVERIFY(errors_.isEmpty());
        QVERIFY(form->Grid->gridSelection().size() == 3);
        for (const char* name : {"c.jpg", "a.jpg", "d.jpg"}) {
            const Shape s = ShapeOf(photo(name));
            QCOMPARE(s.width, turns ? 48u : 64u);
            QCOMPARE(s.orientation, uint16_t(1));  // the tag keeps showing the picture as turned
        }
        QCOMPARE(ShapeOf(photo("b.jpg")).width, 64u);  // not selected: untouched
        struct stat c {}, a {}, d {};
        stat(QFile::encodeName(photo("c.jpg")).constData(), &c);
        stat(QFile::encodeName(photo("a.jpg")).constData(), &a);
        stat(QFile::encodeName(photo("d.jpg")).constData(), &d);
        auto ns = [](const struct stat& s) { return qint64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec; };
        QVERIFY(ns(c) <= ns(a) && ns(a) <= ns(d));
        // The status bar shows the last photo's new size.
        QCOMPARE(form->StatusPanel0->text(), turns ? QString("48 x 64") : QString("64 x 48"));
    }

    void aTurnedPhotoIsNoLongerShownAsTurned() {
        WritePhoto(photo("p.jpg"), 6);
        auto form = openFolder();
        QCOMPARE(form->Grid->entry(0)->orientation, uint16_t(6));
        form->action("ActionRotateRight")->trigger();
        QCOMPARE(ShapeOf(photo("p.jpg")).orientation, uint16_t(1));
        QCOMPARE(form->Grid->entry(0)->orientation, uint16_t(1));  // the name is drawn regular now
    }

    void aFailureStopsTheCommandAndKeepsWhatWasDone() {
        WritePhoto(photo("a.jpg"), 1, 1);
        WritePhoto(photo("c.jpg"), 1, 3);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        select(*form, {"a.jpg", "b.jpg", "c.jpg"});
        // b.jpg is damaged behind the grid's back: its frame is cut short.
        t::Bytes broken = t::ReadFileBytes(QFile::encodeName(photo("b.jpg")).toStdString());
        broken.resize(broken.size() / 3);
        t::WriteFileBytes(QFile::encodeName(photo("b.jpg")).toStdString(), broken);
        form->action("ActionRotateRight")->trigger();
        QCOMPARE(errors_.size(), 1);
        QCOMPARE(ShapeOf(photo("a.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("c.jpg")).width, 64u);  // after the failure: not touched
        QCOMPARE(t::ReadFileBytes(QFile::encodeName(photo("b.jpg")).toStdString()), broken);
    }

    void renameRefusesBadNames_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty") << "" << "empty";
        QTest::newRow("blank") << "   " << "empty";
        QTest::newRow("dot") << "." << "\".\"";
        QTest::newRow("dot dot") << ".." << "\".\"";
        QTest::newRow("slash") << "a/b" << "\"/\"";
        QTest::newRow("climbs out") << "../x" << "\"/\"";
        QTest::newRow("taken") << "other" << "already exists";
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
        form->askText = [&](const QString&, const QString&, const QString& text, bool* ok) {
            presetSeen = text;
            *ok = true;
            return typed;
        };
        form->action("ActionRename")->trigger();
        QCOMPARE(presetSeen, QString("IMG_0001"));
        QVERIFY(QFile::exists(photo("IMG_0001.JPG")));
        QCOMPARE(t::ReadFileBytes(QFile::encodeName(photo("other.JPG")).toStdString()), otherBefore);
        QCOMPARE(prompts_.count("message"), size_t(1));
        QVERIFY2(QString::fromStdString(prompts_.shown.back().text).contains(why),
                 prompts_.shown.back().text.c_str());
    }

    void renameKeepsTheExtensionAndTheCell() {
        WritePhoto(photo("IMG_0001.JPG"), 1, 1);
        WritePhoto(photo("b.jpg"), 1, 2);
        auto form = openFolder();
        const int place = form->Grid->indexOfPath(photo("IMG_0001.JPG"));
        select(*form, {"IMG_0001.JPG"});
        form->askText = [](const QString& title, const QString& label, const QString&, bool* ok) {
            [&] {
                QCOMPARE(title, QString("Rename"));
                QCOMPARE(label, QString("New name:"));
            }();
            *ok = true;
            return QStringLiteral("Holiday");
        };
        form->action("ActionRename")->trigger();
        QVERIFY(QFile::exists(photo("Holiday.JPG")));
        QVERIFY(!QFile::exists(photo("IMG_0001.JPG")));
        QCOMPARE(form->Grid->indexOfPath(photo("Holiday.JPG")), place);  // keeps its place, not sorted again
        QCOMPARE(form->Grid->FileName(), photo("Holiday.JPG"));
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
        form->action("ActionDelete")->trigger();
        const bool gone = !confirm || answer;
        QCOMPARE(prompts_.count("yesno"), size_t(confirm ? 1 : 0));
        if (confirm) QCOMPARE(prompts_.shown.front().text, std::string("Move 2 image(s) to the trash?"));
        QCOMPARE(QFile::exists(photo("p0.jpg")), !gone);
        QCOMPARE(QFile::exists(photo("p2.jpg")), !gone);
        QCOMPARE(form->Grid->imageCount(), gone ? 2 : 4);
        if (gone) {
            QVERIFY(QFile::exists(dir_->path() + "/.local/share/Trash/files/p0.jpg"));
            QCOMPARE(form->Grid->gridSelection().size(), 2);  // the same cells stay selected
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
        form->action("ActionDelete")->trigger();
        QVERIFY(QFile::exists(photo("p.jpg")));
        QCOMPARE(prompts_.count("yesno"), size_t(1));
        QVERIFY(QString::fromStdString(prompts_.shown.back().text).contains("permanently"));
        QCOMPARE(form->Grid->imageCount(), 1);
        prompts_.yesNoAnswers = {true};
        form->action("ActionDelete")->trigger();
        QVERIFY(!QFile::exists(photo("p.jpg")));
        QCOMPARE(form->Grid->imageCount(), 0);
    }

    void theExifWindowResetsTheOrientationKeepingTimes() {
        WritePhoto(photo("p.jpg"), 6);
        const QByteArray file = QFile::encodeName(photo("p.jpg"));
        const timespec old[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        QCOMPARE(utimensat(AT_FDCWD, file.constData(), old, 0), 0);
        auto form = openFolder();
        QStringList rows;
        struct stat before {}, after {};
        form->runExifDialog = [&](TFormExif& dialog) {
            auto rowText = [&] {
                for (int i = 0; i < dialog.ListView->topLevelItemCount(); ++i)
                    if (dialog.ListView->topLevelItem(i)->text(0) == "Orientation of the camera")
                        return dialog.ListView->topLevelItem(i)->text(1);
                return QString();
            };
            rows << rowText();
            stat(file.constData(), &before);  // reading the photo may have moved its access time
            QVERIFY(dialog.btnOk->isDefault());
            QVERIFY(!dialog.btnFixExif->autoDefault());
            dialog.btnFixExif->click();
            rows << rowText();
            stat(file.constData(), &after);
        };
        form->action("ActionDisplayExif")->trigger();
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
        QCOMPARE(form->Grid->entry(0)->orientation, uint16_t(1));  // the cell was made anew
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
        form->tbAuto->click();
        QCOMPARE(prompts_.count("confirm"), size_t(1));
        QVERIFY(QString::fromStdString(prompts_.shown.front().text).contains("3 images"));
        for (const char* name : {"three.jpg", "six.jpg", "eight.jpg", "one.jpg"})
            QCOMPARE(ShapeOf(photo(name)).orientation, uint16_t(1));
        QCOMPARE(ShapeOf(photo("six.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("eight.jpg")).width, 48u);
        QCOMPARE(ShapeOf(photo("three.jpg")).width, 64u);
        QCOMPARE(ShapeOf(photo("six_BACKUP.jpg")).orientation, uint16_t(6));  // copies are left alone
        QCOMPARE(form->Grid->entry(form->Grid->indexOfPath(photo("six.jpg")))->orientation, uint16_t(1));
        QVERIFY(!form->Grid->isBusy());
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
        form->setPrompts(&asking);
        form->tbAuto->click();
        QCOMPARE(asking.count("crop"), size_t(1));
        QCOMPARE(asking.offThread, 0);
        QCOMPARE(asking.count("message"), size_t(0));
        QCOMPARE(ShapeOf(photo("crop.jpg")).orientation, uint16_t(1));
        QCOMPARE(form->Grid->imageCount(), 17);
        for (int i = 0; i < form->Grid->imageCount(); ++i) QCOMPARE(form->Grid->entry(i)->orientation, uint16_t(1));
        QVERIFY(!form->Grid->isBusy());
        form->setPrompts(&prompts_);
    }

    void closingDuringALoadWaitsForItToUnwind() {
        for (int i = 0; i < 300; ++i) WritePhoto(photo(QStringLiteral("p%1.jpg").arg(i, 3, 10, QChar('0'))), 1, i);
        TFormOrvex::Options options;
        options.backend = &backend_;
        auto form = std::make_unique<TFormOrvex>(options);
        form->setPrompts(&prompts_);
        form->show();
        bool closedDuringLoad = false;
        QTimer::singleShot(0, form.get(), [&] {
            closedDuringLoad = form->Grid->isBusy();
            form->close();
        });
        form->LoadFolder(dir_->path());
        QTRY_VERIFY_WITH_TIMEOUT(closedDuringLoad, 10000);  // the load returns at once; the close comes during it
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QVERIFY(!form->Grid->isBusy());
    }
};

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
