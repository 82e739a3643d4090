#pragma once
// Every command of the main window is declared once here: its caption, hint,
// icon, keys, transform code, when it may run, what runs it and which of its
// texts the language files translate. The tool bar, the menus (the Options
// menu's items among them) and the keyboard are all built from this table, so
// a caption or a key can never differ between two places, and a command is
// run by its handler, never looked up by its name.
#include <QKeySequence>
#include <QList>
#include <QString>
#include <vector>

class QAction;
class QObject;
class QWidget;
class MainWindow;

// When a command may run.
enum class ActionRule {
    Always,  // e.g. showing the folder tree
    ImageChosen,  // a photo is selected in the grid
    SingleImage,  // exactly one photo is selected (renaming)
    FolderShown,  // a folder is shown and no long operation runs (automatic rotation)
};

// Where a key works. Plain letters turn photos, so they must not fire while the
// user types a path or searches the folder tree by typing.
enum class KeyScope { Window, Grid };

// What the entry becomes.
enum class ActionKind {
    Command,  // an action of the window: tool bar, context menu, keys
    Option,  // an item of the Options menu
    ToolButton,  // a tool bar button of its own, with a drop-down menu or a handler
};

// Which texts the language files set, under "FormOrvex.<objectName>.Caption" and ".Hint".
enum Translated { kCaption = 1, kHint = 2, kCaptionAndHint = 3 };

using ActionHandler = void (*)(MainWindow&);

struct ActionSpec {
    const char* objectName;  // found by translations, tests and the accessibility tree
    int tag;  // transform code handed to the rotation (0: none)
    const char* caption;  // designed English text
    const char* hint;  // designed English tool tip ("" for none)
    const char* icon;  // our own artwork, ":/icons/<icon>.svg" ("" for none)
    const char* themeIcon;  // the freedesktop icon name tried first ("" for none)
    QList<QKeySequence> keys;  // the first is the one menus show
    KeyScope scope;
    ActionRule rule;
    bool checkable = false;
    // Keys that work only while the grid has the focus, besides `keys`
    // (Del next to Ctrl+Del, F2 next to Ctrl+R).
    QList<QKeySequence> gridOnlyKeys = {};
    ActionKind kind = ActionKind::Command;
    ActionHandler handler = nullptr;  // nullptr: a check mark or a drop-down only
    int translated = kCaptionAndHint;
    const char* menu = "";  // drop-down buttons: the object name of their menu
    bool whileTyping = false;  // also runs while a path is typed into the path box
};

// The table, in the order the actions are created.
const std::vector<ActionSpec>& MainWindowActions();
// The entry of an object name, or nullptr.
const ActionSpec* FindActionSpec(const QString& objectName);

// The Options menu from top to bottom: item names, "-Name" for a separator
// named so, and "*" where the language menu goes.
const std::vector<const char*>& OptionsMenuLayout();
// The tool bar from left to right: button object name and the entry it shows.
struct ToolBarSlot {
    const char* buttonName;
    const char* actionName;  // an ActionKind::Command entry, or the button's own ToolButton entry
    const char* menu = "";  // a command's button that also drops down this menu
};
const std::vector<ToolBarSlot>& ToolBarLayout();
