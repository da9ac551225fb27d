#include "views/pane/BreadcrumbBar.h"
#include "views/widgets/StandardKeys.h"

#include "models/FolderTreeItem.h"
#include "platform/AppError.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "services/pane/TypedPath.h"
#include "services/pane/TypedPathReadings.h"
#include "views/pane/AcceptedCompletion.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/FolderMatchList.h"
#include "views/pane/InactivePaneEffect.h"
#include "views/pane/PathCompletionField.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ChildWindowDropdown.h"
#include "views/widgets/FileTableBase.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/OverflowMenuButton.h"
#include "views/widgets/RovingFocus.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToolbarButton.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>

#include <climits>

namespace {

constexpr int matchesMaxWidth = 560;
constexpr int fieldHeight = 36;
constexpr int barMargin = 14;
constexpr int barSpacing = 8;
constexpr int compactBarMargin = 6;
constexpr int compactBarSpacing = 2;
constexpr int placeSymbolSize = 16;

// One reading offered to the pane's completer: the search ends at the first it completes.
QCoro::Task<bool> completeReading(QPointer<BreadcrumbBar> bar,
                                  std::function<QCoro::Task<std::optional<QString>>(QString, std::shared_ptr<RemoteCancellation>)> complete,
                                  std::shared_ptr<std::optional<QString>> completed, QString path,
                                  std::shared_ptr<RemoteCancellation> stop)
{
    if (!bar)
        co_return true;
    QCoro::Task<std::optional<QString>> completing = complete(std::move(path), std::move(stop));
    *completed = co_await std::move(completing);
    co_return !bar || completed->has_value();
}

// The capsule around the path field; red edge while the last submit failed.
class FieldFrame : public QWidget
{
public:
    using QWidget::QWidget;
    bool failed = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette &palette = AppPalette::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        const double radius = capsule.height() / 2;
        QPainterPath path;
        path.addRoundedRect(capsule, radius, radius);
        painter.fillPath(path, palette.controlBackground);
        painter.setPen(QPen(failed ? palette.error : palette.controlBorder, failed ? 1.5 : 1));
        painter.drawPath(path);
    }
};

}

