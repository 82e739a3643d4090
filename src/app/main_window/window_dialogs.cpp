/*
 * Builds the default, desktop-backed answer for each box and picker and stores it in a replaceable
 * function member; the inline wrappers in the header call whichever function is set. guard catches
 * what a slot's work throws and shows it through showError, so a scripted showError also receives
 * those errors. Both translate and formatMessage go through windowtext::Translate with the
 * window's language.
 */
#include "app/main_window/window_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

#include "app/dialogs/exif_dialog.h"
#include "core/text/message_format.h"
#include "app/dialogs/qt_prompts.h"
#include "app/dialogs/thumbs_per_row_dialog.h"
#include "app/bridge/utf8_text.h"
#include "app/bridge/window_text.h"

WindowDialogs::WindowDialogs(QWidget* owner, const orvex::Translator& language) : language_(language) {
    // Texts with file and folder names: shown as they are, never read as markup.
    auto plainBox = [this, owner](QMessageBox::Icon icon, const QString& caption, const QString& text) {
        // A long list (errors of many photos) is cut so the box fits the screen.
        QMessageBox box(icon, caption, FitMessageToScreen(text, owner, translate("and %u more")), QMessageBox::Ok,
                        owner);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Ok)->setText(translate("OK"));  // "Aceptar", "确定"
        box.exec();
    };
    showError_ = [plainBox](const QString& text) {
        plainBox(QMessageBox::Critical, QApplication::applicationDisplayName(), text);
    };
    showWarning_ = [plainBox](const QString& text) { plainBox(QMessageBox::Warning, QString(), text); };
    askText_ = [this, owner](const QString& title, const QString& label, const QString& text, bool* ok) {
        QInputDialog box(owner);
        box.setObjectName("RenameBox");
        box.setWindowTitle(title);
        box.setLabelText(label);
        box.setTextValue(text);
        // At least 420 pixels wide, or wider if the hint asks for it; the height stays at its
        // hint.
        box.resize(qMax(box.sizeHint().width(), 420), box.sizeHint().height());  // room for a long name
        box.setOkButtonText(translate("OK"));
        box.setCancelButtonText(translate("Cancel"));
        *ok = box.exec() == QDialog::Accepted;
        return box.textValue();
    };
    pickFolder_ = [owner](const QString& start) {
        return QFileDialog::getExistingDirectory(owner, QString(), start, QFileDialog::ShowDirsOnly);
    };
    pickColor_ = [owner](const QColor& current) {
        const QColor c = QColorDialog::getColor(current, owner);
        // Any invalid result from the picker comes back as a default QColor, which is invalid,
        // matching the "invalid when cancelled" contract.
        return c.isValid() ? c : QColor();
    };
    runThumbForm_ = [](ThumbsPerRowDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    runExifDialog_ = [](ExifDialog& dialog) { dialog.exec(); };
    openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void WindowDialogs::guard(const std::function<void()>& work) const {
    try {
        work();
    } catch (const std::exception& e) {
        showError(utf8::Q(e.what()));
    } catch (...) {
        showError(translate("Unexpected error."));
    }
}

QString WindowDialogs::translate(const char* english) const { return windowtext::Translate(&language_, english); }

QString WindowDialogs::formatMessage(const char* english, const QString& arg) const {
    return windowtext::Translate(&language_, english, {arg});
}
