#pragma once
// The pictures of the window's commands, boxes and parts.
#include <QString>

class QIcon;

// The icon for our artwork name: the user's icon theme first, our SVG second.
// Qt renders the SVG at the screen's device pixel ratio itself, so the size
// asked for is always in logical pixels.
QIcon LoadIcon(const QString& name, const QString& themeName = QString());
