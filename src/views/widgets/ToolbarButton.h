#pragma once

#include "views/widgets/SymbolIcons.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>

// The symbol and text buttons of pane headers and the window's toolbar:
// no bezel, a rounded highlight under the pointer (HoverableStyle), a slight
// enlargement on hover, 0.6 opacity while pressed, and the "on" look while
// active. Icon buttons are 28×22 plus the highlight's padding; text buttons
// 22 high in a 13-point semibold font.
class ToolbarButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { icon, text };
    // The side of the square a symbol is drawn in, before the hover enlargement.
    static constexpr int symbolSize = 16;

    ToolbarButton(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The ink of the label, symbol and text alike; disabled buttons draw tertiary.
    void setInk(SymbolIcons::Ink ink);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    bool isHovered() const { return m_hovered; }
    void setScaleOnHover(bool scale) { m_scaleOnHover = scale; }

    // The highlight's opacity as it is drawn now (animating towards its target).
    double highlightOpacity() const { return m_highlight; }
    double currentScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void animateHighlight();
    QColor labelColor() const;
    void paintSymbol(QPainter &painter, QPointF topLeft) const;

    Kind m_kind;
    SymbolIcons::Ink m_ink = SymbolIcons::Ink::symbol;
    bool m_active = false;
    bool m_hovered = false;
    bool m_scaleOnHover = true;
    double m_highlight = 0;
    QVariantAnimation m_animation;
};

// An icon-only toolbar button with a help text: the symbol in the shared
// symbol ink when enabled, tertiary and unclickable when not.
class ToolbarIconButton : public ToolbarButton
{
    Q_OBJECT
public:
    ToolbarIconButton(const QString &title, const QString &systemImage, bool enabled, std::function<void()> action,
                      QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);

private:
    QString m_title;
};
