#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class BrowserPaneState;
class PaneActions;
class ToolbarIconButton;

// What the header buttons read from the window's active pane and what they
// ask of it. A missing function reads as false, zero or nothing, and a
// missing action does nothing.
struct HeaderPaneActions
{
    std::function<bool()> hasSelection;
    std::function<bool()> canPaste;
    std::function<bool()> canCreateFolder;
    std::function<int()> selectionCount;
    std::function<std::optional<QString>()> singleSelectedName;
    std::function<std::optional<QString>()> currentFolderDisplayName;

    std::function<void()> copySelection;
    std::function<void()> paste;
    std::function<void()> createFolder;
    std::function<void()> deleteSelection;
};

// Copy, Paste, New Folder and Delete above the panes, acting on the active
// pane. Their tooltips name what they would act on; the Paste button follows
// the clipboard: it is refreshed when this application changes the clipboard
// and when the application becomes active again (a copy in another
// application), never by polling.
class HeaderCommandButtons : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderCommandButtons(QWidget *parent = nullptr);

    // The actions of the window's active pane (nullptr: the window has
    // none). The buttons follow the pane's selection, folder and mode, are
    // enabled as its actions are, and trigger those actions.
    void setActions(PaneActions *actions);
    // The same through plain functions, for hosts without a pane state.
    void setPane(std::optional<HeaderPaneActions> pane);
    // Recomputes tooltips and enabled states from the pane now; hosts call it
    // when the pane's selection, folder or mode changes.
    void refresh();

    ToolbarIconButton *copyButton() const { return m_copy; }
    ToolbarIconButton *pasteButton() const { return m_paste; }
    ToolbarIconButton *newFolderButton() const { return m_newFolder; }
    ToolbarIconButton *deleteButton() const { return m_delete; }

    // The tooltip texts, from what the pane reports.
    static QString selectionTitle(const QString &base, int selectionCount, const std::optional<QString> &singleName);
    // count items on the clipboard, single the name of one alone.
    static QString pasteTitle(qsizetype count, const QString &single, const std::optional<QString> &folderName);
    static QString newFolderTitle(const std::optional<QString> &folderName);

    // Counts clipboard changes since the process started, as the system
    // reports them; equal counts mean nothing changed.
    static quint64 pasteboardChangeCount();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followClipboard();
    void watchModel(PaneActions *actions);
    void readClipboardNames();

    std::optional<HeaderPaneActions> m_pane;
    QPointer<PaneActions> m_actions;
    QList<QMetaObject::Connection> m_modelConnections;
    quint64 m_pasteboardChangeCount;
    // What Paste brings: how many items, and the name of one alone. A copy
    // of a great many names is never taken apart on this thread for them.
    qsizetype m_clipboardCount = 0;
    QString m_clipboardSingle;
    bool m_hasReadNames = false;
    ToolbarIconButton *m_copy;
    ToolbarIconButton *m_paste;
    ToolbarIconButton *m_newFolder;
    ToolbarIconButton *m_delete;
};
