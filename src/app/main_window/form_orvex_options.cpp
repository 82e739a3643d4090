// The options menu's dialogs: thumbnails per row, the two colours, About and
// the web site. The menu's items and what runs them are in action_registry.cpp.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include "folder_scan.h"
#include "utf8_text.h"
#include "form_orvex.h"
#include "message_format.h"
#include "settings_schema.h"
#include "thumb_form.h"

namespace {
using utf8::Q;
using utf8::S;
}  // namespace

const char* const TFormOrvex::kDefaultWebSite = orvex::setting::webSite.defaultValue;

void TFormOrvex::ConnectOptions() {
    pickColor = [this](const QColor& current) {
        const QColor c = QColorDialog::getColor(current, this);
        return c.isValid() ? c : QColor();
    };
    runThumbForm = [](TThumbForm& dialog) { return dialog.exec() == QDialog::Accepted; };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void TFormOrvex::pmiThumbsInRowClick() {
    TThumbForm dialog(this, Language.LanguageFile(), ColCount);
    if (!runThumbForm(dialog)) return;
    ColCount = dialog.columns();
    LayoutGrid();
}

void TFormOrvex::pmiBackColorClick() {
    // Preset with the colour in use, not black: the user adjusts rather than starts over.
    const QColor chosen = pickColor(BackColor);
    if (!chosen.isValid()) return;
    BackColor = chosen;
    ApplyColours();  // repainted at once, no thumbnail is made again
}

void TFormOrvex::pmiForeColorClick() {
    const QColor chosen = pickColor(FForeColor);
    if (!chosen.isValid()) return;
    FForeColor = chosen;
    ApplyColours();
    LayoutGrid();
}

QString TFormOrvex::AboutText() const {
    return QStringLiteral("Orvex\n") + TranslateUserMessage("Version") + " " + Q(orvex::GetAppVersion()) + "\n\n" +
           TranslateUserMessage("Turns JPEG photos upright and flips them without recompressing them.");
}

void TFormOrvex::pmiAboutClick() {
    QMessageBox box(QMessageBox::Information, TranslateUserMessage("About"), AboutText(), QMessageBox::Ok, this);
    box.setObjectName("AboutBox");
    box.exec();
}

QUrl TFormOrvex::WebSite() const {
    orvex::SettingsStore store(*FBackend);
    const QUrl url(Q(store.read(orvex::setting::webSite)), QUrl::StrictMode);
    // Only a web page: a stored text must never open a local file or another program.
    if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty()) return url;
    return QUrl(QString::fromLatin1(kDefaultWebSite));
}

void TFormOrvex::pmiWebsiteClick() {
    const QUrl url = WebSite();
    if (!openUrl(url))
        showError(Q(orvex::FormatMessage(S(TranslateUserMessage("The web site %s could not be opened.")),
                                         {S(url.toString())})));
}
