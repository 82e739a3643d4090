// The Qt dialogs of the seam, answered by a timer as a user would.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/bridge/language_numbers.h"
#include "app/bridge/window_text.h"
#include "app/dialogs/qt_prompts.h"

namespace {

// What AnswerNextBox read from a box; the defaults remain when the box has no check box or no
// default button.
struct Seen {
    QString title, text, check;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttonTexts;
    Qt::TextFormat format = Qt::AutoText;
};

// When the next message box is up: record it, tick its check box when asked,
// then press `press` (NoButton: Escape; Default: Return).
void AnswerNextBox(Seen& seen, QMessageBox::StandardButton press, bool tick = false) {
    // The function sits in a shared_ptr so it can post itself again, polling every 10 ms until a
    // message box is the active modal widget; that box is only up once the call under test has
    // entered its modal loop. seen is captured by reference and must outlive the answer.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [&seen, press, tick, attempt] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, *attempt);
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.buttons = box->standardButtons();
        for (QAbstractButton* b : box->buttons()) seen.buttonTexts << b->text();
        // Records which standard button Return would press, when the box has a default.
        if (box->defaultButton()) seen.defaultButton = box->standardButton(box->defaultButton());
        if (box->checkBox()) {
            seen.check = box->checkBox()->text();
            box->checkBox()->setChecked(tick);
        }
        // NoButton answers with Escape, Default with Return, and any other value clicks that
        // button; the box must have that button.
        if (press == QMessageBox::NoButton) QTest::keyClick(box, Qt::Key_Escape);
        else if (press == QMessageBox::Default) QTest::keyClick(box, Qt::Key_Return);
        else box->button(press)->click();
    };
    // Posted before the call under test, this fires only once that call runs an event loop, which
    // the modal box does.
    QTimer::singleShot(0, *attempt);
}

}  // namespace