BreadcrumbBar::BreadcrumbBar(QWidget *parent)
    : QWidget(parent)
    , m_inactiveEffect(new InactivePaneEffect(this))
{
    setAutoFillBackground(false);
    setGraphicsEffect(m_inactiveEffect);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(barMargin, 8, barMargin, 8);
    row->setSpacing(barSpacing);

    m_treeToggle = new ToolbarIconButton(QStringLiteral("Toggle Folder Tree"), QStringLiteral("sidebar.left"), false,
                                         [this] {
                                             if (m_actions.toggleFolderTree)
                                                 m_actions.toggleFolderTree();
                                         });
    m_treeToggle->setToolTip(QStringLiteral("Show or hide the folder tree (F6 goes between the tree and the list)"));
    m_local = new ToolbarIconButton(QStringLiteral("Local Files"), QStringLiteral("house"), true, [this] {
        // In local mode the house means Home.
        const auto &action = m_model.browseMode == BrowseMode::local ? m_actions.navigateHome : m_actions.switchToLocal;
        if (action)
            action();
    });
    m_local->setToolTip(QStringLiteral("Local files"));
    m_remote = new ToolbarIconButton(QStringLiteral("Remote Server"), QStringLiteral("cloud"), true, [this] {
        if (m_actions.switchToRemote)
            m_actions.switchToRemote();
    });
    m_remote->setToolTip(QStringLiteral("Remote server"));
    m_back = new ToolbarIconButton(QStringLiteral("Back"), QStringLiteral("chevron.left"), false, [this] {
        if (m_actions.goBack)
            m_actions.goBack();
    });
    m_forward = new ToolbarIconButton(QStringLiteral("Forward"), QStringLiteral("chevron.right"), false, [this] {
        if (m_actions.goForward)
            m_actions.goForward();
    });
    m_separator = new QLabel;

    m_location = new QWidget;
    m_location->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_location->setMinimumHeight(fieldHeight);
    // The location itself takes the keys (see layOutLocation): Return or
    // Space there opens the path field, as a click does.
    m_location->setAccessibleName(QStringLiteral("Location"));
    m_location->installEventFilter(this);
    m_breadcrumbs = new BreadcrumbRow(m_location);
    m_breadcrumbs->setOnNavigate([this](int index) {
        if (m_actions.navigateToComponent)
            m_actions.navigateToComponent(index);
    });
    // The named place: its symbol, then its name.
    m_place = new QWidget(m_location);
    m_place->installEventFilter(this);
    auto *placeRow = new QHBoxLayout(m_place);
    placeRow->setContentsMargins(0, 0, 0, 0);
    placeRow->setSpacing(5);
    m_placeSymbol = new QLabel(m_place);
    m_placeName = new QLabel(m_place);
    placeRow->addWidget(m_placeSymbol, 0, Qt::AlignVCenter);
    placeRow->addWidget(m_placeName, 0, Qt::AlignVCenter);
    placeRow->addStretch(1);

    m_fieldFrame = new FieldFrame(m_location);
    auto *fieldRow = new QHBoxLayout(m_fieldFrame);
    fieldRow->setContentsMargins(12, 0, 12, 0);
    fieldRow->setSpacing(6);
    m_magnifier = new QLabel;
    m_field = new PathCompletionField;
    m_field->setFrame(false);
    m_field->setAccessibleName(QStringLiteral("Folder path"));
    m_field->installEventFilter(this);
    m_completion = new AcceptedCompletion(m_field);
    m_spinner = new SpinnerView(14);
    m_spinner->setAccessibleName(QStringLiteral("Searching for folders"));
    m_failure = new QLabel;
    inkSymbols();
    fieldRow->addWidget(m_magnifier);
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_spinner);
    fieldRow->addWidget(m_failure);

    connect(m_field, &PathCompletionField::submitted, this, &BreadcrumbBar::submitPath);
    connect(m_field, &PathCompletionField::cancelled, this, &BreadcrumbBar::cancelEditing);
    connect(m_field, &PathCompletionField::editingEnded, this, [this] {
        // Focus went elsewhere: close on the next turn unless something reopened or closed it meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (m_showFullPath && !m_field->hasFocus())
                closePathField();
        });
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        // The field's text, not the signal's: a completion that answers at once
        // from its cache changes the text again before this edit's signal arrives.
        m_editedPath = m_field->text();
        // Any change of the text clears the failure and hides the matches.
        setFailed(false);
        setMatches({});
    });
    m_field->setOnMoveSelection([this](int delta) { return moveHighlight(delta); });

    m_matches = new FolderMatchList;
    m_matches->setOnOpen([this](const QString &path) { openTypedPath(path); });
    connect(m_matches, &FolderMatchList::highlightedIndexChanged, this, [this](int index) { m_highlightedMatch = index; });
    m_dropdown = new ChildWindowDropdown(m_fieldFrame, m_matches);

    m_refresh = new ToolbarIconButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), true, [this] {
        if (m_actions.refresh)
            m_actions.refresh();
    });
    m_refresh->setToolTip(QStringLiteral("Refresh this folder"));
    m_detailsToggle = new ToolbarIconButton(QStringLiteral("Toggle Details"), QStringLiteral("sidebar.right"), true,
                                            [this] {
                                                if (m_actions.toggleDetailsPanel)
                                                    m_actions.toggleDetailsPanel();
                                            });
    m_detailsToggle->setToolTip(QStringLiteral("Show or hide the details panel"));
    m_overflow = new OverflowMenuButton([this](QMenu *menu) { fillOverflowMenu(menu); });

    auto *modeSwitch = new QHBoxLayout;
    modeSwitch->setSpacing(0);
    modeSwitch->addWidget(m_local);
    modeSwitch->addWidget(m_remote);
    auto *history = new QHBoxLayout;
    history->setSpacing(0);
    history->addWidget(m_back);
    history->addWidget(m_forward);
    row->addWidget(m_treeToggle);
    row->addLayout(modeSwitch);
    row->addLayout(history);
    row->addWidget(m_separator);
    row->addWidget(m_location, 1);
    row->addWidget(m_refresh);
    row->addWidget(m_detailsToggle);
    row->addWidget(m_overflow);

    // Only the active pane answers Ctrl+[ and Ctrl+], so in two panes they act on one.
    m_backShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this, [this] {
        if (m_actions.goBack)
            m_actions.goBack();
    });
    m_forwardShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), this, [this] {
        if (m_actions.goForward)
            m_actions.goForward();
    });
    // The desktop's own keys for the same commands (Alt+Left, Alt+Right) beside them.
    m_backShortcut->setKeys(withStandardKeys(m_backShortcut->key(), QKeySequence::Back, Qt::ALT | Qt::Key_Left));
    m_forwardShortcut->setKeys(
        withStandardKeys(m_forwardShortcut->key(), QKeySequence::Forward, Qt::ALT | Qt::Key_Right));

    // Two Tab stops in all, so the other pane is a few presses away: the
    // buttons on both sides of the location, and the location before its breadcrumbs.
    m_buttonStops = new RovingFocus([this] {
        return QList<QWidget *>{m_treeToggle, m_local,   m_remote,        m_back,
                                m_forward,    m_refresh, m_detailsToggle, m_overflow};
    }, this);
    m_locationStops = new RovingFocus([this] {
        QList<QWidget *> stops;
        if (!m_model.showPath || m_showFullPath)
            return stops;
        stops.append(m_location);
        if (!m_breadcrumbs->isHidden())
            stops += m_breadcrumbs->orderedChildren();
        return stops;
    }, this);
    rebuild();
}

