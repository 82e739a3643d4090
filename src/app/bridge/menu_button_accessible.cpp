/*
 * Replaces Qt's accessible description of MenuToolButton with one that always reports the button's
 * menu as its only child and marks the button as having a popup. The factory is installed once per
 * process from the first button's constructor and answers only for the class name MenuToolButton.
 * The menu is looked up again on every call rather than stored, so a menu attached after the
 * description was created still appears.
 */
#include "app/bridge/menu_button_accessible.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QToolButton>

namespace {

class MenuButtonAccessible : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QToolButton* button() const { return static_cast<QToolButton*>(object()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString name = button()->accessibleName();
            // Without an explicit accessible name, the visible text is used with its mnemonic
            // markers removed: "&Options" becomes "Options".
            if (name.isEmpty()) name = button()->text().remove('&');
            return name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.pressed = button()->isDown();
        return s;
    }
    // The menu is child 0 whether it is shown or not; without a menu there are no children.
    int childCount() const override { return button()->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && button()->menu() ? QAccessible::queryAccessibleInterface(button()->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && button()->menu() && child->object() == button()->menu() ? 0 : -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (!button()->isEnabled()) return;
        if (name == showMenuAction() || name == pressAction())
            // Queued: the menu runs its own loop, and the caller must get its answer first.
            QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // Keyed on our own class: the description is made once, often before the menu is attached.
    if (className != QLatin1String("MenuToolButton")) return nullptr;
    // The static_cast relies on the class-name check above.
    return new MenuButtonAccessible(static_cast<QToolButton*>(object));
}

}  // namespace

MenuToolButton::MenuToolButton(QWidget* parent) : QToolButton(parent) {
    InstallMenuButtonAccessibility();
    setPopupMode(QToolButton::InstantPopup);
}

void InstallMenuButtonAccessibility() {
    // The flag keeps the factory from being registered again as more buttons are constructed.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
}
