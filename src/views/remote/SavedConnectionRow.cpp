/*
 * Shows one saved connection as a rounded card with icon, name, detail, error, connection time and
 * buttons, and turns mouse, keyboard and menu input into calls on the given actions. The
 * constructor picks the parts from the connection's type and state; the timer, the status dot and
 * the context menu read the same inputs later. Spinner, error line, timer, dot and Disconnect
 * exist for SFTP alone. Hovering is one flag that decides both which parts are visible and how the
 * card is painted. Dragging is only reported through signals, with the reordering left to whoever
 * listens.
 */
#include "views/widgets/FocusRing.h"
#include "views/remote/SavedConnectionRow.h"

#include "models/AppTheme.h"
#include "views/remote/ConnectionTypeIcon.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/KeyboardMenu.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SymbolIcons.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The button shows only an icon, so the title serves as tooltip and as the name a screen reader
// speaks.
QToolButton *actionButton(const QString &title, const QString &symbol, const QColor &ink,
                          const std::function<void()> &action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setIcon(SymbolIcons::icon(symbol, ink));
    button->setIconSize(QSize(13, 13));
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    // The action is copied into the slot, and an empty one makes the click do nothing; calling an
    // empty std::function would throw.
    QObject::connect(button, &QToolButton::clicked, button, [action] {
        if (action)
            action();
    });
    return button;
}

// One line of text cut to the width it is given, so a long detail or error
// never widens the row.
class OneLineLabel : public QLabel
{
public:
    OneLineLabel(Qt::TextElideMode mode, QWidget *parent)
        : QLabel(parent)
        , m_mode(mode)
    {
        // Ignored makes the layout disregard the width the text would like, so the label takes
        // whatever is left over.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // QLabel's own minimum would be as wide as the text; zero lets the label shrink, while the
    // height still follows the font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Replaces QLabel's painting and cuts the text anew for the current width, so text() keeps the
    // full string and a wider row shows more of it. Only plain text is drawn, in the palette's
    // WindowText colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), m_mode, contentsRect().width()));
    }

private:
    Qt::TextElideMode m_mode;
};