BreadcrumbBar::~BreadcrumbBar() = default;

void BreadcrumbBar::setModel(BreadcrumbBarModel model)
{
    m_model = std::move(model);
    rebuild();
}

void BreadcrumbBar::setActive(bool active)
{
    m_model.isActive = active;
    m_backShortcut->setEnabled(active);
    m_forwardShortcut->setEnabled(active);
    // An inactive pane's bar is faded and grey.
    m_inactiveEffect->setActive(active);
}

void BreadcrumbBar::setActions(BreadcrumbBarActions actions)
{
    m_actions = std::move(actions);
    rebuild();
}

QString BreadcrumbBar::currentPathText() const
{
    if (m_model.placeName)
        return *m_model.placeName;
    return QLatin1Char('/') + m_model.pathComponents.join(QLatin1Char('/'));
}

QList<QStringList> BreadcrumbBar::levelsOf(const QString &typed) const
{
    // A completion the user accepted, like the folder shown, only says how
    // its names were meant: they come first, and a twin of one typed alike
    // is read too, after it, for where the first leads nowhere.
    const std::optional<QString> completed = m_completion->pathFor(typed);
    return NativePath::readingsByLevel(typed, completed ? *completed : currentPathText(), NativePath::KnownPart::preferred);
}

QCoro::Task<bool> BreadcrumbBar::tryReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt,
                                             std::shared_ptr<RemoteCancellation> stop) const
{
    // Every pane, local or remote, reads a text in one order; the pane
    // only narrows it to what its folders hold.
    if (m_actions.tryReadings)
        return m_actions.tryReadings(std::move(levels), std::move(attempt), std::move(stop));
    return TypedPathReadings::tryReadings(std::move(levels), {}, {}, std::move(attempt));
}

QString BreadcrumbBar::typedPath() const
{
    QStringList names;
    for (const QStringList &level : levelsOf(m_editedPath.trimmed()))
        names.append(level.constFirst());
    return names.join(QLatin1Char('/'));
}

QString BreadcrumbBar::rootLabel() const
{
    if (m_model.browseMode == BrowseMode::remote)
        return m_model.remoteRootName.value_or(QStringLiteral("root"));
    return FolderTreeItem::rootDisplayName();
}

void BreadcrumbBar::rebuild()
{
    const bool local = m_model.browseMode == BrowseMode::local;
    m_treeToggle->setEnabled(bool(m_actions.toggleFolderTree));
    m_treeToggle->setActive(m_model.folderTreeVisible && m_actions.toggleFolderTree);
    m_local->setActive(local);
    m_remote->setActive(!local);
    m_back->setEnabled(m_actions.goBack && m_model.canGoBack);
    m_forward->setEnabled(m_actions.goForward && m_model.canGoForward);
    setActive(m_model.isActive);
    m_detailsToggle->setActive(m_model.detailsPanelVisible);

    m_breadcrumbs->setPath(rootLabel(), m_model.pathComponents);
    if (m_model.placeName) {
        m_placeName->setText(QStringLiteral("<span style=\"font-size:10.5pt\">%1</span>").arg(m_model.placeName->toHtmlEscaped()));
        m_place->setToolTip(*m_model.placeName);
        inkSymbols();
    }
    updateFieldCompletion();
    m_field->setAccessibleDescription(m_actions.searchFolders
                                          ? QStringLiteral("Type a path, or a folder name to search for, and press Return")
                                          : QStringLiteral("Type or paste a path and press Return to open it"));

    fitChrome();
    layOutLocation();
}

void BreadcrumbBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitChrome();
}

QList<QList<ToolbarIconButton *>> BreadcrumbBar::foldingOrder() const
{
    // What a narrow pane needs least goes first; Back, the way out of a wrong turn, goes last.
    return {{m_refresh}, {m_detailsToggle}, {m_treeToggle}, {m_local, m_remote}, {m_forward}, {m_back}};
}

bool BreadcrumbBar::offers(const ToolbarIconButton *button) const
{
    if (button == m_refresh)
        return m_model.showPath && bool(m_actions.refresh);
    if (button == m_detailsToggle)
        return bool(m_actions.toggleDetailsPanel);
    return true;
}

bool BreadcrumbBar::givesWay(const ToolbarIconButton *button, int folded) const
{
    const QList<QList<ToolbarIconButton *>> order = foldingOrder();
    for (int i = 0; i < folded && i < order.size(); ++i) {
        if (order[i].contains(button))
            return true;
    }
    return false;
}

QList<ToolbarIconButton *> BreadcrumbBar::foldedButtons() const
{
    QList<ToolbarIconButton *> folded;
    for (ToolbarIconButton *button : {m_treeToggle, m_local, m_remote, m_back, m_forward, m_refresh, m_detailsToggle}) {
        if (offers(button) && givesWay(button, m_foldedGroups))
            folded.append(button);
    }
    return folded;
}

int BreadcrumbBar::locationRoom(bool compact, int folded) const
{
    // The row's items beside the location, as its layout holds them: a pair of buttons is one item, gapless inside.
    const QList<QList<ToolbarIconButton *>> items{{m_treeToggle}, {m_local, m_remote}, {m_back, m_forward},
                                                  {m_refresh},    {m_detailsToggle}};
    int used = 0;
    int shownItems = 1; // the location
    bool anyFolded = false;
    for (const QList<ToolbarIconButton *> &item : items) {
        bool shown = false;
        for (const ToolbarIconButton *button : item) {
            if (!offers(button))
                continue;
            if (givesWay(button, folded)) {
                anyFolded = true;
                continue;
            }
            used += button->sizeHint().width();
            shown = true;
        }
        shownItems += shown ? 1 : 0;
    }
    if (anyFolded) {
        used += m_overflow->sizeHint().width();
        ++shownItems;
    }
    if (m_model.showPath && !compact) {
        used += m_separator->sizeHint().width();
        ++shownItems;
    }
    const int margin = compact ? compactBarMargin : barMargin;
    const int spacing = compact ? compactBarSpacing : barSpacing;
    return width() - 2 * margin - used - spacing * (shownItems - 1);
}

int BreadcrumbBar::readableLocationWidth(int nameWidth) const
{
    if (!m_model.showPath)
        return 0;
    if (m_model.placeName)
        return 2 + std::min(m_place->sizeHint().width(), nameWidth);
    return m_breadcrumbs->currentFolderWidth(nameWidth);
}

void BreadcrumbBar::fitChrome()
{
    // Worked out from the bar's width alone, so the choice never flips back and forth:
    // first the margins and gaps narrow for the current folder's whole name, then the
    // buttons give way for as much of it as a list shows of a name it calls readable.
    const bool compact = locationRoom(false, 0) < readableLocationWidth(INT_MAX);
    const int readable = readableLocationWidth(FileTableBase::nameColumnMinimum(1.0));
    const int groups = int(foldingOrder().size());
    int folded = 0;
    while (compact && folded < groups && locationRoom(true, folded) < readable)
        ++folded;
    m_foldedGroups = folded;

    auto *row = static_cast<QHBoxLayout *>(layout());
    const int margin = compact ? compactBarMargin : barMargin;
    row->setContentsMargins(margin, 8, margin, 8);
    row->setSpacing(compact ? compactBarSpacing : barSpacing);
    m_separator->setVisible(m_model.showPath && !compact);
    for (const QList<ToolbarIconButton *> &group : foldingOrder()) {
        for (ToolbarIconButton *button : group)
            button->setVisible(offers(button) && !givesWay(button, m_foldedGroups));
    }
    m_overflow->setVisible(!foldedButtons().isEmpty());
    if (m_buttonStops)
        m_buttonStops->refresh();
}

