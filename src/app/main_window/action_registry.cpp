#include "action_registry.h"

#include <QFile>
#include <QIcon>

const std::vector<ActionSpec>& MainWindowActions() {
    using K = QKeySequence;
    static const std::vector<ActionSpec> actions = {
        {"ActionOpen", 0, "View Image", "Hotkey", "magnifying_glass", "zoom-in",
         {K(Qt::Key_Return), K(Qt::Key_Enter)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionRotateLeft", 3, "Rotate Left", "Hotkey", "arrow_curve_left", "object-rotate-left",
         {K(Qt::Key_L)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionRotateRight", 1, "Rotate Right", "Hotkey", "arrow_curve_right", "object-rotate-right",
         {K(Qt::Key_R)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionRotate180", 2, "Rotate 180", "Hotkey", "arrow_circle2", "",
         {K(Qt::Key_U)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionDisplayExif", 0, "Display EXIF", "Display EXIF", "camera", "document-properties",
         {K(Qt::Key_E)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionDelete", 0, "Delete", "Delete image", "delete", "edit-delete",
         {K(Qt::CTRL | Qt::Key_Delete)}, KeyScope::Window, ActionRule::ImageChosen, false,
         {K(Qt::Key_Delete)}},
        {"ActionFlipHor", 5, "Flip Horizontal", "Flip Horizontal", "flip_horizontal", "object-flip-horizontal",
         {K(Qt::Key_H)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionFlipVer", 4, "Flip Vertical", "Flip Vertical", "flip_vertical", "object-flip-vertical",
         {K(Qt::Key_V)}, KeyScope::Grid, ActionRule::ImageChosen},
        {"ActionShowTree", 0, "Display explorer tree", "", "", "", {}, KeyScope::Window, ActionRule::Always, true},
        {"ActionRename", 0, "&Rename...", "", "", "", {K(Qt::CTRL | Qt::Key_R)}, KeyScope::Window,
         ActionRule::SingleImage, false, {K(Qt::Key_F2)}},
    };
    return actions;
}

QIcon LoadIcon(const QString& name, const QString& themeName) {
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    if (name.isEmpty()) return {};
    const QString file = QStringLiteral(":/icons/%1.svg").arg(name);
    if (!QFile::exists(file)) return {};
    QIcon icon;
    icon.addFile(file);  // scalable: Qt renders it at whatever size and pixel ratio is asked
    return icon;
}