// For parts that come and go with hovering: without the reserved space the layout would shift each
// time the pointer enters or leaves.
void keepSpaceWhenHidden(QWidget *widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The size is an absolute point size, not a factor. Bold is set either way, so a bold base turns
// regular unless asked otherwise.
QFont scaledFont(const QFont &base, double points, bool bold = false)
{
    QFont font = base;
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}

// Builds the row from left to right: handle, icon, texts and timer inside m_main, then the buttons
// beside it. m_main is kept as its own widget because its geometry later tells a click on the row
// from one elsewhere.
SavedConnectionRow::SavedConnectionRow(const SavedRemoteConnection &connection, Inputs inputs, Actions actions,
                                       QWidget *parent)
    : QFrame(parent)
    , m_connection(connection)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
{
    // Without a focus policy the row would get no key presses, and keyPressEvent could neither
    // connect nor move it.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(connection.name());
    const AppPalette &palette = AppPalette::current();
    const bool sftp = isSFTP();
    const ConnectionState::Kind kind = m_inputs.state.kind();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    m_main = new QWidget(this);
    // Presses on the icon and texts go through to the row itself, which handles clicks and drags
    // in one place. The buttons are outside m_main and keep their own clicks.
    m_main->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *main = new QHBoxLayout(m_main);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(12);
    m_handle = new QLabel(m_main);
    static_cast<QLabel *>(m_handle)->setPixmap(
        SymbolIcons::icon(QStringLiteral("line.3.horizontal"), palette.tertiaryText).pixmap(10, 10));
    m_handle->setFixedWidth(10);
    keepSpaceWhenHidden(m_handle);
    main->addWidget(m_handle);

    m_icon = new ConnectionTypeIcon(connection.kind(), 24, m_main);
    m_icon->setFont(scaledFont(font(), 17));
    auto *iconBox = new QWidget(m_main);
    // A fixed box keeps the names of all rows in line, whatever width the icon takes.
    iconBox->setFixedWidth(32);
    auto *iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    main->addWidget(iconBox);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    m_name = new QLabel(connection.name(), m_main);
    m_name->setFont(scaledFont(font(), font().pointSizeF(), true));
    title->addWidget(m_name);
    m_spinner = new SpinnerView(12, m_main);
    m_spinner->setVisible(sftp && kind == ConnectionState::Kind::connecting);
    title->addWidget(m_spinner);
    title->addStretch(1);
    texts->addLayout(title);
    m_detail = new OneLineLabel(Qt::ElideMiddle, m_main);
    m_detail->setFont(scaledFont(font(), font().pointSizeF() - 1));
    QPalette detailInk = m_detail->palette();
    detailInk.setColor(QPalette::WindowText, palette.secondaryText);
    m_detail->setPalette(detailInk);
    m_detail->setText(connection.shownSubtitle());
    texts->addWidget(m_detail);
    m_error = new OneLineLabel(Qt::ElideRight, m_main);
    m_error->setFont(scaledFont(font(), font().pointSizeF() - 2));
    QPalette errorInk = m_error->palette();
    errorInk.setColor(QPalette::WindowText, palette.error);
    m_error->setPalette(errorInk);
    m_error->setVisible(sftp && kind == ConnectionState::Kind::error);
    m_error->setText(m_inputs.state.errorMessage());
    texts->addWidget(m_error);
    main->addLayout(texts, 1);

    m_timer = new QLabel(m_main);
    // Digits of equal width keep the timer from wobbling as the seconds change.
    QFont digits = scaledFont(font(), font().pointSizeF() - 2);
    digits.setFamily(QStringLiteral("monospace"));
    digits.setStyleHint(QFont::Monospace);
    m_timer->setFont(digits);
    QPalette timerInk = m_timer->palette();
    timerInk.setColor(QPalette::WindowText, palette.success);
    m_timer->setPalette(timerInk);
    main->addSpacing(12);
    main->addWidget(m_timer);
    row->addWidget(m_main, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // Only made for a row that is built while connected. It stays visible without hovering, unlike
    // Edit and Delete.
    if (sftp && kind == ConnectionState::Kind::connected) {
        m_disconnect = actionButton(QStringLiteral("Disconnect"), QStringLiteral("network.slash"), palette.iconTint,
                                    m_actions.onDisconnect, this);
        buttons->addWidget(m_disconnect);
    }
    m_edit = actionButton(QStringLiteral("Edit"), QStringLiteral("pencil"), palette.iconTint, m_actions.onEdit, this);
    m_delete = actionButton(QStringLiteral("Delete"), QStringLiteral("trash"), palette.error, m_actions.onDelete, this);
    keepSpaceWhenHidden(m_edit);
    keepSpaceWhenHidden(m_delete);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    row->addLayout(buttons);

    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &SavedConnectionRow::updateTimer);
    // Needs m_timer and m_tick to exist, since it shows or hides the one and starts or stops the
    // other.
    updateTimer();
    updateHoverParts();
}

SavedConnectionRow::~SavedConnectionRow() = default;

// Gives 3725 seconds as "1:02:05" and 65 as "1:05". Minutes are padded only behind hours, and
// hours do not roll over into days: 90000 becomes "25:00:00".
QString SavedConnectionRow::elapsedText(qint64 seconds)
{
    // The difference is negative if the clock was set back after connecting; that shows as "0:00".
    seconds = std::max<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    // Evaluated left to right: 3725 / 60 is 62, and 62 % 60 leaves 2.
    const qint64 minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')) + rest;
    return QString::number(minutes) + QLatin1Char(':') + rest;
}

// Serves both as the first setup and as the slot for each tick. Without a connected SFTP state and
// a start time it hides the label and stops ticking.
void SavedConnectionRow::updateTimer()
{
    const bool shown = isSFTP() && m_inputs.state.kind() == ConnectionState::Kind::connected
        && m_inputs.connectedAt.has_value();
    m_timer->setVisible(shown);
    if (!shown) {
        m_tick->stop();
        return;
    }
    // Worked out from the start time on each tick instead of counting up, so late or skipped ticks
    // do not add up to an error.
    m_timer->setText(elapsedText(m_inputs.connectedAt->secsTo(QDateTime::currentDateTime())));
    // Starting a running QTimer would begin its interval again, so it is started only when idle.
    if (!m_tick->isActive())
        m_tick->start();
}

// No value means that no dot is drawn at all, which is the case for everything but SFTP; a
// disconnected SFTP connection still gets a grey one.
std::optional<QColor> SavedConnectionRow::dotColor() const
{
    if (!isSFTP())
        return std::nullopt;
    const AppPalette &palette = AppPalette::current();
    switch (m_inputs.state.kind()) {
    case ConnectionState::Kind::connecting:
        return palette.caution;
    case ConnectionState::Kind::connected:
        return palette.success;
    case ConnectionState::Kind::error:
        return palette.error;
    case ConnectionState::Kind::disconnected:
        break;
    }
    return QColor(Qt::gray);
}

void SavedConnectionRow::setHovered(bool hovered)
{
    // Skips the layout work and the repaint when nothing has changed.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    updateHoverParts();
    update();
}

void SavedConnectionRow::updateHoverParts()
{
    m_edit->setVisible(m_hovered);
    m_delete->setVisible(m_hovered);
    // The handle appears only if the row can move in at least one direction, so a lone row shows
    // none.
    m_handle->setVisible(m_hovered && (m_inputs.canMoveUp || m_inputs.canMoveDown));
}

void SavedConnectionRow::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the one-pixel border on whole pixels, keeping it sharp and
    // inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette.controlBackground;
    std::optional<QColor> border;
    if (m_hovered) {
        fill = palette.appAccent;
        fill.setAlphaF(0.18);
        QColor edge = palette.appAccent;
        edge.setAlphaF(0.4);
        border = edge;
    } else if (AppPalette::currentTheme() == AppTheme::light) {
        // Without hovering, only the light theme draws an outline; in other themes the fill alone
        // marks the card.
        border = palette.separator;
    }
    // The hover fill is just 18 percent opaque, so the normal background goes under it; otherwise
    // the tint would mix with whatever lies behind the row.
    if (m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.controlBackground);
        painter.drawRoundedRect(shape, 8, 8);
    }
    painter.setPen(border ? QPen(*border, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 8, 8);
    if (const std::optional<QColor> dot = dotColor()) {
        // The icon sits several widgets deep, so its corner is mapped into the row's coordinates
        // before painting.
        const QRect icon(m_icon->mapTo(this, QPoint(0, 0)), m_icon->size());
        // QRect::right() is the last pixel inside. A 24-pixel icon at (20, 10) has right 43 and
        // bottom 33, so the circle starts at (37, 27) and reaches 3 pixels past the icon's corner.
        const QRectF circle(icon.right() - 8 + 2, icon.bottom() - 8 + 2, 10, 10);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(*dot);
        // Pulled in by half the 1.5 pen width, so the white rim stays within the 10 pixels.
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    if (FocusRing::shows(this))
        FocusRing::draw(painter, rect(), 8);
}

void SavedConnectionRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QFrame::enterEvent(event);
}

void SavedConnectionRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QFrame::leaveEvent(event);
}

// Only a left press is remembered as a possible click or drag, and any press ends a drag still
// marked as running.
void SavedConnectionRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    m_dragging = false;
    QFrame::mousePressEvent(event);
}

void SavedConnectionRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    // Small movements still count as a click. Once the drag has begun the distance no longer
    // matters, so returning to the starting point does not cancel it.
    if (!m_dragging && (event->position().toPoint() - *m_pressAt).manhattanLength() < dragDistance)
        return;
    m_dragging = true;
    // Given in the parent's coordinates, which stay comparable even if the row itself is moved
    // during the drag.
    Q_EMIT dragMoved(mapToParent(event->position().toPoint()).y());
}

// Clears the press and drag state before it signals or calls anything, and a finished drag returns
// early, so it never connects as well. The click area is m_main grown by the row's margins of 12
// and 8, so a release on the card's padding counts too.
void SavedConnectionRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasDrag = std::exchange(m_dragging, false);
    const bool pressed = m_pressAt.has_value();
    m_pressAt.reset();
    if (wasDrag) {
        Q_EMIT dragEnded();
        return;
    }
    // A click on the main area (everything left of the buttons) connects.
    if (pressed && event->button() == Qt::LeftButton && m_main->geometry().adjusted(-12, -8, 12, 8).contains(
            event->position().toPoint()) && m_actions.onConnect)
        m_actions.onConnect();
}

