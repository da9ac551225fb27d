#pragma once

// The look before a replace and the question it leads to: what a copy, an
// upload or a download would replace in its destination, the question
// naming it, and the look again after the answer that decides whether the
// answer still holds.

#include "models/RemoteFileItem.h"
#include "platform/AlertPresenter.h"
#include "services/local/LocalReplace.h"
#include "services/remote/ReplaceSteps.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class BrowserPaneState;

namespace PasteLook {

// What a copy would do now: its sources, where they go, and which of their
// names already exist there.
struct CopyOutlook
{
    QList<QUrl> urls;
    QString destination;
    QStringList conflicts;
    // What each conflicting item is, as the look found it (its kind and
    // version): an answer holds for that item only, not for whatever takes
    // its name meanwhile.
    QStringList versions;
    // Where a conflicting item is of the other kind (a file meeting a
    // folder), a line that says so, added to the question.
    QStringList kindNotes;
    // The remote items behind the conflicts, as the lookup found them: what
    // an upload replaces once the question is answered.
    QList<RemoteFileItem> met;
    // The tree of each conflicting folder (nothing for any other item), by
    // the conflict's index: what a replace would delete with it.
    QList<std::optional<ReplaceSteps::ItemShape>> trees;
    // Of a local look, when its reading began (LocalReplace::readingStart):
    // what its versions prove on a volume with coarse times.
    std::optional<qint64> readAt;
    // Whether what is copied onto each conflict is a folder, by the
    // conflict's index (nothing where the look didn't find it): an answer
    // given on a folder doesn't hold for a file put in its place.
    QList<std::optional<bool>> copiedFolders;
};

// What the user agreed to: these sources, replacing existing items or not.
struct CopyDecision
{
    QList<QUrl> urls;
    bool replace = false;
    QList<RemoteFileItem> met;
    // The trees of the folders met, as read right after the answer.
    QList<std::optional<ReplaceSteps::ItemShape>> trees;
    // The items the answer holds for, by name, and their versions, as the
    // trees are: what a replace of each may remove.
    QStringList names;
    QStringList versions;
    std::optional<qint64> readAt;

    static CopyDecision of(const CopyOutlook &outlook, bool replace)
    {
        return {outlook.urls, replace, outlook.met, outlook.trees, outlook.conflicts, outlook.versions, outlook.readAt};
    }

    // Each local item named in the question, as the answer holds for it;
    // nothing where nothing is replaced.
    LocalReplace::AnsweredItems answeredItems() const
    {
        LocalReplace::AnsweredItems answered;
        if (!replace)
            return answered;
        for (qsizetype index = 0; index < names.size(); ++index)
            answered.insert(names.at(index), LocalReplace::Answered{versions.value(index), trees.value(index), readAt});
        return answered;
    }
};

// Asks before replacing anything; nothing when the user cancels. What was
// confirmed is replacing the named items in that destination: the answer
// holds only while the sources and the destination are those asked about,
// no other of their names has come to exist there and each named item is
// still the one asked about (its kind and version); otherwise it asks again,
// saying which items changed. An item that keeps changing (a program writing
// a log inside a folder) is asked about again only once: when it changed
// again after an answer given on that, the answer stands on the items as the
// user saw them, and the replace keeps and tells of what changed since.
// Every look shows that it runs once it takes longer than a moment. The
// look and its question belong to the pane and the window that asked: once
// either is gone the look is told to stop, its toast goes, nothing is asked
// and nothing acts.
//
// Set once the pane that asked for a look is gone: the look stops at its
// next item, on whatever thread it reads.
using LookStop = std::shared_ptr<std::atomic_bool>;
using CopyLook = std::function<QCoro::Task<CopyOutlook>(LookStop stop)>;
// A paste and a drop ask in words of their own; destination is the
// outlook's, the folder the question is about.
using ReplacePrompt = std::function<AlertRequest(const QStringList &names, const QString &destination)>;
QCoro::Task<std::optional<CopyDecision>> confirmReplacing(QPointer<BrowserPaneState> state, CopyLook look,
                                                          ReplacePrompt prompt, QPointer<QObject> window);

// The versions and trees of the named items of a local folder; a name
// that isn't there (a dangling link is) is left out.
struct LocalLook
{
    QStringList names;
    QStringList versions;
    QList<std::optional<ReplaceSteps::ItemShape>> trees;
    qint64 readAt = 0;
};

LocalLook lookAtLocal(const QString &folder, const QStringList &names, const LookStop &stop = {});

// The look of a copy of urls into a local folder: which of their names
// exist there, and what each is. The names are looked up on a worker: the
// destination may be a slow mount.
CopyLook localCopyLook(QList<QUrl> urls, QString destination);
// What that look finds of conflicts, the names of urls the folder held when
// they were looked up: each one's version and tree by its index (nothing
// where it is gone since), and whether what is copied onto it is a folder.
// It reads the disk and holds a great many names: run it on a worker.
CopyOutlook localCopyOutlook(QList<QUrl> urls, QString destination, QStringList conflicts, LookStop stop = {});
// The look of items arriving under names in a local folder: which of the
// names exist there, as anything (a dangling link too), and what each is.
CopyLook localNamesLook(QStringList names, QString destination);

}
