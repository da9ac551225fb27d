/*
 * Shows a pane's connection state, its copy indicator and its zoom control in one row. The
 * connection setters each store one field and call refreshConnection, which works out the dot, the
 * label and both link buttons from all the fields together, so the setters may be called in any
 * order. The copy indicator is separate: setTransferring starts an animation whose value handler
 * recolours the parts and whose finished handler hides them. Dimming for an inactive pane is left
 * to a graphics effect over the whole bar.
 */
#include "views/pane/StatusBar.h"

#include "views/pane/InactivePaneEffect.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ButtonKeys.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/ZoomControl.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

namespace {

// Scales the widget's own point size, so a 10 pt font gives 8.5 pt. The result is a copy, and the
// widget keeps its font.
QFont captionFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// The 8-pixel state dot. It stays grey until setConnected(true), and its colours are looked up at
// each paint, so a repaint is enough to pick up another theme.
class Dot : public QWidget
{
public:
    explicit Dot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }
    void setConnected(bool connected)
    {
        m_connected = connected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const AppPalette &palette = AppPalette::current();
        painter.setBrush(m_connected ? palette.success : palette.tertiaryText);
        painter.drawEllipse(rect());
    }

private:
    bool m_connected = false;
};

// A borderless button in the link colour, which follows a theme switch.
class LinkButton : public QPushButton
{
public:
    explicit LinkButton(QWidget *parent)
        : QPushButton(parent)
    {
        setFlat(true);
        setFont(captionFont(parent));
        setCursor(Qt::PointingHandCursor);
        // Disconnect and the connections list share the pane's Tab stop with its list (F6 goes to them).
        setFocusPolicy(Qt::TabFocus);
        restyle();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            restyle();
        QPushButton::changeEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // A true result means the key has been used up, so the base class must not get it as well.
        if (ButtonKeys::clickOnReturn(this, event))
            return;
        QPushButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        // The ring is painted after the base class so that it lies on top of the button's text and
        // background.
        if (FocusRing::shows(this)) {
            QPainter painter(this);
            FocusRing::draw(painter, rect(), 4);
        }
    }

private:
    void restyle()
    {
        const QString sheet = QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }")
                                  .arg(AppPalette::current().link.name());
        // Setting a style sheet restyles the button and can itself cause a palette change, which
        // leads back here through changeEvent. Comparing first ends that loop and saves needless
        // restyling.
        if (sheet != styleSheet())
            setStyleSheet(sheet);
    }
};

QPushButton *linkButton(QWidget *parent)
{
    return new LinkButton(parent);
}

}

