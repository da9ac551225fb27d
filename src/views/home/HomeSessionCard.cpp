/*
 * Builds the card of one server around two click targets, an open area and a disconnect button,
 * each ending in a callback given to the constructor. A mouse click on the area and the
 * accessibility action both go through open(), so they do the same thing. The detail line is
 * refreshed when the address setting changes, and a one-second timer refreshes the elapsed time
 * when a connection time was given. Either callback may be empty.
 */
#include "views/home/HomeSessionCard.h"

#include "platform/UserDefaults.h"
#include "services/home/HomeCardText.h"
#include "views/home/HomeCardIcon.h"
#include "views/home/HomeCardStyle.h"
#include "views/home/HomeTextLabel.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/SymbolIcons.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The card as assistive technology sees it: one group holding the open area
// and the disconnect button, with the action of opening the connection.
class SessionCardAccessible : public QAccessibleWidget
{
public:
    explicit SessionCardAccessible(HomeSessionCard *card)
        : QAccessibleWidget(card, QAccessible::Grouping, card->connection().name())
    {
    }

    QStringList actionNames() const override { return {openName()}; }
    QString localizedActionName(const QString &name) const override { return name; }
    QString localizedActionDescription(const QString &name) const override { return name; }
    void doAction(const QString &name) override
    {
        if (name == openName())
            static_cast<HomeSessionCard *>(widget())->open();
    }

private:
    // The help text doubles as the action's identifier: actionNames() hands it out and doAction()
    // compares against it, so both must build it here from the same connection name.
    QString openName() const
    {
        return HomeCardText::openConnectionHelp(static_cast<HomeSessionCard *>(widget())->connection().name());
    }
};

// Qt passes the meta-object's class name, so the string must follow a rename of the class or a
// move into a namespace, or the card silently loses this interface. Null lets Qt look further for
// other objects.
QAccessibleInterface *sessionCardAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("HomeSessionCard") && object && object->isWidgetType())
        return new SessionCardAccessible(static_cast<HomeSessionCard *>(object));
    return nullptr;
}

// The green dot before the connection time.
class ConnectedDot : public QWidget
{
public:
    ConnectedDot()
    {
        setFixedSize(7, 7);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppPalette::current().success);
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

HomeSessionOpenArea::HomeSessionOpenArea(std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent), m_onOpen(std::move(onOpen))
{
}

void HomeSessionOpenArea::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button while the left one is held disarms the click. Accepting the event
    // keeps it from travelling on to the card.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release inside the area, like a button's.
void HomeSessionOpenArea::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go outside the area cancels the click. The flag is cleared for a release of any
    // button, and no member is touched once the callback has returned.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click && m_onOpen)
        m_onOpen();
}

HomeDisconnectButton::HomeDisconnectButton(QWidget *parent)
    : ToolbarButton(Kind::icon, parent)
{
    setIcon(SymbolIcons::icon(QStringLiteral("network.slash")));
}

QSize HomeDisconnectButton::sizeHint() const
{
    // The padding is cut to a whole number before it is doubled: 4.5 would add 8, not 9.
    const int side = 18 + int(HoverableStyle::padding) * 2;
    return QSize(side, side);
}

HomeSessionCard::HomeSessionCard(const SavedRemoteConnection &connection, std::optional<QDateTime> connectedAt,
                                 std::function<void()> onOpen, std::function<void()> onDisconnect, QWidget *parent)
    : QWidget(parent), m_connection(connection), m_connectedAt(std::move(connectedAt)), m_style(new HomeCardStyle(this))
{
    // A function-local static runs its lambda once per process, so the first card installs the
    // factory and later ones skip it.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&sessionCardAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled)
    const QString name = connection.name();
    m_onOpen = std::move(onOpen);
    m_openArea = new HomeSessionOpenArea([this] { open(); });
    setAccessibleName(name);
    m_openArea->setToolTip(HomeCardText::openConnectionHelp(name));
    m_openArea->setAccessibleName(HomeCardText::openConnectionHelp(name));
    m_icon = new HomeCardIcon(kindSymbol(connection.kind()));
    m_name = new HomeTextLabel(name, HomeTextLabel::Font::headline, HomeTextLabel::Ink::primary, Qt::ElideRight);
    m_detail =
        new HomeTextLabel(QString(), HomeTextLabel::Font::caption, HomeTextLabel::Ink::secondary, Qt::ElideMiddle);

    // From here on "open" is the area's layout and hides the method of that name; the lambda above
    // was written before it and still calls the method.
    auto *open = new QHBoxLayout(m_openArea);
    open->setContentsMargins(0, 0, 0, 0);
    open->setSpacing(12);
    open->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_name);
    column->addWidget(m_detail);
    // Without a connection time the row is left out, m_timer stays null and the tick is not
    // started.
    if (m_connectedAt) {
        auto *timerRow = new QHBoxLayout;
        timerRow->setSpacing(5);
        timerRow->addWidget(new ConnectedDot, 0, Qt::AlignVCenter);
        m_timer = new HomeTextLabel(QString(), HomeTextLabel::Font::caption, HomeTextLabel::Ink::success,
                                    Qt::ElideRight);
        timerRow->addWidget(m_timer, 1);
        column->addLayout(timerRow);
        m_tick.setInterval(1000);
        connect(&m_tick, &QTimer::timeout, this, &HomeSessionCard::updateTimer);
        m_tick.start();
        // The first timeout comes a second later, so the label is filled once by hand.
        updateTimer();
    }
    open->addLayout(column, 1);
    open->addSpacing(8);

    m_disconnect = new HomeDisconnectButton;
    m_disconnect->setToolTip(HomeCardText::disconnectHelp(name));
    m_disconnect->setAccessibleName(HomeCardText::disconnectHelp(name));
    if (onDisconnect)
        connect(m_disconnect, &QAbstractButton::clicked, this, [onDisconnect = std::move(onDisconnect)] { onDisconnect(); });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(HomeCardStyle::margins);
    row->setSpacing(12);
    row->addWidget(m_openArea, 1);
    row->addWidget(m_disconnect, 0, Qt::AlignVCenter);

    // The defaults object is shared and can outlive the card. Giving this as the context ends the
    // connection when the card is deleted, which happens whenever its section gets new cards.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(SavedRemoteConnection::hideAddressesKey))
            updateDetail();
    });
    updateDetail();
}

void HomeSessionCard::open() const
{
    if (m_onOpen)
        m_onOpen();
}

QString HomeSessionCard::kindSymbol(ConnectionType kind)
{
    // Google Drive leaves the switch and shares the cloud symbol with any value outside the
    // enumerators. Leaving out a default label lets the compiler warn when a new kind is not
    // handled.
    switch (kind) {
    case ConnectionType::sftp:
        return QStringLiteral("lock.shield");
    case ConnectionType::s3:
        return QStringLiteral("cylinder.fill");
    case ConnectionType::googleDrive:
        break;
    }
    return QStringLiteral("cloud.fill");
}

void HomeSessionCard::updateDetail()
{
    m_detail->setText(m_connection.shownSubtitle());
}

void HomeSessionCard::updateTimer()
{
    // The time is worked out from the clock rather than by counting ticks, so late or dropped
    // ticks do not add up to an error: connected at 12:00:00 and now 12:01:05 gives 65 seconds.
    if (m_timer && m_connectedAt)
        m_timer->setText(HomeCardText::elapsedTimerText(m_connectedAt->secsTo(QDateTime::currentDateTime())));
}

void HomeSessionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_style->paint(painter, rect());
}
