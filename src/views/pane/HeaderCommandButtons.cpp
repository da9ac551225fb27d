/*
 * Keeps four toolbar buttons in step with a pane and the clipboard. What they show comes from two
 * places: m_pane, a set of functions asked anew at each refresh, and the clipboard count and name
 * that readClipboardNames caches. setActions builds m_pane from a PaneActions, setPane takes one
 * ready made, and both end in refresh, which writes titles and enabled states. Clipboard signals
 * pass through followClipboard, which compares change counts before reading anything. A click runs
 * the matching function in m_pane directly.
 */
#include "views/pane/HeaderCommandButtons.h"

#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "views/pane/PaneActions.h"
#include "views/widgets/ToolbarButton.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<quint64> &changeCounter()
{
    static std::atomic<quint64> counter{0};
    return counter;
}

// Starts counting on first use; changes before that are of no interest to
// a header made afterwards, which starts from the count it finds.
void countClipboardChanges()
{
    static const bool installed = [] {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, qApp, [] { ++changeCounter(); });
        return true;
    }();
    Q_UNUSED(installed);
}

QString quoted(const QString &name)
{
    // Remote names reach here exact; raw bytes read as the lists show them.
    return QStringLiteral("\u201C") + NativePath::displayText(name) + QStringLiteral("\u201D");
}

// T is deduced from both arguments and must agree, which is why callers pass an empty
// std::optional<QString> rather than std::nullopt.
template <typename T>
T ask(const std::function<T()> &query, T otherwise)
{
    return query ? query() : otherwise;
}

void run(const std::function<void()> &action)
{
    if (action)
        action();
}

}

quint64 HeaderCommandButtons::pasteboardChangeCount()
{
    // The listener has to be in place before the count is read, or later changes would go
    // uncounted. The first header's constructor gets here through its initialiser, so counting has
    // begun by the time it exists.
    countClipboardChanges();
    return changeCounter().load();
}

QString HeaderCommandButtons::selectionTitle(const QString &base, int selectionCount,
                                             const std::optional<QString> &singleName)
{
    // The count wins over a name: 3 gives "Copy 3 Items" even if a name is passed. One item
    // without a known name falls through to the bare "Copy".
    if (selectionCount >= 2)
        return base + QLatin1Char(' ') + QString::number(selectionCount) + QStringLiteral(" Items");
    if (singleName)
        return base + QLatin1Char(' ') + quoted(*singleName);
    return base;
}

QString HeaderCommandButtons::pasteTitle(qsizetype count, const QString &single, const std::optional<QString> &folderName)
{
    // Without a folder name the clipboard is not mentioned at all. With folder Docs, a count of 0
    // gives "Paste into “Docs”", 1 gives "Paste “a.txt” into “Docs”" and 3 gives "Paste 3 Items
    // into “Docs”". Zero also stands for file URLs that are not read yet.
    if (!folderName)
        return QStringLiteral("Paste");
    if (count == 0)
        return QStringLiteral("Paste into ") + quoted(*folderName);
    if (count == 1)
        return QStringLiteral("Paste ") + quoted(single) + QStringLiteral(" into ") + quoted(*folderName);
    return QStringLiteral("Paste ") + QString::number(count) + QStringLiteral(" Items into ") + quoted(*folderName);
}

QString HeaderCommandButtons::newFolderTitle(const std::optional<QString> &folderName)
{
    return folderName ? QStringLiteral("New Folder in ") + quoted(*folderName) : QStringLiteral("New Folder");
}

