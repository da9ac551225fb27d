#pragma once

#include <QKeySequence>
#include <QList>

// A command's own key followed by the desktop's standard keys for the same
// command, and `fallback`, the usual Linux key for it, wherever the platform
// theme's bindings lack it (the offscreen and minimal platforms know few).
inline QList<QKeySequence> withStandardKeys(const QKeySequence &own, QKeySequence::StandardKey standard,
                                            const QKeySequence &fallback)
{
    QList<QKeySequence> keys{own};
    for (const QKeySequence &key : QKeySequence::keyBindings(standard)) {
        if (!keys.contains(key))
            keys.append(key);
    }
    if (!keys.contains(fallback))
        keys.append(fallback);
    return keys;
}
