#pragma once
// Tool buttons that drop down a menu ("Favorites", "Options") show the menu
// to screen readers as their child, closed or open, so its items can be found
// and chosen by name without first opening the menu with the mouse. Qt's own
// description of such a button hides the menu until it is on screen.
#include <QToolButton>

class MenuToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuToolButton(QWidget* parent = nullptr);
};

void InstallMenuButtonAccessibility();
