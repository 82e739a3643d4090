#pragma once
// The main window's parts found as screen readers, language files and users
// find them: by object name. A part that is missing fails the test at once.
#include <QAction>
#include <QObject>
#include <QtTest>

#include "app/grid/thumbnail_grid.h"

template <class T>
T* part(QObject& window, const char* objectName) {
    T* found = window.findChild<T*>(QString::fromLatin1(objectName));
    if (!found) qFatal("the window has no part named %s", objectName);
    return found;
}

inline ThumbnailGrid* gridOf(QObject& window) { return part<ThumbnailGrid>(window, "DrawGrid"); }
inline QAction* actionOf(QObject& window, const char* objectName) { return part<QAction>(window, objectName); }