// Offers what suits the state: Browse Files for other types, Browse Files and Disconnect for
// connected SFTP, Connect for SFTP otherwise; Edit and Delete close the menu in each case. Browse
// Files and Connect run the same onConnect.
QMenu *SavedConnectionRow::buildMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    const auto add = [menu](const QString &title, const QString &symbol, const std::function<void()> &action) {
        menu->addAction(SymbolIcons::icon(symbol), title, menu, [action] {
            if (action)
                action();
        });
    };
    const bool connectedSFTP = isSFTP() && m_inputs.state.isConnected();
    if (!isSFTP() || connectedSFTP)
        add(QStringLiteral("Browse Files"), QStringLiteral("folder"), m_actions.onConnect);
    if (connectedSFTP)
        add(QStringLiteral("Disconnect"), QStringLiteral("network.slash"), m_actions.onDisconnect);
    if (isSFTP() && !connectedSFTP)
        add(QStringLiteral("Connect"), QStringLiteral("network"), m_actions.onConnect);
    menu->addSeparator();
    add(QStringLiteral("Edit"), QStringLiteral("pencil"), m_actions.onEdit);
    menu->addSeparator();
    add(QStringLiteral("Delete"), QStringLiteral("trash"), m_actions.onDelete);
    return menu;
}

void SavedConnectionRow::contextMenuEvent(QContextMenuEvent *event)
{
    // A request from the keyboard has no useful pointer position, so the menu is placed by the row
    // instead.
    if (event->reason() == QContextMenuEvent::Keyboard)
        popUpMenuFromKeys();
    else
        popUpMenu(event->globalPos(), false);
}

void SavedConnectionRow::popUpMenu(const QPoint &globalPos, bool fromKeys)
{
    QMenu *menu = buildMenu(this);
    // Each request builds a new menu as a child of the row; without this they would pile up until
    // the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KeyboardMenu::popUpAt(menu, globalPos, fromKeys);
}

// The offset is 48 pixels, or half the width in a narrow row: 300 wide gives 48, 60 wide gives 30.
void SavedConnectionRow::popUpMenuFromKeys()
{
    // Beside the row's name, as a list's row menu opens.
    popUpMenu(mapToGlobal(QPoint(std::min(width() / 2, 48), height() / 2)), true);
}

void SavedConnectionRow::keyPressEvent(QKeyEvent *event)
{
    // Moving a row without a drag: Alt+Up and Alt+Down.
    if (event->modifiers() == Qt::AltModifier && m_actions.onMove) {
        // A row that cannot move that way leaves the key unhandled here, so it goes on to the
        // checks below. Alt must be the sole modifier.
        if (event->key() == Qt::Key_Up && m_inputs.canMoveUp) {
            m_actions.onMove(MoveDirection::up);
            return;
        }
        if (event->key() == Qt::Key_Down && m_inputs.canMoveDown) {
            m_actions.onMove(MoveDirection::down);
            return;
        }
    }
    // While another popup is open, the menu key does not open a second one on top.
    if (NativeContextMenu::isMenuKey(event) && !QApplication::activePopupWidget()) {
        popUpMenuFromKeys();
        return;
    }
    // Return is the main key and Enter the one on the keypad; both act like a click on the row.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_actions.onConnect) {
        m_actions.onConnect();
        return;
    }
    QFrame::keyPressEvent(event);
}
