#pragma once

#include <QList>
#include <QString>

// Shows files selected in the desktop's file manager; where no file manager
// answers, opens the folder that holds the first of them instead.
namespace FileManagerReveal {

// Paths are absolute local paths; a missing file is passed on as it is (the
// file manager decides what to show), nothing is created for it.
void showItems(const QList<QString> &paths);

}