void BreadcrumbBar::fillOverflowMenu(QMenu *menu) const
{
    for (ToolbarIconButton *button : foldedButtons()) {
        QAction *action = menu->addAction(button->title());
        // The toggles and the mode switch show their state as the buttons' "on" look does.
        const bool toggle = button == m_treeToggle || button == m_detailsToggle || button == m_local || button == m_remote;
        action->setCheckable(toggle);
        action->setChecked(toggle && button->isActive());
        action->setEnabled(button->isEnabled());
        // The button's own click: one command, whichever way it is reached.
        connect(action, &QAction::triggered, button, &QAbstractButton::click);
    }
}

void BreadcrumbBar::updateFieldCompletion()
{
    // Recents comes first where the pane offers it; everything else goes to the pane's completer.
    const bool offersRecents = bool(m_actions.showRecents);
    const auto complete = m_actions.completePath;
    if (!offersRecents && !complete) {
        m_field->setCompletion({});
        return;
    }
    const QPointer<BreadcrumbBar> self(this);
    m_field->setCompletion([self, offersRecents, complete](QString text, std::shared_ptr<RemoteCancellation> stop)
                               -> QCoro::Task<std::optional<QString>> {
        if (offersRecents) {
            if (auto recents = TypedPath::recentsCompletion(text)) {
                if (self)
                    self->m_completion->answered(std::nullopt);
                co_return recents;
            }
        }
        if (!complete || !self)
            co_return std::nullopt;
        // The first reading of the text that names a folder with something to complete in it.
        const auto completed = std::make_shared<std::optional<QString>>();
        const TypedPathReadings::Attempt completing = [self, complete, completed, stop](QString path) {
            return completeReading(self, complete, completed, std::move(path), stop);
        };
        QCoro::Task<bool> reading = self->tryReadings(self->levelsOf(text), completing, stop);
        co_await std::move(reading);
        if (!self)
            co_return std::nullopt;
        if (!*completed) {
            self->m_completion->answered(std::nullopt);
            co_return std::nullopt;
        }
        // Once the user takes it, the path it was made from is read first,
        // not another reading of its text (twins spell alike).
        const QString shown = NativePath::displayText(**completed);
        self->m_completion->answered(std::make_pair(shown, **completed));
        co_return shown;
    });
}

void BreadcrumbBar::layOutLocation()
{
    const QRect area = m_location->rect();
    const bool editing = m_model.showPath && m_showFullPath;
    const bool place = m_model.showPath && !editing && m_model.placeName;
    const bool crumbs = m_model.showPath && !editing && !place;
    m_breadcrumbs->setVisible(crumbs);
    m_place->setVisible(place);
    m_fieldFrame->setVisible(editing);
    if (m_locationStops)
        m_locationStops->refresh();
    m_breadcrumbs->setGeometry(area);
    m_place->setGeometry(area.adjusted(2, 0, 0, 0));
    m_fieldFrame->setGeometry(area.translated(m_shakeOffset, 0));
    m_spinner->setVisible(m_isSearchingFolders);
    m_failure->setVisible(!m_isSearchingFolders && m_pathIsInvalid);
    if (m_failure->isVisible()) {
        // A server's own words may be long: the field keeps room to edit in,
        // and their end, which says why, stays.
        const QString text = failureText();
        const QString shown = m_failure->fontMetrics().elidedText(text, Qt::ElideLeft, std::max(area.width() / 2, 80));
        m_failure->setText(shown);
        m_failure->setToolTip(shown == text ? QString() : text);
    }
    static_cast<FieldFrame *>(m_fieldFrame)->failed = m_pathIsInvalid;
    m_fieldFrame->update();
    m_dropdown->setPresented(editing && !m_folderMatches.isEmpty(), matchesMaxWidth, QSize(0, 6));
}

