// The grid's list of photos: every change of it is announced with the
// model's own signals (checked by Qt's model tester and by spies), names
// stay bytes, and nothing it does reads a photo: a folder on a slow share
// never holds up the window through the model.
#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/grid/thumbnail_grid.h"
#include "app/grid/thumbnail_model.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

ImageEntry Record(const std::string& native) {
    ImageEntry e;
    e.native = native;
    e.path = QFile::decodeName(QByteArray::fromStdString(native));
    e.name = e.path.mid(e.path.lastIndexOf('/') + 1);
    return e;
}

// Records for names, with their index, as the folder listing hands them over.
void Fill(ThumbnailModel& model, const std::vector<std::string>& natives) {
    std::vector<ImageEntry> records;
    for (const std::string& n : natives) records.push_back(Record(n));
    auto index = ThumbnailModel::makeIndex(records);
    model.setRecords(std::move(records), std::move(index));
}

QStringList Names(const ThumbnailModel& model) {
    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i) names << model.data(model.index(i), Qt::DisplayRole).toString();
    return names;
}

// The rows of each announcement a spy saw: (first, last).
QList<QPair<int, int>> Rows(const QSignalSpy& spy) {
    QList<QPair<int, int>> rows;
    for (const QList<QVariant>& call : spy) rows.append({call.at(1).toInt(), call.at(2).toInt()});
    return rows;
}

// Every open and read of a file in one folder, as the kernel reports it.
class FolderReads {
public:
    explicit FolderReads(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderReads() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool usable() const { return fd_ >= 0; }
    // The names opened or read since the last call.
    QStringList take() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                names << QString::fromLocal8Bit(ev->len ? ev->name : "");
                at += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

}  // namespace

class TestThumbnailModel : public QObject {
    Q_OBJECT

private slots:
    // Each change comes with its signal, and the records, their index and the
    // rows announced agree at every step (the tester checks them after each).
    void everyChangeIsAnnounced() {
        ThumbnailModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // A new folder: one reset, no row at a time.
        Fill(model, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(Names(model), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));

        // A photo more at the end; a name held already is refused, unannounced.
        QVERIFY(model.append(Record("/p/f.jpg")));
        QVERIFY(!model.append(Record("/p/a.jpg")));
        QCOMPARE(Rows(inserted), (QList<QPair<int, int>>{{5, 5}}));
        QCOMPARE(model.indexOfNative("/p/f.jpg"), 5);

        // What a cell shows changes with dataChanged on that row, naming the roles.
        QImage thumb(40, 30, QImage::Format_RGB32);
        thumb.fill(Qt::red);
        model.setThumbnail(1, thumb, false);
        model.setHeader(2, 640, 480, 6);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(Qt::DecorationRole));
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);
        QCOMPARE(model.data(model.index(1), Qt::DecorationRole).value<QImage>(), thumb);
        QCOMPARE(model.data(model.index(2), Qt::ToolTipRole).toString(), QString("c.jpg\n640 x 480"));
        QVERIFY(model.data(model.index(2), Qt::FontRole).value<QFont>().bold());
        model.forgetHeader(2);
        QCOMPARE(model.data(model.index(2), Qt::ToolTipRole).toString(), QString("c.jpg"));

        // A rename changes the row in place and its index; onto a name held, refused.
        changed.clear();
        QVERIFY(model.rename(3, "/p/renamed.jpg"));
        QVERIFY(!model.rename(3, "/p/a.jpg"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.indexOfNative("/p/d.jpg"), -1);
        QCOMPARE(model.indexOfNative("/p/renamed.jpg"), 3);
        QCOMPARE(model.data(model.index(3), ThumbnailModel::PathRole).toString(), QString("/p/renamed.jpg"));

        // Photos that leave: one rowsRemoved a run of neighbours, the index follows.
        const std::vector<int> gone = model.removeIf(
            [](const ImageEntry& e) { return e.name == "a.jpg" || e.name == "c.jpg" || e.name == "renamed.jpg"; });
        QCOMPARE(gone, (std::vector<int>{0, 2, 3}));
        QCOMPARE(Rows(removed), (QList<QPair<int, int>>{{2, 3}, {0, 0}}));
        QCOMPARE(Names(model), QStringList({"b.jpg", "e.jpg", "f.jpg"}));
        QCOMPARE(model.indexOfNative("/p/f.jpg"), 2);
        QCOMPARE(model.indexOfNative("/p/a.jpg"), -1);
        model.removeAt(0);
        QCOMPARE(Rows(removed).last(), (QPair<int, int>{0, 0}));
        QCOMPARE(model.indexOfPath("/p/e.jpg"), 0);

        // The loader's own bookkeeping is announced too, under its role.
        changed.clear();
        model.update(1, [](ImageEntry& e) { e.queued = true; }, {ThumbnailModel::WorkRole});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{ThumbnailModel::WorkRole});
        QVERIFY(model.at(1).queued);

