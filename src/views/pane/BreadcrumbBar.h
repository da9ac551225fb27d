#pragma once

#include "models/BrowseMode.h"
#include "services/pane/TypedPathReadings.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AcceptedCompletion;
class BreadcrumbRow;
class ChildWindowDropdown;
class FolderMatchList;
class InactivePaneEffect;
class OverflowMenuButton;
class PathCompletionField;
class QMenu;
class QLabel;
class QShortcut;
class RemoteCancellation;
class RovingFocus;
class SpinnerView;
class ToolbarIconButton;

// What the pane shows in its path bar; rebuilt by the pane at each update.
struct BreadcrumbBarModel
{
    QStringList pathComponents; // below the root, empty at the root
    BrowseMode browseMode = BrowseMode::local;
    bool showPath = true;
    std::optional<QString> remoteRootName; // the connection's name, in remote mode
    std::optional<QString> placeName;      // "Recents" instead of a folder
    QString placeSymbol = QStringLiteral("clock");
    bool folderTreeVisible = false;
    bool detailsPanelVisible = false;
    bool isActive = true;
    // Whether the history holds a step each way: the buttons grey without one.
    // Their keys ask the pane when they come, which may be before the next update.
    bool canGoBack = true;
    bool canGoForward = true;
};

// What the bar asks of the pane. An empty function disables or hides the
// control that would call it.
struct BreadcrumbBarActions
{
    std::function<void()> navigateHome;
    std::function<void()> switchToLocal;
    std::function<void()> switchToRemote;
    std::function<void(int)> navigateToComponent; // -1 the root
    // A typed path, as the names each of its levels may stand for
    // (NativePath::readingsByLevel; a folder search's match is one path, read
    // no other way): the pane goes to the first reading that is there,
    // found and tried as it lists the folders on the way. True when the pane
    // went there, false when none is there; throws what else kept it from
    // every reading (a lost connection, a folder it may not read), which
    // the field says in place of "Folder not found".
    std::function<QCoro::Task<bool>(QList<QStringList>)> navigateToPath;
    // For the field's completion: hands the attempt each whole reading of
    // the levels, in the bar's order, as soon as the pane's folders on the
    // way say it may be there, until the attempt says it is the one;
    // without it every combination is handed over in order. What it lists
    // for a request stops once the request's stop is cancelled.
    std::function<QCoro::Task<bool>(QList<QStringList>, TypedPathReadings::Attempt, std::shared_ptr<RemoteCancellation>)>
        tryReadings;
    std::function<QCoro::Task<std::optional<QString>>(QString, std::shared_ptr<RemoteCancellation>)> completePath;
    // Absolute folder paths whose names match.
    std::function<QCoro::Task<QStringList>(QString)> searchFolders;
    std::function<void()> showRecents;
    std::function<void()> goBack;
    std::function<void()> goForward;
    std::function<void()> toggleFolderTree;
    std::function<void()> toggleDetailsPanel;
    std::function<void()> refresh;
};

// The bar across the top of a pane: folder-tree toggle, local/remote switch,
// back and forward, the location (breadcrumbs, a named place, or the
// editable path field with completion and folder search), refresh and the
// details toggle. It owns no model: every action goes to the pane. A failed
// typed path never raises an alert: the field turns red, says why and shakes.
// Where the bar is too narrow for its buttons beside a readable part of the
// current folder's name, the buttons least needed there give way into a
// "More" menu at its end: Refresh, then the details and tree toggles, the
// local/remote switch, Forward and last Back. They come back as it widens;
// their keys work whatever has given way.
class BreadcrumbBar : public QWidget
{
    Q_OBJECT
public:
    explicit BreadcrumbBar(QWidget *parent = nullptr);
    ~BreadcrumbBar() override;

    void setModel(BreadcrumbBarModel model);
    const BreadcrumbBarModel &model() const { return m_model; }
    void setActions(BreadcrumbBarActions actions);
    // Whether the bar's pane is the active one, at once: only the active pane
    // answers Back and Forward, and the pane the keys just went into answers
    // the next key, before the pane's next update.
    void setActive(bool active);

    // The place name, or "/" and the components: what the field opens with and Ctrl+C copies.
    QString currentPathText() const;
    QString rootLabel() const;

    void beginEditingPath();
    void closePathField();
    bool isEditing() const { return m_showFullPath; }
    bool pathIsInvalid() const { return m_pathIsInvalid; }
    int rejections() const { return m_rejections; }
    bool isSearchingFolders() const { return m_isSearchingFolders; }
    const QStringList &folderMatches() const { return m_folderMatches; }
    int highlightedMatch() const { return m_highlightedMatch; }
    QString failureText() const;

    // Return, Escape and the arrows of the field, and a click on a match.
    void submitPath();
    void cancelEditing();
    bool moveHighlight(int delta);
    void openTypedPath(const QString &path);