void BreadcrumbBar::beginEditingPath()
{
    ++m_editings;
    m_editedPath = NativePath::displayText(currentPathText());
    m_completion->clear();
    m_showFullPath = true;
    {
        const QSignalBlocker quiet(m_field);
        m_field->setBoundText(m_editedPath);
    }
    setFailed(false);
    layOutLocation();
    m_field->setFocus(Qt::MouseFocusReason);
    m_field->selectAll();
}

void BreadcrumbBar::closePathField()
{
    m_showFullPath = false;
    m_pathIsInvalid = false;
    m_failureCause.clear();
    m_folderMatches.clear();
    layOutLocation();
}

void BreadcrumbBar::setFailed(bool failed)
{
    if (!failed)
        m_failureCause.clear();
    if (m_pathIsInvalid == failed)
        return;
    m_pathIsInvalid = failed;
    layOutLocation();
}

void BreadcrumbBar::reject(const QString &cause)
{
    m_failureCause = cause;
    m_pathIsInvalid = true;
    ++m_rejections;
    layOutLocation();
    if (HoverableStyle::reduceMotion())
        return;
    auto *shake = new QVariantAnimation(this);
    shake->setDuration(430);
    shake->setStartValue(0);
    shake->setKeyValueAt(0.05 / 0.43, -6);
    shake->setKeyValueAt(0.13 / 0.43, 6);
    shake->setKeyValueAt(0.21 / 0.43, -4);
    shake->setKeyValueAt(0.28 / 0.43, 3);
    shake->setEndValue(0);
    connect(shake, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shakeOffset = value.toInt();
        m_fieldFrame->move(m_location->rect().topLeft() + QPoint(m_shakeOffset, 0));
    });
    shake->start(QAbstractAnimation::DeleteWhenStopped);
}

void BreadcrumbBar::setMatches(const QStringList &matches)
{
    if (m_folderMatches == matches)
        return;
    m_folderMatches = matches;
    m_matches->setPaths(matches);
    m_matches->setHighlightedIndex(m_highlightedMatch);
    layOutLocation();
}

QString BreadcrumbBar::failureText() const
{
    if (!m_failureCause.isEmpty())
        return m_failureCause;
    return TypedPath::failureMessage(m_editedPath, bool(m_actions.searchFolders));
}

void BreadcrumbBar::submitPath()
{
    if (m_highlightedMatch >= 0 && m_highlightedMatch < m_folderMatches.size()) {
        openTypedPath(m_folderMatches[m_highlightedMatch]);
        return;
    }
    // Return on a completion shown opens what it shows.
    m_completion->acceptShown();
    QList<QStringList> levels = levelsOf(m_editedPath.trimmed());
    const QString text = typedPath();
    if (m_actions.showRecents && TypedPath::isRecents(text)) {
        closePathField();
        m_actions.showRecents();
        return;
    }
    if (!m_actions.searchFolders || TypedPath::looksLikePath(text)) {
        if (!text.isEmpty() && text != currentPathText())
            openLevels(std::move(levels));
        else
            closePathField();
        return;
    }
    searchFolders(text);
}

void BreadcrumbBar::openTypedPath(const QString &path)
{
    // A folder search's match is one path, read no other way.
    openLevels({QStringList{path}});
}

void BreadcrumbBar::openLevels(QList<QStringList> levels)
{
    if (!m_actions.navigateToPath) {
        closePathField();
        return;
    }
    startDetached(runOpen(std::move(levels)), QStringLiteral("Opening a typed path failed"), {QString(), window()});
}

QCoro::Task<> BreadcrumbBar::runOpen(QList<QStringList> levels)
{
    QPointer<BreadcrumbBar> self(this);
    const quint64 editing = m_editings;
    const auto navigate = m_actions.navigateToPath;
    // The pane checks the readings where it lives (off the window's thread)
    // and goes to the one that is there; the others are never opened.
    QCoro::Task<bool> opening = navigate(std::move(levels));
    bool opened = false;
    QString cause;
    try {
        opened = co_await std::move(opening);
    } catch (const AppError &error) {
        // Stopped by a later move of the user's, which stands.
        if (error.kind() == ErrorKind::cancelled)
            co_return;
        cause = error.userMessage();
    }
    // A failure is shown in the field (the pane logs it). The field opened
    // again since (the user went on while the open ran, on a slow server or
    // a busy machine) is the user's: neither closed under their typing nor
    // told of a path it no longer shows.
    if (!self || self->m_editings != editing)
        co_return;
    if (opened)
        closePathField();
    else
        reject(cause);
}

