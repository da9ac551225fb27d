#include "views/pane/BreadcrumbRow.h"

#include "platform/NativePath.h"
#include "services/pane/BreadcrumbLayout.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ButtonKeys.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/KeyboardMenu.h"
#include "views/widgets/SymbolIcons.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include <climits>
#include <cmath>
#include <utility>

namespace {

// A flat breadcrumb: an optional leading chevron, then the name, primary or secondary.
class SegmentButton : public QAbstractButton
{
public:
    SegmentButton(const QString &name, bool chevron, bool current, QWidget *parent)
        : QAbstractButton(parent)
        , m_chevron(chevron)
        , m_current(current)
    {
        setText(name);
        setCursor(Qt::PointingHandCursor);
        // The keys reach it through the bar's location stop (the arrows from
        // the location); Return or Space opens the folder.
        setFocusPolicy(Qt::NoFocus);
        QFont font = this->font();
        font.setPointSizeF(10.5);
        setFont(font);
        setAttribute(Qt::WA_Hover);
        setToolTip(name);
    }

    QSize sizeHint() const override
    {
        const int chevronWidth = m_chevron ? 12 + BreadcrumbRow::spacing : 0;
        // Rounded up: eliding measures the text more finely than an integer advance.
        const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
        return {chevronWidth + textWidth + 4, fontMetrics().height() + 4};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (ButtonKeys::clickOnReturn(this, event))
            return;
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const AppPalette &palette = AppPalette::current();
        QPainter painter(this);
        int x = 0;
        if (m_chevron) {
            SymbolIcons::icon(QStringLiteral("chevron.right"), palette.secondaryText)
                .paint(&painter, QRect(0, (height() - 12) / 2, 12, 12));
            x = 12 + BreadcrumbRow::spacing;
        }
        const QRect label(x, 0, width() - x, height());
        if (underMouse()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppPalette::withAlpha(palette.quaternaryFill, 1.0));
            painter.drawRoundedRect(label, 4, 4);
        }
        painter.setPen(m_current ? palette.text : palette.secondaryText);
        painter.drawText(label.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, label.width() - 4));
        if (FocusRing::shows(this))
            FocusRing::draw(painter, label, 4);
    }

private:
    bool m_chevron;
    bool m_current;
};

// The "…" of the folders that gave way, between the root and the segments
// as the keys go too; its menu opened by the keys below it.
class AncestorsButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (menu() && KeyboardMenu::opensMenu(event)) {
            KeyboardMenu::popUpBelow(this, menu(), true);
            event->accept();
            return;
        }
        QToolButton::keyPressEvent(event);
    }

    // Without the arrow of a button with a menu: the "…" says so. Drawn by
    // the application's style, not a style sheet, so that it takes the
    // application's palette as the theme switches.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~QStyleOptionToolButton::HasMenu;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        if (FocusRing::shows(this))
            FocusRing::draw(painter, rect(), 4);
    }
};

}

BreadcrumbRow::BreadcrumbRow(QWidget *parent)
    : QWidget(parent)
{
    m_ancestors = new AncestorsButton(this);
    m_ancestors->setText(QStringLiteral("…"));
    m_ancestors->setToolTip(QStringLiteral("Show hidden folders"));
    m_ancestors->setPopupMode(QToolButton::InstantPopup);
    m_ancestors->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ancestors->setAutoRaise(true);
    // Inked when drawn, so a theme switch recolours it at once.
    m_ancestors->setIcon(SymbolIcons::icon(QStringLiteral("chevron.right"), SymbolIcons::Ink::secondary));
    m_ancestors->setIconSize(QSize(12, 12));
    m_ancestors->setFocusPolicy(Qt::NoFocus);
    m_ancestors->setMenu(new QMenu(m_ancestors));
    setPath(QStringLiteral("/"), {});
}

QAbstractButton *BreadcrumbRow::rootButton() const
{
    return m_root;
}

QList<QAbstractButton *> BreadcrumbRow::segmentButtons() const
{
    return m_segments;
}