StatusBar::StatusBar(ZoomLevel *zoomLevel, QWidget *parent)
    : QWidget(parent)
    , m_dot(new Dot(this))
    , m_connectionLabel(new SecondaryLabel(QString(), this))
    , m_disconnect(linkButton(this))
    , m_connections(linkButton(this))
    , m_transfer(new QWidget(this))
    , m_spinner(new SpinnerView(12, m_transfer))
    , m_zoomControl(new ZoomControl(zoomLevel, this))
    , m_inactiveEffect(new InactivePaneEffect(this))
    , m_transferFade(new QVariantAnimation(this))
{
    // A plain child widget paints no background of its own; this fills the bar with the window
    // colour before paintEvent adds the divider.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    m_connectionLabel->setFont(captionFont(this));
    m_disconnect->setText(tr("Disconnect"));
    // The callback is looked up at click time, because the host sets it after construction and may
    // leave it empty.
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        if (m_onDisconnect)
            m_onDisconnect();
    });
    connect(m_connections, &QPushButton::clicked, this, [this] {
        if (m_onShowConnections)
            m_onShowConnections();
    });

    auto *transferLayout = new QHBoxLayout(m_transfer);
    transferLayout->setContentsMargins(0, 0, 10, 0);
    transferLayout->setSpacing(8);
    m_spinner->setAccessibleName(tr("Copying files"));
    auto *copying = new SecondaryLabel(QStringLiteral("Copying\u2026"), m_transfer);
    copying->setFont(captionFont(this));
    transferLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    transferLayout->addWidget(copying, 0, Qt::AlignVCenter);
    m_transfer->hide();
    m_transferFade->setDuration(fadeMs);
    // The fade goes through the parts' colours: a second graphics effect
    // inside the bar's own would fight it for the painter.
    connect(m_transferFade, &QVariantAnimation::valueChanged, this, [this, copying](const QVariant &value) {
        copying->setOpacity(value.toReal());
        // Fully shown, the spinner inherits the bar's colours again, so a
        // theme switch reaches it.
        if (value.toReal() >= 1.0) {
            m_spinner->setPalette(QPalette());
            return;
        }
        // Each step starts from the bar's own palette, not from the spinner's last one, so the
        // alpha is not multiplied again and again. A value of 0.25 on an opaque text colour gives
        // alpha 0.25, whatever the steps before it were.
        QPalette faded = palette();
        QColor color = faded.color(QPalette::WindowText);
        color.setAlphaF(color.alphaF() * value.toReal());
        faded.setColor(QPalette::WindowText, color);
        m_spinner->setPalette(faded);
    });
    connect(m_transferFade, &QVariantAnimation::finished, this, [this] {
        // This signal comes at the end of a fade-in too, so the flag decides: the parts are hidden
        // only when no transfer is running.
        if (!m_isTransferring)
            m_transfer->hide();
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_connectionLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    layout->addWidget(m_connections, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the connection parts at the left and the
    // indicator and zoom control at the right.
    layout->addStretch(1);
    layout->addWidget(m_transfer, 0, Qt::AlignVCenter);
    layout->addWidget(m_zoomControl, 0, Qt::AlignVCenter);

    // The effect works on the bar together with its children, so no part needs dimming code of its
    // own.
    setGraphicsEffect(m_inactiveEffect);

    refreshConnection();
}

StatusBar::~StatusBar() = default;

double StatusBar::dimming() const
{
    return m_inactiveEffect->amount();
}

void StatusBar::setRemote(bool isRemote)
{
    m_isRemote = isRemote;
    refreshConnection();
}

void StatusBar::setConnectionName(const QString &name)
{
    m_connectionName = name;
    refreshConnection();
}

void StatusBar::setActiveConnectionCount(int count)
{
    m_activeConnectionCount = count;
    refreshConnection();
}

void StatusBar::setSessionBased(bool isSessionBased)
{
    m_isSessionBased = isSessionBased;
    refreshConnection();
}

// Derives the whole connection area from the stored fields and may be run at any time. A
// session-based remote with no connection shows a grey dot and "Not connected"; with one named
// connection it shows the name and Disconnect; with three it shows a "3 connected" button. A
// remote that is not session-based shows just its name, and a local pane shows none of these.
void StatusBar::refreshConnection()
{
    const bool sessions = m_isRemote && m_isSessionBased;
    const bool connected = m_activeConnectionCount >= 1;
    // One connection without a name does not count here: it falls to the connections button, which
    // then reads "1 connected".
    const bool namedSingle = m_activeConnectionCount == 1 && !m_connectionName.isEmpty();

    m_dot->setVisible(sessions);
    // The cast holds because the constructor puts a Dot into m_dot; the header knows it only as a
    // QWidget.
    static_cast<Dot *>(m_dot)->setConnected(connected);

    QString label;
    if (sessions && !connected)
        label = tr("Not connected");
    else if ((sessions && namedSingle) || (m_isRemote && !m_isSessionBased))
        label = m_connectionName;
    m_connectionLabel->setText(label);
    m_connectionLabel->setVisible(!label.isEmpty());

    m_disconnect->setVisible(sessions && namedSingle);
    // The two buttons exclude each other, as one needs namedSingle and the other its opposite.
    m_connections->setVisible(sessions && connected && !namedSingle);
    m_connections->setText(tr("%1 connected").arg(m_activeConnectionCount));
}

// Fades the indicator in or out. It is shown before the fade-in starts, while hiding waits for the
// finished handler, since hiding at once would cut the fade-out short. A repeated value returns
// early and so does not restart a running fade.
void StatusBar::setTransferring(bool isTransferring)
{
    if (isTransferring == m_isTransferring)
        return;
    m_isTransferring = isTransferring;
    m_transferFade->stop();
    // The range turns with the direction: 0 to 1 when a transfer begins, 1 to 0 when it ends.
    m_transferFade->setStartValue(isTransferring ? 0.0 : 1.0);
    m_transferFade->setEndValue(isTransferring ? 1.0 : 0.0);
    if (isTransferring)
        m_transfer->show();
    m_transferFade->start();
}

// Passes a real change on to the effect, which holds the dimming amount that dimming() reports.
void StatusBar::setActive(bool isActive)
{
    if (isActive == m_isActive)
        return;
    m_isActive = isActive;
    m_inactiveEffect->setActive(isActive);
}

void StatusBar::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A divider along the top edge separates the bar from the list above it.
    QPainter painter(this);
    // Row 0 belongs to the layout's 6-pixel top margin, so no child widget covers the line.
    painter.fillRect(QRect(0, 0, width(), 1), AppPalette::current().separator);
}
