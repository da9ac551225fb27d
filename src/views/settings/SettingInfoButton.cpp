#include "views/settings/SettingInfoButton.h"

#include "views/widgets/SymbolIcons.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// A popup closes on any press outside it. A press on its own button must
// not then reach the button, or the button would open it again at once; a
// press on another info button opens that one's popover, whether or not the
// platform passes on presses that closed a popup.
class InfoPopover : public QFrame
{
public:
    InfoPopover(const QString &text, QWidget *owner, std::function<void()> onHidden)
        : QFrame(owner, Qt::Popup)
        , m_owner(owner)
        , m_onHidden(std::move(onHidden))
    {
        setObjectName(QStringLiteral("settingInfoPopover"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(this);
        const int padding = SettingInfoButton::padding;
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto *label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("settingInfoText"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        label->setFixedWidth(SettingInfoButton::textWidth);
        // The height of wrapped text at the fixed width; an empty text has
        // none (-1) and takes none, and still opens a popover.
        label->setMinimumHeight(std::max(0, label->heightForWidth(SettingInfoButton::textWidth)));
        layout->addWidget(label);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint at = event->globalPosition().toPoint();
        const bool inside = rect().contains(mapFromGlobal(at));
        auto *other = inside ? nullptr : qobject_cast<SettingInfoButton *>(QApplication::widgetAt(at));
        const bool onOwner = m_owner && m_owner->rect().contains(m_owner->mapFromGlobal(at));
        setAttribute(Qt::WA_NoMouseReplay, onOwner || other);
        QFrame::mousePressEvent(event);
        if (other && !onOwner)
            QTimer::singleShot(0, other, [other] { other->setPresented(true); });
    }

    void hideEvent(QHideEvent *event) override
    {
        QFrame::hideEvent(event);
        if (m_onHidden)
            std::exchange(m_onHidden, {})();
    }

private:
    QPointer<QWidget> m_owner;
    std::function<void()> m_onHidden;
};

}

SettingInfoButton::SettingInfoButton(const QString &text, QWidget *parent)
    : QToolButton(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("settingInfoButton"));
    setIcon(SymbolIcons::icon(QStringLiteral("info.circle"), SymbolIcons::Ink::secondary));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(QString::fromLatin1(title));
    setAccessibleName(QString::fromLatin1(title));
    connect(this, &QToolButton::clicked, this, [this] { setPresented(!isPresented()); });
}

SettingInfoButton::~SettingInfoButton()
{
    delete m_popover.data();
}

bool SettingInfoButton::isPresented() const
{
    return m_popover && m_popover->isVisible();
}

void SettingInfoButton::setPresented(bool presented)
{
    if (presented == isPresented())
        return;
    if (!presented) {
        m_popover->close();
        return;
    }
    // Closed by a press, by Escape or by the button: the state follows in every case.
    auto *popover = new InfoPopover(m_text, this, [self = QPointer(this)] {
        if (self)
            Q_EMIT self->presentedChanged(false);
    });
    m_popover = popover;
    popover->adjustSize();
    QRect frame(QPoint(), popover->size());
    frame.moveTop(mapToGlobal(QPoint(0, height())).y());
    frame.moveLeft(mapToGlobal(rect().center()).x() - frame.width() / 2);
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        if (frame.right() > available.right())
            frame.moveRight(available.right());
        if (frame.left() < available.left())
            frame.moveLeft(available.left());
        if (frame.bottom() > available.bottom())
            frame.moveBottom(mapToGlobal(QPoint(0, 0)).y());
    }
    popover->move(frame.topLeft());
    popover->show();
    Q_EMIT presentedChanged(true);
}
