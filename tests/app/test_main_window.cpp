// The main window's frame and the instance lock of windowed mode.
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/main_window/main_window.h"
#include "app/main_window/instance_lock.h"

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // At the window's first size every tool button shows its whole caption in
    // every language: a caption too wide is cut in the middle ("Visualiz...immagine").
    void everyLanguagesToolBarFitsTheWindow() {
        MainWindow::Options options;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        MainWindow form(options);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.languages().size() >= 12);
        for (int i = 0; i < form.languages().size(); ++i) {
            QVERIFY(form.chooseLanguage(i));
            QCoreApplication::processEvents();
            for (QToolButton* button : form.findChildren<QToolButton*>()) {
                if (!button->isVisible() || button->text().isEmpty() ||
                    !qobject_cast<QToolBar*>(button->parentWidget()))
                    continue;
                // The text is drawn whole when the button leaves it its width and
                // a few pixels of frame; a narrower button elides it.
                const int text = button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&'));
                QVERIFY2(text + 6 <= button->width(),
                         qPrintable(form.languages()[i] + ": " + button->text() + " needs " + QString::number(text) +
                                    " in " + QString::number(button->width())));
            }
        }
    }

    // The colour picker and the folder chooser are Qt's own: they speak the
    // chosen language through Qt's translations, and English again after it.
    void qtsOwnDialogsFollowTheChosenLanguage() {
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
            QSKIP("Qt's translations are not installed (qt6-translations-l10n)");
        MainWindow::Options options;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        MainWindow form(options);
        const QString english = QCoreApplication::translate("QColorDialog", "&Basic colors");
        QVERIFY(form.chooseLanguage(form.languages().indexOf(QStringLiteral(ORVEX_SOURCE_DIR "/lang/Deutsch.lng"))));
        QCOMPARE(QCoreApplication::translate("QColorDialog", "&Basic colors"), QString("Grundfar&ben"));
        QVERIFY(form.chooseLanguage(form.languages().indexOf(QStringLiteral(ORVEX_SOURCE_DIR "/lang/English.lng"))));
        QCOMPARE(QCoreApplication::translate("QColorDialog", "&Basic colors"), english);
    }

    // Counts in the status bar and the questions follow the language's
    // locale: German "1.999" reads as a thousand, "1,999" as a decimal.
    void countsAreWrittenTheWayTheChosenLanguageWritesThem_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("German") << "Deutsch.lng"
                                << "1.234.567";
        QTest::newRow("English") << "English.lng"
                                 << "1,234,567";
        QTest::newRow("Brazilian") << QString::fromUtf8("Português (Brasil).lng") << "1.234.567";
        QTest::newRow("Spanish") << QString::fromUtf8("Español.lng") << "1.234.567";
        QTest::newRow("Russian") << QString::fromUtf8("Русский.lng") << QString::fromUtf8("1\u00a0234\u00a0567");
        QTest::newRow("Japanese") << QString::fromUtf8("日本語.lng") << "1,234,567";
    }
    void countsAreWrittenTheWayTheChosenLanguageWritesThem() {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        MainWindow::Options options;
        options.languageFolders << QStringLiteral(ORVEX_SOURCE_DIR "/lang");
        MainWindow form(options);
        const QString lang = QStringLiteral(ORVEX_SOURCE_DIR "/lang/") + file;
        QVERIFY(form.chooseLanguage(form.languages().indexOf(lang)));
        QCOMPARE(QString::fromStdString(form.language().number(1234567)), expected);
        // A file that names no locale writes English numbers; no language at all, plain digits.
        QTemporaryDir dir;
        QFile old(dir.path() + "/Old.lng");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[Messages]\n");
        old.close();
        orvex::Translator translator = form.language();
        translator.setLanguageFile(QFile::encodeName(old.fileName()).toStdString());
        QCOMPARE(QString::fromStdString(translator.number(1999)), QString("1,999"));
        QCOMPARE(orvex::Translator().number(1999), std::string("1999"));
    }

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