void BreadcrumbBar::searchFolders(const QString &query)
{
    if (!m_actions.searchFolders || m_isSearchingFolders)
        return;
    if (!TypedPath::failureMessage(query, true).startsWith(QLatin1String("No matching"))) {
        reject();
        return;
    }
    m_isSearchingFolders = true;
    layOutLocation();
    startDetached(runSearch(query), QStringLiteral("Folder search failed"), {QString(), window()});
}

QCoro::Task<> BreadcrumbBar::runSearch(QString query)
{
    QPointer<BreadcrumbBar> self(this);
    const auto search = m_actions.searchFolders;
    QStringList results;
    try {
        results = co_await search(query);
    } catch (...) {
        if (self) {
            m_isSearchingFolders = false;
            layOutLocation();
        }
        throw;
    }
    if (!self)
        co_return;
    m_isSearchingFolders = false;
    layOutLocation();
    // Answers for a closed field, or for text the user has typed on from, are dropped.
    if (!m_showFullPath || typedPath() != query)
        co_return;
    if (results.size() == 1) {
        openTypedPath(results.first());
    } else if (results.isEmpty()) {
        reject();
    } else {
        m_highlightedMatch = 0;
        setMatches(results);
    }
}

bool BreadcrumbBar::moveHighlight(int delta)
{
    if (m_folderMatches.isEmpty())
        return false;
    m_highlightedMatch = std::clamp(m_highlightedMatch + delta, 0, int(m_folderMatches.size()) - 1);
    m_matches->setHighlightedIndex(m_highlightedMatch);
    return true;
}

void BreadcrumbBar::cancelEditing()
{
    if (m_folderMatches.isEmpty()) {
        m_showFullPath = false;
        m_pathIsInvalid = false;
        m_failureCause.clear();
    }
    m_folderMatches.clear();
    layOutLocation();
}

bool BreadcrumbBar::handleCopyKey()
{
    if (m_field->hasSelectedText())
        m_field->copy();
    else
        QGuiApplication::clipboard()->setText(currentPathText());
    return true;
}

bool BreadcrumbBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_location && event->type() == QEvent::Resize)
        layOutLocation();
    if ((watched == m_location || watched == m_place) && event->type() == QEvent::MouseButtonPress
        && !m_showFullPath && m_model.showPath) {
        beginEditingPath();
        return true;
    }
    if (watched == m_location && event->type() == QEvent::KeyPress && !m_showFullPath && m_model.showPath) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            beginEditingPath();
            return true;
        }
    }
    if (watched == m_location && event->type() == QEvent::Paint && FocusRing::shows(m_location)) {
        QPainter painter(m_location);
        FocusRing::draw(painter, m_location->rect(), 8);
    }
    if (watched == m_location && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_location->update();
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy))
            return handleCopyKey();
    }
    return QWidget::eventFilter(watched, event);
}

void BreadcrumbBar::inkSymbols()
{
    const AppPalette &palette = AppPalette::current();
    const qreal ratio = devicePixelRatioF();
    m_separator->setPixmap(SymbolIcons::icon(QStringLiteral("chevron.right"), palette.secondaryText).pixmap(QSize(12, 12), ratio));
    m_magnifier->setPixmap(
        SymbolIcons::icon(QStringLiteral("magnifyingglass"), palette.secondaryText).pixmap(QSize(13, 13), ratio));
    if (m_model.placeName) {
        m_placeSymbol->setPixmap(SymbolIcons::icon(m_model.placeSymbol, palette.text)
                                     .pixmap(QSize(placeSymbolSize, placeSymbolSize), ratio));
    }
    QPalette failurePalette = m_failure->palette();
    failurePalette.setColor(QPalette::WindowText, palette.error);
    m_failure->setPalette(failurePalette);
}

void BreadcrumbBar::changeEvent(QEvent *event)
{
    // A theme switch changes the application's palette: what was drawn
    // into pixmaps in the last theme's inks is drawn again.
    if (event->type() == QEvent::PaletteChange)
        inkSymbols();
    QWidget::changeEvent(event);
}

void BreadcrumbBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPalette::current().window);
}