HeaderCommandButtons::HeaderCommandButtons(QWidget *parent)
    : QWidget(parent)
    , m_pasteboardChangeCount(pasteboardChangeCount())
    , m_copy(new ToolbarIconButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), false, {}, this))
    , m_paste(new ToolbarIconButton(QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), false, {}, this))
    , m_newFolder(
          new ToolbarIconButton(QStringLiteral("New Folder"), QStringLiteral("folder.badge.plus"), false, {}, this))
    , m_delete(new ToolbarIconButton(QStringLiteral("Delete"), QStringLiteral("trash"), false, {}, this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (ToolbarIconButton *button : {m_copy, m_paste, m_newFolder, m_delete})
        layout->addWidget(button);

    // The pane is looked up at click time, because these connections are made once and outlast
    // each pane set later.
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        if (m_pane)
            run(m_pane->copySelection);
    });
    connect(m_paste, &QAbstractButton::clicked, this, [this] {
        if (m_pane)
            run(m_pane->paste);
    });
    connect(m_newFolder, &QAbstractButton::clicked, this, [this] {
        if (m_pane)
            run(m_pane->createFolder);
    });
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        if (m_pane)
            run(m_pane->deleteSelection);
    });

    // One clipboard change may be announced by more than one of these signals; followClipboard
    // drops the repeats by comparing counts.
    connect(&NotificationHub::instance(), &NotificationHub::clipboardDidChange, this,
            &HeaderCommandButtons::followClipboard);
    connect(&NotificationHub::instance(), &NotificationHub::applicationDidBecomeActive, this,
            &HeaderCommandButtons::followClipboard);
    // The names come once the clipboard's file URLs are read, on a worker.
    connect(&NotificationHub::instance(), &NotificationHub::clipboardFileURLsRead, this, [this] {
        readClipboardNames();
        refresh();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            followClipboard();
    });
    refresh();
}

void HeaderCommandButtons::setPane(std::optional<HeaderPaneActions> pane)
{
    // Cuts the link to the previous PaneActions first, so its signals no longer refresh a header
    // that now shows something else.
    watchModel(nullptr);
    m_pane = std::move(pane);
    refresh();
}

void HeaderCommandButtons::setActions(PaneActions *paneActions)
{
    if (!paneActions || !paneActions->pane()) {
        setPane(std::nullopt);
        return;
    }
    // The functions look the pane up each time, so a pane that goes away
    // meanwhile reads as no pane instead of a dangling one.
    const QPointer<PaneActions> guarded(paneActions);
    const auto pane = [guarded]() -> BrowserPaneState * { return guarded ? guarded->pane() : nullptr; };
    // Turns a getter of PaneActions into a query that fetches the action and its state at each
    // call. pane() is tested first and is null once the PaneActions is gone, so the getter is
    // never called on a null pointer.
    const auto enabled = [guarded, pane](QAction *(PaneActions::*action)() const) {
        return [guarded, pane, action] { return pane() && (guarded.data()->*action)()->isEnabled(); };
    };
    // Triggering the action itself keeps the button on the same path as other uses of that action;
    // a disabled QAction ignores the call.
    const auto trigger = [guarded](QAction *(PaneActions::*action)() const) {
        return [guarded, action] {
            if (guarded)
                (guarded.data()->*action)()->trigger();
        };
    };
    HeaderPaneActions actions;
    actions.hasSelection = enabled(&PaneActions::copyAction);
    actions.canPaste = enabled(&PaneActions::pasteAction);
    actions.canCreateFolder = enabled(&PaneActions::newFolderAction);
    actions.selectionCount = [pane] { return pane() ? pane()->selectionCount() : 0; };
    actions.singleSelectedName = [pane] { return pane() ? pane()->singleSelectedName() : std::optional<QString>(); };
    actions.currentFolderDisplayName = [pane] {
        return pane() ? pane()->currentFolderDisplayName() : std::optional<QString>();
    };
    actions.copySelection = trigger(&PaneActions::copyAction);
    actions.paste = trigger(&PaneActions::pasteAction);
    actions.createFolder = trigger(&PaneActions::newFolderAction);
    actions.deleteSelection = trigger(&PaneActions::deleteAction);
    // m_pane is replaced before the new signals are connected and the buttons refreshed, so
    // refresh never mixes the new source with the old functions.
    m_pane = std::move(actions);
    watchModel(paneActions);
    refresh();
}