class TestQtPrompts : public QObject {
    Q_OBJECT
private slots:
    // A text of many lines (the errors of a whole folder) or with a word wider
    // than the screen (a deep path) is cut so the box stays within the
    // screen; the lines left out are counted, and a question keeps its question.
    void boxesStayWithinTheScreen_data() {
        QTest::addColumn<bool>("question");
        QTest::newRow("message") << false;
        QTest::newRow("question") << true;
    }
    // 400 error lines, a 3000-character word and optionally a question are shown under German; the
    // box's frame must fit the available geometry of its screen, the text must keep its first
    // line, contain a German "und N weitere" line, and end with the question only when one was
    // asked.
    void boxesStayWithinTheScreen() {
        QFETCH(bool, question);
        orvex::Translator german;
        german.setLanguageFile(ORVEX_SOURCE_DIR "/lang/Deutsch.lng");
        QtPrompts prompts;
        prompts.setTranslator(&german);
        std::string text;
        for (int i = 0; i < 400; ++i) text += "Unable to rotate the image: photo" + std::to_string(i) + ".jpg\n";
        text += std::string(3000, 'x') + "\n";
        if (question) text += "\nDelete them permanently?";
        QSize size;
        QString shown;
        QRect room;
        auto attempt = std::make_shared<std::function<void()>>();
        *attempt = [&, attempt] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, *attempt);
                return;
            }
            size = box->frameGeometry().size();
            room = box->screen()->availableGeometry();
            shown = box->text();
            box->done(0);
        };
        QTimer::singleShot(0, *attempt);
        if (question) prompts.askYesNo("", text);
        else prompts.showMessage("", text, orvex::MessageIcon::Error);
        QVERIFY2(size.height() <= room.height() && size.width() <= room.width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        QVERIFY(shown.startsWith("Unable to rotate the image: photo0.jpg\n"));
        QVERIFY2(QRegularExpression("\nund \\d+ weitere\n").match(shown).hasMatch(), qPrintable(shown.right(200)));
        QCOMPARE(shown.endsWith("Delete them permanently?"), question);
    }

    // A short text is shown as it is.
    void aShortTextIsShownAsItIs() {
        // With a null second argument, the four-line text, empty line included, comes back
        // unchanged.
        QCOMPARE(FitMessageToScreen("a\nb\n\nc?", nullptr, "and %u more"), QString("a\nb\n\nc?"));
    }

    void buttonsSpeakTheChosenLanguage() {
        orvex::Translator german;
        german.setLanguageFile(ORVEX_SOURCE_DIR "/lang/Deutsch.lng");
        QtPrompts prompts;
        prompts.setTranslator(&german);
        Seen seen;
        AnswerNextBox(seen, QMessageBox::No);
        QVERIFY(!prompts.askYesNo("", "?"));
        // The texts are sorted because the order of the buttons in the box follows the platform's
        // layout.
        seen.buttonTexts.sort();
        QCOMPARE(seen.buttonTexts, QStringList({"&Ja", "&Nein"}));
        Seen crop;
        AnswerNextBox(crop, QMessageBox::Cancel);
        prompts.cropWarning("", "?", "Nicht mehr fragen");
        QVERIFY(crop.buttonTexts.contains("Abbrechen"));
    }

    // Every message of the window goes one way: translated when the language
    // has it with the same placeholders, filled by our own formatter with counts
    // in the language's digits, and English when the file cannot be read.
    void windowTextsTakeOneWay() {
        orvex::Translator german;
        german.setLanguageFile(ORVEX_SOURCE_DIR "/lang/Deutsch.lng");
        // After this, counts are formatted with the language's digits and grouping: 1999 becomes
        // "1.999". With no translator, the English text is filled with plain digits.
        UseLanguageNumbers(german);
        QCOMPARE(windowtext::Translate(&german, "Move %u image(s) to the trash?", {int64_t(1999)}),
                 QString("1.999 Bild(er) in den Papierkorb verschieben?"));
        QCOMPARE(windowtext::Translate(&german, "and %u more", {int64_t(3)}), QString("und 3 weitere"));
        QCOMPARE(windowtext::Number(&german, 1999), QString("1.999"));
        QCOMPARE(windowtext::Translate(nullptr, "Move %u image(s) to the trash?", {int64_t(1999)}),
                 QString("Move 1999 image(s) to the trash?"));

        QTemporaryDir dir;
        const QString file = dir.filePath("Mixed.lng");
        QFile lng(file);
        QVERIFY(lng.open(QIODevice::WriteOnly));
        // The first entry's translation uses placeholders other than the English %s, so the
        // English text is used; the second matches, and an argument containing %s is inserted as
        // it is, not expanded again.
        lng.write(
            "[Language]\nLocale=de\n[Messages]\n"
            "%s could not be made read-only again.=%n%s%s\n"
            "The file times of %s could not be kept.=Die Dateizeiten von %s blieben nicht erhalten.\n");
        lng.close();
        orvex::Translator mixed;
        mixed.setLanguageFile(file.toStdString());
        // Placeholders that differ from the English ones: the English text, filled in.
        QCOMPARE(windowtext::Translate(&mixed, "%s could not be made read-only again.", {QString("a.jpg")}),
                 QString("a.jpg could not be made read-only again."));
        QCOMPARE(windowtext::Translate(&mixed, "The file times of %s could not be kept.", {QString("%s.jpg")}),
                 QString("Die Dateizeiten von %s.jpg blieben nicht erhalten."));

        // A file there that cannot be read: one too large to be a language file.
        QFile huge(dir.filePath("Huge.lng"));
        // A 64 MiB file, 64 << 20 bytes; translateUserMessage throws on it, while the windowtext
        // helpers fall back to English, report no translation and return the reason unchanged.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(64) << 20));
        huge.close();
        orvex::Translator unreadable;
        unreadable.setLanguageFile(huge.fileName().toStdString());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, unreadable.translateUserMessage("OK"));
        QCOMPARE(windowtext::Translate(&unreadable, "and %u more", {int64_t(2)}), QString("and 2 more"));
        QVERIFY(!windowtext::Translation(&unreadable, "OK"));
        QVERIFY(!windowtext::Translation(nullptr, "OK"));
        QCOMPARE(windowtext::Reason(&unreadable, "out of memory"), QString("out of memory"));
    }

    // press is stored as int and cast back to StandardButton; NoButton means Escape. The escape
    // row ticks the box and still expects dontAskAgain true, so the tick is reported even when the
    // answer is not OK.
    void cropWarning_data() {
        QTest::addColumn<int>("press");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << int(QMessageBox::Ok) << false << true;
        QTest::newRow("ok, don't ask again") << int(QMessageBox::Ok) << true << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("escape") << int(QMessageBox::NoButton) << true << false;
    }
    void cropWarning() {
        QFETCH(int, press);
        QFETCH(bool, tick);
        QFETCH(bool, ok);
        QtPrompts prompts;
        Seen seen;
        AnswerNextBox(seen, QMessageBox::StandardButton(press), tick);
        const auto answer =
            prompts.cropWarning("Orvex", "The image a.jpg cannot be rotated fully lossless.", "Don't ask again");
        QCOMPARE(answer.ok, ok);
        QCOMPARE(answer.dontAskAgain, tick);
        QCOMPARE(seen.title, QString("Orvex"));
        QCOMPARE(seen.check, QString("Don't ask again"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(seen.defaultButton, QMessageBox::Ok);
    }

    // Three rounds: Yes returns true and records the box; No and Escape both return false. The
    // default is No.
    void readOnlyQuestion() {
        QtPrompts prompts;
        Seen seen;
        AnswerNextBox(seen, QMessageBox::Yes);
        QVERIFY(prompts.askYesNo("", "Image \"/p/a b.jpg\" is read-only. Do you want to rotate it anyway?"));
        QCOMPARE(seen.text, QString("Image \"/p/a b.jpg\" is read-only. Do you want to rotate it anyway?"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seen.defaultButton, QMessageBox::No);  // Enter keeps the photo as it is
        AnswerNextBox(seen, QMessageBox::No);
        QVERIFY(!prompts.askYesNo("", "again?"));
        AnswerNextBox(seen, QMessageBox::NoButton);
        QVERIFY(!prompts.askYesNo("", "escape?"));
    }

    // Yes with the box ticked reports both; No with the box ticked reports neither.
    void confirmation() {
        QtPrompts prompts;
        Seen seen;
        AnswerNextBox(seen, QMessageBox::Yes, true);
        auto a = prompts.confirm("Orvex", "Orvex has detected 3 images", "Don't show this message again");
        QVERIFY(a.yes);
        QVERIFY(a.dontShowAgain);
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.defaultButton, QMessageBox::Yes);
        QCOMPARE(seen.check, QString("Don't show this message again"));
        // A ticked box with No is not kept: it would turn the next question into a silent Yes.
        AnswerNextBox(seen, QMessageBox::No, true);
        a = prompts.confirm("Orvex", "Orvex has detected 3 images", "Don't show this message again");
        QVERIFY(!a.yes);
        QVERIFY(!a.dontShowAgain);
    }

    // Enter on a question that deletes or changes photos answers No.
    void enterDoesNotSayYes() {
        // Default makes AnswerNextBox press Return, which must give false.
        QtPrompts prompts;
        Seen seen;
        AnswerNextBox(seen, QMessageBox::Default);
        QVERIFY(!prompts.askYesNo("", "Delete them permanently? This cannot be undone."));
    }

    // Names are shown as they are, never read as markup.
    void textsArePlain() {
        // Plain text format keeps the "<u>" in the name as written.
        QtPrompts prompts;
        Seen seen;
        AnswerNextBox(seen, QMessageBox::Ok);
        prompts.showMessage("", "\"<u>under.jpg\" could not be renamed.", orvex::MessageIcon::Warning);
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.text, QString("\"<u>under.jpg\" could not be renamed."));
    }

    // The echo to stderr is switched on but not read here; the test checks that the hook ran once
    // and that the box then showed the error with a critical icon and only OK.
    void messageEchoedToStderrBeforeTheDialog() {
        QtPrompts prompts;
        int hookCalls = 0;
        prompts.setBeforeDialog([&] { ++hookCalls; });
        prompts.setEchoToStderr(true);
        Seen seen;
        AnswerNextBox(seen, QMessageBox::Ok);
        prompts.showMessage("", "Unable to rotate the image", orvex::MessageIcon::Error);
        QCOMPARE(hookCalls, 1);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.text, QString("Unable to rotate the image"));
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

// Generates main(), which creates the application object and runs every private slot of
// TestQtPrompts.
QTEST_MAIN(TestQtPrompts)
#include "test_qt_prompts.moc"
