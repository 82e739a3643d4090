// The main window's frame and the instance lock of windowed mode.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main_window.h"
#include "instance_lock.h"

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void titleIsTheApplicationTitle() {
        QApplication::setApplicationDisplayName("Orvex");
        MainWindow form;
        form.show();
        QCOMPARE(form.windowTitle(), QString("Orvex"));
        QCOMPARE(form.objectName(), QString("FormOrvex"));
    }

    void lockFileIsOwnerOnlyAndShared() {
        QTemporaryDir runtime;
        chmod(runtime.path().toUtf8().constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        InstanceLock first;
        QVERIFY(first.held());
        QCOMPARE(QString::fromStdString(first.path()), runtime.path() + "/KelmaraOrvex.lock");
        struct stat st {};
        QCOMPARE(stat(first.path().c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // A second instance starts like the first.
        InstanceLock second;
        QVERIFY(second.held());
        // Held: nobody can take it exclusively while a window runs.
        const int fd = open(first.path().c_str(), O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(flock(fd, LOCK_EX | LOCK_NB) != 0);
        close(fd);
    }

    void looseLockFilePermissionsAreTightened() {
        QTemporaryDir runtime;
        chmod(runtime.path().toUtf8().constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        const QByteArray file = (runtime.path() + "/KelmaraOrvex.lock").toUtf8();
        close(open(file.constData(), O_CREAT | O_WRONLY, 0666));
        chmod(file.constData(), 0666);
        InstanceLock lock;
        QVERIFY(lock.held());
        struct stat st {};
        stat(file.constData(), &st);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void untrustedPlacesAreNotUsed() {
        QTemporaryDir runtime;
        chmod(runtime.path().toUtf8().constData(), 0700);
        // A lock file that is a link elsewhere is not followed.
        const QString target = runtime.path() + "/elsewhere";
        QVERIFY(QFile::link(target, runtime.path() + "/KelmaraOrvex.lock"));
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        {
            InstanceLock lock;
            QVERIFY(!lock.held());
            QVERIFY(!QFile::exists(target));
        }
        // A runtime folder that others can write to is passed over for our own.
        QTemporaryDir open;
        chmod(open.path().toUtf8().constData(), 0777);
        qputenv("XDG_RUNTIME_DIR", open.path().toUtf8());
        const std::string folder = InstanceLock::runtimeFolder();
        QCOMPARE(QString::fromStdString(folder), QString("/tmp/orvex-%1").arg(getuid()));
        struct stat st {};
        QCOMPARE(lstat(folder.c_str(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(InstanceLock::runtimeFolder(), folder);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