void HeaderCommandButtons::watchModel(PaneActions *paneActions)
{
    // Connections are dropped one by one by handle, so only those made here end. Without this,
    // setting the same PaneActions again would refresh twice for each change.
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_actions = paneActions;
    if (!paneActions)
        return;
    // The actions follow the pane and the clipboard; the titles are read
    // again whenever they do.
    m_modelConnections.append(connect(paneActions, &PaneActions::changed, this, &HeaderCommandButtons::refresh));
    // Qt clears guarded pointers before it sends destroyed, so this refresh finds no pane: counts
    // read as zero, names as nothing, and the buttons are disabled.
    m_modelConnections.append(connect(paneActions, &PaneActions::destroyed, this, &HeaderCommandButtons::refresh));
}

void HeaderCommandButtons::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_hasReadNames)
        return;
    // Set before the timer fires, so hiding and showing the header again meanwhile queues no
    // second read. With this as context, the timer's call is dropped if the header is destroyed
    // first.
    m_hasReadNames = true;
    // The first read waits for the event loop so showing the header never
    // waits on a slow clipboard owner.
    QTimer::singleShot(0, this, [this] {
        readClipboardNames();
        refresh();
    });
}

void HeaderCommandButtons::followClipboard()
{
    const quint64 count = pasteboardChangeCount();
    // Becoming active is no sign of a change, so an equal count ends here without touching the
    // clipboard.
    if (count == m_pasteboardChangeCount)
        return;
    m_pasteboardChangeCount = count;
    readClipboardNames();
    refresh();
}

void HeaderCommandButtons::readClipboardNames()
{
    // Nothing while the clipboard's URLs are being read: the reading tells when it lands.
    const std::optional<QList<QUrl>> urls = ClipboardService::readFileURLsIfRead();
    // An unfinished read counts as zero items, so until the names arrive the title is the general
    // "Paste into" form. A count of 1 implies that urls holds a value, which makes the access to
    // its first entry valid.
    m_clipboardCount = urls ? urls->size() : 0;
    m_clipboardSingle = m_clipboardCount == 1 ? urls->first().fileName() : QString();
}

void HeaderCommandButtons::refresh()
{
    // Without a pane the titles go back to their plain form, so no name from the previous pane
    // lingers.
    if (!m_pane) {
        m_copy->setTitle(QStringLiteral("Copy"));
        m_paste->setTitle(QStringLiteral("Paste"));
        m_newFolder->setTitle(QStringLiteral("New Folder"));
        m_delete->setTitle(QStringLiteral("Delete"));
        for (ToolbarIconButton *button : {m_copy, m_paste, m_newFolder, m_delete})
            button->setEnabled(false);
        return;
    }
    const HeaderPaneActions &pane = *m_pane;
    const int count = ask(pane.selectionCount, 0);
    const std::optional<QString> single = ask(pane.singleSelectedName, std::optional<QString>());
    const std::optional<QString> folder = ask(pane.currentFolderDisplayName, std::optional<QString>());
    const bool hasSelection = ask(pane.hasSelection, false);

    m_copy->setTitle(selectionTitle(QStringLiteral("Copy"), count, single));
    m_delete->setTitle(selectionTitle(QStringLiteral("Delete"), count, single));
    m_paste->setTitle(pasteTitle(m_clipboardCount, m_clipboardSingle, folder));
    m_newFolder->setTitle(newFolderTitle(folder));
    // Copy and Delete share one answer, while Paste and New Folder each have their own. A missing
    // query leaves its button disabled.
    m_copy->setEnabled(hasSelection);
    m_delete->setEnabled(hasSelection);
    m_paste->setEnabled(ask(pane.canPaste, false));
    m_newFolder->setEnabled(ask(pane.canCreateFolder, false));
}
