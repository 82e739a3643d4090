#pragma once
// Every command of the main window is declared once here: its caption, hint,
// icon, keys, transform code and when it may run. The tool bar, the menus and
// the keyboard are all built from this table, so a caption or a key can never
// differ between two places.
#include <QKeySequence>
#include <QList>
#include <QString>
#include <vector>

class QAction;
class QObject;
class QWidget;

// When a command may run.
enum class ActionRule {
    Always,        // e.g. showing the folder tree
    ImageChosen,   // a photo is selected in the grid
    SingleImage,   // exactly one photo is selected (renaming)
};

// Where a key works. Plain letters turn photos, so they must not fire while the
// user types a path or searches the folder tree by typing.
enum class KeyScope { Window, Grid };

struct ActionSpec {
    const char* objectName;   // found by translations, tests and the accessibility tree
    int tag;                  // transform code handed to the rotation (0: none)
    const char* caption;      // designed English text
    const char* hint;         // designed English tool tip ("" for none)
    const char* icon;         // our own artwork, ":/icons/<icon>.svg" ("" for none)
    const char* themeIcon;    // the freedesktop icon name tried first ("" for none)
    QList<QKeySequence> keys; // the first is the one menus show
    KeyScope scope;
    ActionRule rule;
    bool checkable = false;
    // Keys that work only while the grid has the focus, besides `keys`
    // (Del next to Ctrl+Del, F2 next to Ctrl+R).
    QList<QKeySequence> gridOnlyKeys = {};
};

// The table, in the order the actions are created.
const std::vector<ActionSpec>& MainWindowActions();

// The icon for our artwork name: the user's icon theme first, our SVG second.
// Qt renders the SVG at the screen's device pixel ratio itself, so the size
// asked for is always in logical pixels.
class QIcon;
QIcon LoadIcon(const QString& name, const QString& themeName = QString());
