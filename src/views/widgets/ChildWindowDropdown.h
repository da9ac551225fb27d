#pragma once

#include <QFrame>
#include <QPointer>
#include <QSize>

// Content hung under an anchor widget (the path field, for its folder
// matches), floating over every other view of the window. It is an overlay
// inside the anchor's window, not a popup window: it never takes the keyboard
// or grabs the mouse, so the field keeps its focus and typing goes on while
// the list is shown. The host opens and closes it; it handles no clicks
// outside, no Escape and no timer of its own.
class ChildWindowDropdown : public QObject
{
    Q_OBJECT
public:
    explicit ChildWindowDropdown(QWidget *anchor, QWidget *content = nullptr);
    ~ChildWindowDropdown() override;

    // The content is owned by the dropdown; none of its parts take focus.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // `maxWidth` caps the panel's width (it is never wider than the anchor);
    // `offset.width()` moves it right of the anchor's left edge and
    // `offset.height()` is the gap under the anchor's bottom edge.
    void show(int maxWidth, QSize offset);
    void hide();
    void setPresented(bool isPresented, int maxWidth, QSize offset);
    bool isPresented() const { return m_isPresented; }

    // Lays the panel out again for the anchor's current place and the
    // content's current height; does nothing while hidden or without an anchor in a window.
    void reposition();

    // The floating frame, for hosts and tests that look at it.
    QFrame *panel() const { return m_panel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchAncestors();

    QPointer<QWidget> m_anchor;
    QPointer<QFrame> m_panel;
    QPointer<QWidget> m_content;
    QList<QPointer<QWidget>> m_watched;
    int m_maxWidth = 0;
    QSize m_offset;
    bool m_isPresented = false;
};
