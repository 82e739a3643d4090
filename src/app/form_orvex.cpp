/*
 * Main window constructor: names the object, titles it with the application's display name (or
 * "Orvex" when empty) and sizes it to 800×600.
 */
#include "form_orvex.h"

#include <QApplication>

TFormOrvex::TFormOrvex(QWidget* parent) : QMainWindow(parent) {
    setObjectName("FormOrvex");
    // The caption is the application title.
    const QString title = QApplication::applicationDisplayName();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Orvex") : title);
    resize(800, 600);
}
