/*
 * Tests the progress controller (ProgressWindow) and the dialog it shows (ProgressDialog).
 * Creating a controller shows its dialog at once, centred on the primary screen or on the owner's
 * top-level window by the integer arithmetic of CentredWindowRect, and ProgressDialog::findRunning
 * returns that dialog while it is up. The dialog keeps a fixed size and cannot be closed by the
 * user, while Escape, the Cancel button or a window-manager close only set a cancel flag that
 * wantCancel reports. Most controller calls pump pending events, and destroying the controller
 * hides the dialog and deletes it later.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "core/text/language.h"
#include "app/dialogs/progress_window.h"
#include "window_parts.h"

using orvex::CentredWindowRect;
using orvex::ScreenRect;
// Lets ScreenRect serve as a QTest data column.
Q_DECLARE_METATYPE(orvex::ScreenRect)

class TestProgressWindow : public QObject {
    Q_OBJECT

private slots:
    void placementArithmetic_data();
    void placementArithmetic();
    void placedOnTheScreenOrItsOwner();
    void designedLook();
    void escapeAndCancelButtonSetCancelAndTheWindowStays();
    void theUserCannotCloseIt();
    void progressIsClampedToTheBounds();
    void onlyButtonCaptionDoesNotPump();
    void destructionClosesAndReleasesLater();
    void takesTheFocusBack();
    void everyLanguagesTextFitsWhicheverWayItIsSet();
};

// The expected corners come from left + width/2 - w/2 and top + height/2 - h/2, each halved with
// integer division: 0 + 960 - 150 = 810 and 0 + 540 - 65 = 475. The owner row gives 100 + 400 -
// 150 = 350 and 50 + 300 - 65 = 285. Negative corners are kept, and a window larger than the area
// hangs over it at (-90, -25).
void TestProgressWindow::placementArithmetic_data() {
    QTest::addColumn<ScreenRect>("area");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("screen 1920x1080, window 300x130")
        << ScreenRect{0, 0, 1920, 1080} << QSize(300, 130) << QPoint(810, 475);
    QTest::newRow("odd sizes halve downward") << ScreenRect{0, 0, 1921, 1081} << QSize(301, 131) << QPoint(810, 475);
    QTest::newRow("owner window") << ScreenRect{100, 50, 801, 601} << QSize(300, 130) << QPoint(350, 285);
    QTest::newRow("owner left of the main screen")
        << ScreenRect{-1280, -20, 1280, 1024} << QSize(300, 130) << QPoint(-790, 427);
    QTest::newRow("owner smaller than the window")
        << ScreenRect{10, 10, 100, 60} << QSize(300, 130) << QPoint(-90, -25);
}

void TestProgressWindow::placementArithmetic() {
    QFETCH(ScreenRect, area);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    // The size passes through unchanged; only the corner is computed.
    const ScreenRect r = CentredWindowRect(area, window.width(), window.height());
    QCOMPARE(QPoint(r.left, r.top), expected);
    QCOMPARE(QSize(r.width, r.height), window);
}

// Without an owner the dialog's frame is centred on the primary screen; with one, the dialog is
// parented to the owner's top-level window and centred on that window's frame.
void TestProgressWindow::placedOnTheScreenOrItsOwner() {
    {
        ProgressWindow progress;
        ProgressDialog* w = progress.window();
        QVERIFY(w && w->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = w->frameGeometry();
        const ScreenRect expected = CentredWindowRect({screen.left(), screen.top(), screen.width(), screen.height()},
                                                      frame.width(), frame.height());
        QCOMPARE(frame.topLeft(), QPoint(expected.left, expected.top));
    }
    QWidget owner;
    owner.setGeometry(40, 30, 641, 479);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    // Any widget of the owner window will do; the window itself is the reference.
    auto* child = new QLabel(&owner);
    ProgressWindow progress(child);
    ProgressDialog* w = progress.window();
    QCOMPARE(w->parentWidget(), &owner);
    const QRect o = owner.frameGeometry();
    const QRect frame = w->frameGeometry();
    QCOMPARE(frame.left(), o.left() + o.width() / 2 - frame.width() / 2);
    QCOMPARE(frame.top(), o.top() + o.height() / 2 - frame.height() / 2);
}

// The designed size of 284 x 88 is scaled by the logical DPI, for example to 426 x 132 at 144 DPI;
// minimum equal to maximum keeps it fixed. The label sits above the bar and the bar above the
// button.
void TestProgressWindow::designedLook() {
    ProgressWindow progress;
    ProgressDialog* w = progress.window();
    QCOMPARE(w->objectName(), QString("TfrmWait"));
    QCOMPARE(ProgressDialog::findRunning(), w);
    QVERIFY(w->windowTitle().isEmpty());
    QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMinMaxButtonsHint));
    QVERIFY(!w->isModal());
    const int dpi = w->logicalDpiY();
    QCOMPARE(w->size(), QSize(284 * dpi / 96, 88 * dpi / 96));
    QCOMPARE(w->minimumSize(), w->maximumSize());  // not resizable
    QVERIFY(part<QLabel>(*w, "lblInfo")->alignment() & Qt::AlignHCenter);
    QVERIFY(!part<QProgressBar>(*w, "ProgressBar")->isTextVisible());
    QCOMPARE(part<QPushButton>(*w, "btnCancel")->text(), QString("&Cancel"));
    QVERIFY(part<QLabel>(*w, "lblInfo")->geometry().bottom() < part<QProgressBar>(*w, "ProgressBar")->geometry().top());
    QVERIFY(part<QProgressBar>(*w, "ProgressBar")->geometry().bottom() <
            part<QPushButton>(*w, "btnCancel")->geometry().top());
    QVERIFY(!w->isCancelled());
    QVERIFY(!progress.wantCancel());

    progress.setLabelText("Transformation is in progress...");
    QCOMPARE(part<QLabel>(*w, "lblInfo")->text(), QString("Transformation is in progress..."));
    // A longer text of another language is shown whole.
    const QString german = QString::fromUtf8("Miniaturansichten werden erstellt... bitte warten Sie einen Augenblick");
    progress.setLabelText(german.toStdString());
    QVERIFY2(
        part<QLabel>(*w, "lblInfo")->width() >= part<QLabel>(*w, "lblInfo")->fontMetrics().horizontalAdvance(german),
        qPrintable(QString::number(part<QLabel>(*w, "lblInfo")->width())));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    progress.setCaptionText("Working");
    QCOMPARE(w->windowTitle(), QString("Working"));
    progress.setButtonCaption("Stop");
    QCOMPARE(part<QPushButton>(*w, "btnCancel")->text(), QString("Stop"));
}

// Escape, a click on Cancel, and Return or Enter on the focused Cancel each set the cancel flag;
// the dialog stays visible, and update() does not clear the flag.
void TestProgressWindow::escapeAndCancelButtonSetCancelAndTheWindowStays() {
    {
        ProgressWindow progress;
        ProgressDialog* w = progress.window();
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(w->isCancelled());
        QVERIFY(progress.wantCancel());
        progress.update();
        QVERIFY(w->isVisible());
        QVERIFY(progress.wantCancel());  // stays set
    }
    {
        ProgressWindow progress;
        ProgressDialog* w = progress.window();
        QTest::mouseClick(part<QPushButton>(*w, "btnCancel"), Qt::LeftButton);
        QVERIFY(progress.wantCancel());
        QVERIFY(w->isVisible());
    }
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {  // on the focused Cancel
        ProgressWindow progress;
        ProgressDialog* w = progress.window();
        w->activateWindow();
        part<QPushButton>(*w, "btnCancel")->setFocus();
        QTest::keyClick(part<QPushButton>(*w, "btnCancel"), key);
        QVERIFY(progress.wantCancel());
        QVERIFY(w->isVisible());
    }
}

// Alt+F4 sent to the widget neither closes nor cancels it.
void TestProgressWindow::theUserCannotCloseIt() {
    ProgressWindow progress;
    ProgressDialog* w = progress.window();
    QTest::keyClick(w, Qt::Key_F4, Qt::AltModifier);
    progress.update();
    QVERIFY(w->isVisible());
    QVERIFY(!w->isCancelled());
    // A close request of the window manager (its close button) is refused
    // too, but stops the work as Cancel does.
    QVERIFY(!w->close());
    progress.update();
    QVERIFY(w->isVisible());
    QVERIFY(w->isCancelled());
    QVERIFY(progress.wantCancel());
}

// Bounds 0..3: steps beyond the top stay at 3, a step of -10 stays at 0, and 2 + INT32_MAX ends at
// 3 without wrapping. Narrowing the bounds to 0..2 pulls the position from 3 to 2.
void TestProgressWindow::progressIsClampedToTheBounds() {
    ProgressWindow progress;
    QProgressBar* bar = part<QProgressBar>(*progress.window(), "ProgressBar");
    progress.setProgressBounds(0, 3);
    QCOMPARE(bar->value(), 0);
    progress.setProgressBy(1);
    QCOMPARE(bar->value(), 1);
    for (int i = 0; i < 5; ++i) progress.setProgressBy(1);
    QCOMPARE(bar->value(), 3);  // stays full
    progress.setProgressBy(-10);
    QCOMPARE(bar->value(), 0);
    progress.setProgressBy(2);
    progress.setProgressBy(INT32_MAX);  // no overflow
    QCOMPARE(bar->value(), 3);
    progress.setProgressBounds(0, 2);  // new bounds hold the position
    QCOMPARE(bar->value(), 2);
    QCOMPARE(bar->maximum(), 2);
}

// A queued lambda is posted before each call; if the call processes events, the lambda runs during
// it and handled is already true. The first processEvents drains anything earlier, and the last
// one makes sure the lambda has run before the next round.
void TestProgressWindow::onlyButtonCaptionDoesNotPump() {
    ProgressWindow progress;
    struct Call {
        const char* what;
        std::function<void()> call;
        bool pumps;
    };
    const std::vector<Call> calls = {
        {"setButtonCaption", [&] { progress.setButtonCaption("Cancel"); }, false},
        {"wantCancel", [&] { (void)progress.wantCancel(); }, false},
        {"setLabelText", [&] { progress.setLabelText("x"); }, true},
        {"setCaptionText", [&] { progress.setCaptionText("x"); }, true},
        {"setProgressBounds", [&] { progress.setProgressBounds(0, 5); }, true},
        {"setProgressBy", [&] { progress.setProgressBy(1); }, true},
        {"update", [&] { progress.update(); }, true},
    };
    for (const auto& c : calls) {
        QCoreApplication::processEvents();
        bool handled = false;
        QMetaObject::invokeMethod(
            this, [&handled] { handled = true; }, Qt::QueuedConnection);
        c.call();
        QVERIFY2(handled == c.pumps, c.what);
        QCoreApplication::processEvents();
        QVERIFY(handled);
    }
}

// Destroying the controller hides the dialog and clears findRunning at once, while deletion waits
// for DeferredDelete, so the QPointer stays valid until those posted events are sent.
void TestProgressWindow::destructionClosesAndReleasesLater() {
    QPointer<ProgressDialog> w;
    {
        ProgressWindow progress;
        w = progress.window();
        QVERIFY(w->isVisible());
    }
    QVERIFY(w);  // released later, not during the destructor
    QVERIFY(!w->isVisible());
    QCOMPARE(ProgressDialog::findRunning(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w);

    // A controller whose window is already gone answers false and does nothing.
    ProgressWindow progress;
    // The cancel request before the delete shows that the false answer comes from the missing
    // window, not from an unset flag.
    progress.window()->requestCancel();
    delete progress.window();
    QVERIFY(!progress.wantCancel());
    progress.setLabelText("x");
    progress.setProgressBounds(0, 1);
    progress.setProgressBy(1);
    progress.setButtonCaption("x");
}

// Activating the owner changes the focus window at least twice: first to the owner, and last back
// to the progress dialog.
void TestProgressWindow::takesTheFocusBack() {
    QWidget main;
    main.setGeometry(0, 0, 400, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    ProgressWindow progress(&main);
    ProgressDialog* w = progress.window();
    w->activateWindow();
    QTRY_VERIFY(w->isActiveWindow());
    QSignalSpy focus(qApp, &QGuiApplication::focusWindowChanged);
    main.activateWindow();
    // The main window gets the activation, and the progress window takes it straight back.
    QTRY_VERIFY(focus.count() >= 2);
    QCOMPARE(focus.first().at(0).value<QWindow*>(), main.windowHandle());
    QCOMPARE(focus.last().at(0).value<QWindow*>(), w->windowHandle());
    QTRY_VERIFY(w->isActiveWindow());
    QVERIFY(w->isVisible());
}

// The texts of the progress window in every language file, set by the
// thumbnail loader straight on the dialog or by the turns through the
// controller: each is shown whole, on a window as tall as designed.
void TestProgressWindow::everyLanguagesTextFitsWhicheverWayItIsSet() {
    // At least 12 language files are expected in the source tree; each one's two progress texts
    // are set both ways.
    const QStringList files = QDir(QStringLiteral(ORVEX_SOURCE_DIR "/lang")).entryList({"*.lng"}, QDir::Files);
    QVERIFY(files.size() >= 12);
    for (const QString& file : files) {
        orvex::Translator language;
        // encodeName turns the path into the file system's encoding before handing it to the
        // Translator.
        language.setLanguageFile(QFile::encodeName(QStringLiteral(ORVEX_SOURCE_DIR "/lang/") + file).toStdString());
        for (const char* english : {"Creating thumbnails, please wait...", "Transformation is in progress..."}) {
            const QString text = QString::fromStdString(language.translateUserMessage(english));
            for (const bool throughController : {false, true}) {
                ProgressWindow progress;
                ProgressDialog* w = progress.window();
                // The height is taken before the text is set, so a text that wrapped into a taller
                // window would fail the check below.
                const int height = w->height();
                if (throughController) progress.setLabelText(text.toStdString());
                else w->setInfoText(text);
                auto* label = part<QLabel>(*w, "lblInfo");
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(text),
                         qPrintable(file + ": " + text + " in " + QString::number(label->width())));
                QCOMPARE(w->height(), height);
                QCOMPARE(w->minimumSize(), w->maximumSize());
            }
        }
    }
}

// Generates main(), which creates the application object and runs every private slot of
// TestProgressWindow.
QTEST_MAIN(TestProgressWindow)
#include "test_progress_window.moc"
