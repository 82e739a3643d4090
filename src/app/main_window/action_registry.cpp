#include "app/main_window/action_registry.h"

#include "app/main_window/main_window.h"
#include "app/main_window/photo_commands.h"
#include "app/main_window/settings_binder.h"

// Builds the window's action table once, on first call, as a function-local static; the same
// vector serves every later call. Each row gives a name, labels, icons, keys, a key scope, a rule
// for when it is enabled, a kind and a function taking the window, which goes through its
// commands() or settingsBinder() or calls the window directly.
const std::vector<ActionSpec>& MainWindowActions() {
    using K = QKeySequence;
    using W = MainWindow;
    const auto C = ActionKind::Command;
    const auto O = ActionKind::Option;
    const auto B = ActionKind::ToolButton;
    // none and always are short names for KeyScope::Window and ActionRule::Always; every row using
    // none has no keys of its own.
    const auto none = KeyScope::Window;
    // ActionDelete and ActionRename carry a second list of keys after the boolean field: Delete
    // beside Ctrl+Delete, and F2 beside Ctrl+R.
    const auto always = ActionRule::Always;
    // One action a row, its fields packed as the struct lists them.
    // clang-format off
    static const std::vector<ActionSpec> actions = {
        {"ActionOpen", 0, "View Image", "Hotkey", "magnifying_glass", "zoom-in",
         {K(Qt::Key_Return), K(Qt::Key_Enter)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C,
         [](W& w) { w.commands().view(); }},
        {"ActionRotateLeft", 3, "Rotate Left", "Hotkey", "arrow_curve_left", "object-rotate-left",
         {K(Qt::Key_L)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C, [](W& w) { w.commands().turn(orvex::Transform::Rotate270); }},
        {"ActionRotateRight", 1, "Rotate Right", "Hotkey", "arrow_curve_right", "object-rotate-right",
         {K(Qt::Key_R)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C, [](W& w) { w.commands().turn(orvex::Transform::Rotate90); }},
        {"ActionRotate180", 2, "Rotate 180", "Hotkey", "arrow_circle2", "",
         {K(Qt::Key_U)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C, [](W& w) { w.commands().turn(orvex::Transform::Rotate180); }},
        {"ActionDisplayExif", 0, "Display EXIF", "Display EXIF", "camera", "document-properties",
         {K(Qt::Key_E)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C,
         [](W& w) { w.commands().showExif(); }},
        {"ActionDelete", 0, "Delete", "Delete image", "delete", "edit-delete",
         {K(Qt::CTRL | Qt::Key_Delete)}, KeyScope::Window, ActionRule::ImageChosen, false,
         {K(Qt::Key_Delete)}, C, [](W& w) { w.commands().moveToTrash(); }},
        {"ActionFlipHor", 5, "Flip Horizontal", "Flip Horizontal", "flip_horizontal", "object-flip-horizontal",
         {K(Qt::Key_H)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C, [](W& w) { w.commands().turn(orvex::Transform::FlipHorizontal); },
         kCaption},
        {"ActionFlipVer", 4, "Flip Vertical", "Flip Vertical", "flip_vertical", "object-flip-vertical",
         {K(Qt::Key_V)}, KeyScope::Grid, ActionRule::ImageChosen, false, {}, C, [](W& w) { w.commands().turn(orvex::Transform::FlipVertical); },
         kCaption},
        // Showing the tree only shows or hides it (its toggle does that), also while a path is typed.
        {"ActionShowTree", 0, "Display explorer tree", "", "", "", {}, none, always, true, {}, C, nullptr,
         kCaption, "", true},
        {"ActionRename", 0, "&Rename...", "", "", "", {K(Qt::CTRL | Qt::Key_R)}, KeyScope::Window,
         ActionRule::SingleImage, false, {K(Qt::Key_F2)}, C, [](W& w) { w.commands().rename(); }, kCaption},

        // The tool bar's own buttons; their hints come from the language files.
        {"tbFavorites", 0, "Favorites", "", "star", "emblem-favorite", {}, none, always, false, {}, B, nullptr,
         kCaptionAndHint, "pmMru"},
        {"tbAuto", 0, "Automatic", "", "magic_wand", "", {}, none, ActionRule::FolderShown, false, {}, B,
         [](W& w) { w.commands().rotateAutomatically(); }},
        {"tbOptions", 0, "Options", "", "gearwheels", "preferences-system", {}, none, always, false, {}, B,
         nullptr, kCaptionAndHint, "pmOptions"},

        // The Options menu's items.
        {"pmiRefresh", 0, "Refresh", "", "", "", {}, none, always, false, {}, O, [](W& w) { w.refreshFolder(); },
         kCaption},
        {"pmiRebuildWhenResized", 0, "Rebuild thumbnails when window resized", "", "", "", {}, none, always, true,
         {}, O, nullptr, kCaption},
        // The times are used by the very next turn, also from another instance: kept at once.
        {"pmiKeepTimestamp", 0, "Keep File Timestamp", "", "", "", {}, none, always, true, {}, O,
         [](W& w) { w.settingsBinder().save(); }, kCaption},
        {"pmiMakeBackup", 0, "Preserve copy of original images", "", "", "", {}, none, always, true, {}, O,
         nullptr, kCaption},
        {"pmiHiQuality", 0, "High Thumbnail Quality (slower)", "", "", "", {}, none, always, true, {}, O, nullptr,
         kCaption},
        {"pmiLowQuality", 0, "Low Thumbnail Quality (faster)", "", "", "", {}, none, always, true, {}, O, nullptr,
         kCaption},
        // The thumbnails kept between runs go, and are made anew when seen.
        {"pmiClearThumbnailCache", 0, "Clear Thumbnail Cache", "", "", "", {}, none, always, false, {}, O,
         [](W& w) { w.commands().clearThumbnailCache(); }, kCaption},
        {"pmiThumbsInRow", 0, "Thumbnails per Row...", "", "", "", {}, none, always, false, {}, O,
         [](W& w) { w.settingsBinder().chooseColumns(); }, kCaption},
        {"pmiEnlargeSmall", 0, "Enlarge Small Images", "", "", "", {}, none, always, true, {}, O, nullptr,
         kCaption},
        {"pmiBackColor", 0, "&Background Color...", "", "", "", {}, none, always, false, {}, O,
         [](W& w) { w.settingsBinder().chooseBackColor(); }, kCaption},
        {"pmiForeColor", 0, "&Text Color...", "", "", "", {}, none, always, false, {}, O,
         [](W& w) { w.settingsBinder().chooseForeColor(); }, kCaption},
        {"pmiConfirmAutoRotation", 0, "Display automatic rotation confirmation", "", "", "", {}, none, always,
         true, {}, O, [](W& w) { w.settingsBinder().confirmAutoRotationClicked(); }, kCaption},
        {"pmiDeleteConfirm", 0, "Display delete confirmation dialog", "", "", "", {}, none, always, true, {}, O,
         nullptr, kCaption},
        {"pmiDisplayCrop", 0, "Display crop warning", "", "", "", {}, none, always, true, {}, O,
         [](W& w) { w.settingsBinder().displayCropClicked(); }, kCaption},
        {"pmiAbout", 0, "About", "", "", "", {}, none, always, false, {}, O, [](W& w) { w.showAbout(); },
         kCaption},
        {"pmiWebsite", 0, "Web-Site", "", "", "", {}, none, always, false, {}, O,
         [](W& w) { w.openWebSite(); }, kCaption},
    };
    // clang-format on
    return actions;
}

// A linear search comparing objectName with each row's name read as Latin-1; the first match is
// returned. The pointer aims into the static table, so it stays valid for the program's life; a
// name with no row gives nullptr.
const ActionSpec* FindActionSpec(const QString& objectName) {
    for (const ActionSpec& spec : MainWindowActions())
        if (objectName == QLatin1String(spec.objectName)) return &spec;
    return nullptr;
}

// The Options menu in order, built once. Entries of the form pmi... and ActionShowTree name rows
// of MainWindowActions; the entries starting with "-" and the "*" name no row there.
const std::vector<const char*>& OptionsMenuLayout() {
    static const std::vector<const char*> layout = {
        "pmiRefresh",
        "pmiRebuildWhenResized",
        "pmiKeepTimestamp",
        "pmiMakeBackup",
        "-N2",
        "pmiHiQuality",
        "pmiLowQuality",
        "pmiClearThumbnailCache",
        "-N4",
        "ActionShowTree",
        "pmiThumbsInRow",
        "pmiEnlargeSmall",
        "pmiBackColor",
        "pmiForeColor",
        "-N5",
        "pmiConfirmAutoRotation",
        "pmiDeleteConfirm",
        "pmiDisplayCrop",
        "-pmiSeparator",
        "pmiAbout",
        "pmiWebsite",
        "-N1",
        "*",
    };
    return layout;
}

// The tool bar in order, built once: each slot's second name is the objectName of a row in
// MainWindowActions, e.g. slot tbViewImage uses ActionOpen, and tbRotate180 adds a third name,
// pmFlip.
const std::vector<ToolBarSlot>& ToolBarLayout() {
    static const std::vector<ToolBarSlot> layout = {
        {"tbFavorites", "tbFavorites"},
        {"tbAuto", "tbAuto"},
        {"tbViewImage", "ActionOpen"},
        {"tbRotateLeft", "ActionRotateLeft"},
        {"tbRotateRight", "ActionRotateRight"},
        {"tbRotate180", "ActionRotate180", "pmFlip"},
        {"ToolButton2", "ActionDelete"},
        {"tbExif", "ActionDisplayExif"},
        {"tbOptions", "tbOptions"},
    };
    return layout;
}