    // For tests and the pane.
    PathCompletionField *pathField() const { return m_field; }
    BreadcrumbRow *breadcrumbs() const { return m_breadcrumbs; }
    FolderMatchList *matchList() const { return m_matches; }
    ChildWindowDropdown *matchDropdown() const { return m_dropdown; }
    QWidget *locationArea() const { return m_location; }
    // The chevron between the buttons and the location.
    QLabel *separator() const { return m_separator; }
    ToolbarIconButton *backButton() const { return m_back; }
    ToolbarIconButton *forwardButton() const { return m_forward; }
    ToolbarIconButton *homeButton() const { return m_local; }
    ToolbarIconButton *remoteButton() const { return m_remote; }
    ToolbarIconButton *refreshButton() const { return m_refresh; }
    ToolbarIconButton *folderTreeButton() const { return m_treeToggle; }
    ToolbarIconButton *detailsButton() const { return m_detailsToggle; }
    // Shown only while some buttons have given way; its menu holds them.
    OverflowMenuButton *overflowButton() const { return m_overflow; }
    // The buttons that have given way now, in the bar's order.
    QList<ToolbarIconButton *> foldedButtons() const;
    // The named place shown instead of the breadcrumbs: its symbol and its name.
    QWidget *placeLabel() const { return m_place; }
    QLabel *placeSymbol() const { return m_placeSymbol; }
    QLabel *placeName() const { return m_placeName; }
    InactivePaneEffect *inactiveEffect() const { return m_inactiveEffect; }
    // The bar's two stops of the window's Tab chain: its buttons, and its
    // location with the breadcrumbs in it; the arrows move inside each.
    RovingFocus *buttonStops() const { return m_buttonStops; }
    RovingFocus *locationStops() const { return m_locationStops; }
    // How far the field is pushed sideways by the shake now.
    int shakeOffset() const { return m_shakeOffset; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    // The symbols shown as pictures (the separator, the magnifier, the
    // place's symbol) and the failure's colour, in the current theme's inks.
    void inkSymbols();
    // Narrows the margins and gaps round the location where they would leave
    // no room for the current folder's whole name, and folds buttons into the
    // overflow menu where even that leaves no readable part of it.
    void fitChrome();
    // The buttons in the order they give way, those that go together in one group.
    QList<QList<ToolbarIconButton *>> foldingOrder() const;
    // Whether the pane offers the button at all, whatever the bar's width.
    bool offers(const ToolbarIconButton *button) const;
    // Whether the button is in the first `folded` groups to give way.
    bool givesWay(const ToolbarIconButton *button, int folded) const;
    // What the location gets with the narrow margins or the usual ones and the first `folded` groups given way.
    int locationRoom(bool compact, int folded) const;
    // The least the location wants: the current folder's name, or a readable part of it.
    int readableLocationWidth(int nameWidth) const;
    void fillOverflowMenu(QMenu *menu) const;
    void layOutLocation();
    void setFailed(bool failed);
    // The field turns red and shakes, saying cause, or by default that the
    // folder isn't there (or no folder matches).
    void reject(const QString &cause = {});
    void setMatches(const QStringList &matches);
    void searchFolders(const QString &query);
    void updateFieldCompletion();
    void openLevels(QList<QStringList> levels);
    QCoro::Task<> runOpen(QList<QStringList> levels);
    QCoro::Task<> runSearch(QString query);
    bool handleCopyKey();
    // The field shows names as people read them (a stray byte as "\xFE"); the
    // paths typed text may stand for, level by level, in the order preferred,
    // have the bytes back or keep the characters of a name that holds "\xFE"
    // itself (see NativePath::readingsByLevel).
    QList<QStringList> levelsOf(const QString &typed) const;
    // Each whole path of them, in that order, to attempt as the pane finds them.
    QCoro::Task<bool> tryReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt,
                                  std::shared_ptr<RemoteCancellation> stop) const;
    // The first of them for the field's trimmed text: each name as typed.
    QString typedPath() const;

    BreadcrumbBarModel m_model;
    BreadcrumbBarActions m_actions;

    bool m_showFullPath = false;
    // How many times the field was opened: what an open typed in it tells
    // at its end belongs to that opening alone.
    quint64 m_editings = 0;
    QString m_editedPath;
    bool m_pathIsInvalid = false;
    // Why the last typed path wasn't opened, where it isn't that nothing is there.
    QString m_failureCause;
    int m_rejections = 0;
    QStringList m_folderMatches;
    int m_highlightedMatch = 0;
    bool m_isSearchingFolders = false;
    int m_shakeOffset = 0;
    int m_foldedGroups = 0;

    ToolbarIconButton *m_treeToggle;
    ToolbarIconButton *m_local;
    ToolbarIconButton *m_remote;
    ToolbarIconButton *m_back;
    ToolbarIconButton *m_forward;
    QLabel *m_separator;
    QWidget *m_location;
    BreadcrumbRow *m_breadcrumbs;
    QWidget *m_place;
    QLabel *m_placeSymbol;
    QLabel *m_placeName;
    QWidget *m_fieldFrame;
    PathCompletionField *m_field;
    AcceptedCompletion *m_completion;
    SpinnerView *m_spinner;
    QLabel *m_failure;
    QLabel *m_magnifier;
    ToolbarIconButton *m_refresh;
    ToolbarIconButton *m_detailsToggle;
    OverflowMenuButton *m_overflow;
    InactivePaneEffect *m_inactiveEffect;
    FolderMatchList *m_matches;
    ChildWindowDropdown *m_dropdown;
    QShortcut *m_backShortcut;
    QShortcut *m_forwardShortcut;
    RovingFocus *m_buttonStops = nullptr;
    RovingFocus *m_locationStops = nullptr;
};
