/*
 * Shows one workspace as a menu row: a clickable load area with symbol, name and summary, then
 * buttons to update, edit and delete. The row changes nothing itself; it calls the functions in
 * its Actions, and an empty one is skipped. Clicks on the load area are caught by an event filter,
 * because that area is a plain QWidget. Entering and leaving the row drive an animation whose
 * value is the opacity paintEvent() uses for the highlight.
 */
#include "views/workspaces/WorkspaceMenuRow.h"

#include "models/Workspace.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToolbarButton.h"
#include "views/workspaces/WorkspaceFonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr double highlightOpacityOn = 0.12;

// One line of text, cut at the end with an ellipsis when the row is narrow,
// in the primary or the secondary ink of the current theme.
class OneLineLabel : public QWidget
{
public:
    // The ignored horizontal policy lets the layout make the label narrower than its text, so a
    // long name is elided instead of widening the row. Mouse events pass through to the load area
    // behind it.
    OneLineLabel(const QString &text, const QFont &font, bool secondary, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
        , m_secondary(secondary)
    {
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QString text() const { return m_text; }
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(m_text), fontMetrics().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The colour is looked up at each paint, so a theme change shows at the next repaint.
        painter.setPen(m_secondary ? AppPalette::current().secondaryText : AppPalette::current().text);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    bool m_secondary;
};

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

}

// The workspace must not be null. Its name, summary and view mode are read once here, so the texts
// and symbol do not follow later changes to the record.
WorkspaceMenuRow::WorkspaceMenuRow(Workspace *workspace, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_actions(std::move(actions))
    , m_layoutSymbol(workspace->viewModeRaw() == QLatin1String("singlePane") ? QStringLiteral("rectangle")
                                                                              : QStringLiteral("rectangle.split.2x1"))
    , m_loadArea(new QWidget(this))
{
    setObjectName(QStringLiteral("workspaceMenuRow"));
    setAttribute(Qt::WA_Hover);
    const QString name = workspace->name();

    auto *symbol = new QLabel(m_loadArea);
    // The size is in logical pixels: at a device ratio of 2 the icon is requested at 32 by 32 real
    // pixels and still takes up 16 by 16.
    symbol->setPixmap(SymbolIcons::icon(m_layoutSymbol).pixmap(QSize(16, 16), devicePixelRatioF()));
    auto *title = new OneLineLabel(name, WorkspaceFonts::font(font(), WorkspaceFonts::Style::body, QFont::Medium),
                                   false, m_loadArea);
    auto *summary = new OneLineLabel(workspace->summary(), WorkspaceFonts::font(font(), WorkspaceFonts::Style::caption),
                                     true, m_loadArea);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(summary);
    auto *area = new QHBoxLayout(m_loadArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(12);
    area->addWidget(symbol);
    area->addLayout(texts, 1);
    // This gap belongs to the load area, so a click in it still loads the workspace.
    area->addSpacing(12);
    m_loadArea->setObjectName(QStringLiteral("workspaceLoadArea"));
    m_loadArea->setToolTip(QStringLiteral("Load ") + quoted(name));
    m_loadArea->setCursor(Qt::PointingHandCursor);
    m_loadArea->installEventFilter(this);
    // Clicks on the name and summary belong to the load area too.
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Wraps a copy of the action for a button. The check matters because calling an empty
    // std::function throws.
    const auto call = [](const std::function<void()> &action) {
        return [action] {
            if (action)
                action();
        };
    };
    // The actions are read from m_actions, since the constructor's parameter has already been
    // moved from.
    m_update = new ToolbarIconButton(QStringLiteral("Save current setup to ") + quoted(name),
                                     QStringLiteral("square.and.arrow.down"), true, call(m_actions.onUpdate), this);
    m_edit = new ToolbarIconButton(QStringLiteral("Rename ") + quoted(name) + QStringLiteral(" or view its setup"),
                                   QStringLiteral("pencil"), true, call(m_actions.onEdit), this);
    m_delete = new ToolbarIconButton(QStringLiteral("Delete this workspace"), QStringLiteral("trash"), true,
                                     call(m_actions.onDelete), this);
    m_delete->setInk(SymbolIcons::Ink::error);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);
    layout->addWidget(m_loadArea, 1);
    layout->addWidget(m_update);
    layout->addWidget(m_edit);
    layout->addWidget(m_delete);

    m_animation.setDuration(HoverableStyle::animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toDouble();
        update();
    });
}

// Loading happens on release, and only inside the area, so a press that is dragged off before
// release loads nothing.
bool WorkspaceMenuRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_loadArea && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_loadArea->rect().contains(mouse->position().toPoint())) {
            if (m_actions.onLoad)
                m_actions.onLoad();
            return true;
        }
    }
    // Taking the left press keeps it from travelling on to the row and its parents; other buttons
    // are handled as usual.
    if (watched == m_loadArea && event->type() == QEvent::MouseButtonPress)
        return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    return QWidget::eventFilter(watched, event);
}

// Repeated calls with the same state return early, so they do not restart a running fade.
void WorkspaceMenuRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    const double target = hovered ? highlightOpacityOn : 0.0;
    m_animation.stop();
    // With reduced motion the highlight jumps straight to its target.
    if (HoverableStyle::reduceMotion()) {
        m_highlight = target;
        update();
        return;
    }
    // Starting from the current opacity avoids a jump when the pointer turns back mid-fade:
    // leaving at 0.05 fades from 0.05 to 0, not from 0.12.
    m_animation.setStartValue(m_highlight);
    m_animation.setEndValue(target);
    m_animation.start();
}

void WorkspaceMenuRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

// Qt sends no leave event when the pointer moves onto a child widget, so the row stays highlighted
// over its buttons.
void WorkspaceMenuRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void WorkspaceMenuRow::paintEvent(QPaintEvent *)
{
    if (m_highlight <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The highlight is inset by 6 pixels at the left and right only, so it fills the row's full
    // height.
    shape.addRoundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), 6, 6);
    painter.fillPath(shape, AppPalette::withAlpha(AppPalette::current().secondaryText, m_highlight));
}
