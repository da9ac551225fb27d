#pragma once

#include <QString>

#include <functional>

// The context-menu action of a dual layout's pane that shows a folder in the
// other pane. The single pane and the remote browser get none.
struct OpenInOtherPaneAction
{
    QString title;
    QString symbol; // the symbol name of the menu image
    std::function<void(const QString &folderPath)> navigate;

    // What the left pane offers: the folder in the right pane.
    static OpenInOtherPaneAction forLeftPane(std::function<void(const QString &)> navigate)
    {
        return {QStringLiteral("Open Same Folder in Right Pane"), QStringLiteral("rectangle.righthalf.filled"),
                std::move(navigate)};
    }
    // What the right pane offers: the folder in the left pane.
    static OpenInOtherPaneAction forRightPane(std::function<void(const QString &)> navigate)
    {
        return {QStringLiteral("Open Same Folder in Left Pane"), QStringLiteral("rectangle.lefthalf.filled"),
                std::move(navigate)};
    }
};