        model.clear();
        QCOMPARE(reset.count(), 2);
        QCOMPARE(model.rowCount(), 0);
    }

    // Names are bytes: two names that show alike (bytes that are not UTF-8)
    // are two photos, and a rename keeps the bytes given.
    void namesStayBytes() {
        ThumbnailModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Fill(model, {"/p/caf\xe9.jpg", "/p/caf\xe8.jpg"});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.indexOfNative("/p/caf\xe8.jpg"), 1);
        QVERIFY(model.rename(0, "/p/\xff\xfe.jpg"));
        QCOMPARE(model.data(model.index(0), ThumbnailModel::NativeRole).toByteArray(), QByteArray("/p/\xff\xfe.jpg"));
        QCOMPARE(model.at(0).native, std::string("/p/\xff\xfe.jpg"));
        QCOMPARE(model.indexOfNative("/p/\xff\xfe.jpg"), 0);
    }

    // The whole of the model, every role of every record and every change,
    // opens and reads no photo: sizes and pictures come from workers.
    void readsNoFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path folder = dir.path().toStdString();
        std::vector<std::string> natives;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            orvex::test::WriteFileBytes(folder / name, orvex::test::MakeJpeg({.width = 64, .height = 48}));
            natives.push_back((folder / name).string());
        }
        FolderReads reads(folder.string());
        if (!reads.usable()) QSKIP("inotify is not available here");

        ThumbnailModel model;
        Fill(model, natives);
        for (int i = 0; i < model.rowCount(); ++i)
            for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(Qt::ToolTipRole), int(Qt::FontRole),
                             int(Qt::DecorationRole), int(ThumbnailModel::PathRole), int(ThumbnailModel::NativeRole)})
                (void)model.data(model.index(i), role);
        model.setThumbnail(0, QImage(8, 8, QImage::Format_RGB32), false);
        model.setHeader(1, 64, 48, 1);
        model.forgetHeader(1);
        QVERIFY(model.rename(2, (folder / "d.jpg").string()));
        (void)model.data(model.index(2), Qt::ToolTipRole);
        model.removeAt(0);
        QCOMPARE(reads.take(), QStringList());

        // The watch does see a read: the silence above means something.
        QFile photo(QString::fromStdString(natives[1]));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        (void)photo.read(4);
        photo.close();
        QStringList seen;
        QTRY_VERIFY((seen += reads.take()).contains("b.jpg"));
    }

    // The grid lays the list out in rows: its cells follow the list's
    // signals, a changed record repaints just its cell, and photos that come
    // lay the cells out anew.
    void theGridsCellsFollowTheList() {
        ThumbnailGrid grid;
        ThumbnailModel* photos = grid.photos();
        QAbstractItemModel* cells = grid.model();
        QAbstractItemModelTester tester(cells, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::vector<std::string> natives;
        for (int i = 0; i < 7; ++i) natives.push_back("/p/img_" + std::to_string(i) + ".jpg");
        Fill(*photos, natives);
        QCOMPARE(cells->columnCount(), 5);
        QCOMPARE(cells->rowCount(), 2);
        QCOMPARE(cells->data(cells->index(1, 1), Qt::DisplayRole).toString(), QString("img_6.jpg"));
        QVERIFY(!cells->data(cells->index(1, 2), Qt::DisplayRole).isValid());

        QSignalSpy changed(cells, &QAbstractItemModel::dataChanged);
        photos->setHeader(6, 300, 400, 6);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), cells->index(1, 1));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), cells->index(1, 1));
        QCOMPARE(cells->data(cells->index(1, 1), Qt::ToolTipRole).toString(), QString("img_6.jpg\n300 x 400"));
        // Bookkeeping no cell shows is not passed on.
        photos->update(6, [](ImageEntry& e) { e.queued = true; }, {ThumbnailModel::WorkRole});
        QCOMPARE(changed.count(), 1);

        QSignalSpy laidOut(cells, &QAbstractItemModel::modelReset);
        for (int i = 7; i < 11; ++i) QVERIFY(photos->append(Record("/p/img_" + std::to_string(i) + ".jpg")));
        QCOMPARE(laidOut.count(), 4);
        QCOMPARE(cells->rowCount(), 3);
        QCOMPARE(grid.imageCount(), 11);
        QCOMPARE(cells->data(cells->index(2, 0), Qt::DisplayRole).toString(), QString("img_10.jpg"));
        photos->removeAt(0);
        QCOMPARE(cells->rowCount(), 2);
        QCOMPARE(cells->data(cells->index(0, 0), Qt::DisplayRole).toString(), QString("img_1.jpg"));
    }
};

QTEST_MAIN(TestThumbnailModel)
#include "test_thumbnail_model.moc"