void BreadcrumbRow::setPath(const QString &rootLabel, const QStringList &components)
{
    if (m_root && m_root->text() == rootLabel && components == m_components)
        return;
    // Off the list before they go, so nothing asking for the row's children meanwhile meets a deleted one.
    const QList<QAbstractButton *> old = std::exchange(m_segments, {});
    delete std::exchange(m_root, nullptr);
    qDeleteAll(old);
    m_components = components;

    m_root = new SegmentButton(rootLabel, false, components.isEmpty(), this);
    connect(m_root, &QAbstractButton::clicked, this, [this] {
        if (m_onNavigate)
            m_onNavigate(-1);
    });
    QMenu *menu = m_ancestors->menu();
    menu->clear();
    delete m_rootEntry;
    m_rootEntry = new QAction(rootLabel, this);
    connect(m_rootEntry, &QAction::triggered, this, [this] {
        if (m_onNavigate)
            m_onNavigate(-1);
    });
    // Every ancestor below the root, whichever segments are hidden.
    for (int i = 0; i + 1 < components.size(); ++i) {
        menu->addAction(NativePath::displayText(components[i]), this, [this, i] {
            if (m_onNavigate)
                m_onNavigate(i);
        });
    }
    for (int i = 0; i < components.size(); ++i) {
        // A name that is not UTF-8 shows its bytes ("\xFF"), as the list and the tree show it.
        auto *segment = new SegmentButton(NativePath::displayText(components[i]), true, i + 1 == components.size(), this);
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (m_onNavigate)
                m_onNavigate(i);
        });
        m_segments.append(segment);
        segment->show();
    }
    m_root->show();
    updateGeometry();
    relayout();
}

int BreadcrumbRow::currentFolderWidth(int nameWidth) const
{
    if (m_segments.isEmpty())
        return std::min(m_root->sizeHint().width(), nameWidth);
    return m_ancestors->sizeHint().width() + spacing + std::min(m_segments.last()->sizeHint().width(), nameWidth);
}

QList<QWidget *> BreadcrumbRow::orderedChildren() const
{
    QList<QWidget *> children{m_root, m_ancestors};
    for (QAbstractButton *segment : m_segments)
        children.append(segment);
    return children;
}

QList<QWidget *> BreadcrumbRow::shownChildren() const
{
    QList<QWidget *> shown;
    for (QWidget *child : orderedChildren()) {
        if (child->isVisibleTo(this))
            shown.append(child);
    }
    return shown;
}

QSize BreadcrumbRow::sizeHint() const
{
    QList<int> widths;
    int height = 0;
    for (QWidget *child : orderedChildren()) {
        widths.append(child->sizeHint().width());
        height = std::max(height, child->sizeHint().height());
    }
    return {BreadcrumbLayout::compute(widths, spacing, INT_MAX).totalWidth, height};
}

QSize BreadcrumbRow::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void BreadcrumbRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void BreadcrumbRow::relayout()
{
    const QList<QWidget *> children = orderedChildren();
    QList<int> widths;
    for (QWidget *child : children)
        widths.append(child->sizeHint().width());
    const BreadcrumbLayout::Result layout = BreadcrumbLayout::compute(widths, spacing, width());
    for (QWidget *child : children)
        child->hide();
    int x = 0;
    for (int i = 0; i < layout.shown.size(); ++i) {
        QWidget *child = children[layout.shown[i]];
        const int childHeight = std::min(child->sizeHint().height(), height());
        child->setGeometry(x, (height() - childHeight) / 2, layout.widths[i], childHeight);
        child->show();
        x += layout.widths[i] + spacing;
    }
    // A root whose segment gave way to the current folder is reached through the menu.
    QMenu *menu = m_ancestors->menu();
    const bool rootInMenu = menu->actions().contains(m_rootEntry);
    if (m_root->isHidden() && !rootInMenu)
        menu->insertAction(menu->actions().value(0), m_rootEntry);
    else if (!m_root->isHidden() && rootInMenu)
        menu->removeAction(m_rootEntry);
}
