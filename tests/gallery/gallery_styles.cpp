/*
 * Builds one page that shows toolbar buttons in their various states beside three glass surfaces.
 * Most states are set directly while the widgets are built, but hovering comes from an event, so
 * it is done in a second step. The builder gives the widgets concerned the object name "hovered",
 * and the page's second function looks that name up and sends each of them an enter event. A new
 * hovered sample therefore needs only the name.
 */
#include "GalleryRegistry.h"

#include "views/widgets/GlassSurface.h"
#include "views/widgets/SymbolIcons.h"
#include "views/widgets/ToolbarButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolBar>

namespace {

// Fakes the mouse entering the widget at a point 5 pixels in from its top left corner, so the real
// pointer plays no part. sendEvent delivers at once, which is why the event can live on the stack.
void hover(QWidget *widget)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

// Takes widgets without a parent; adding them to the layout makes the box their owner.
QWidget *row(const std::vector<QWidget *> &widgets)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    // Takes up the spare width, so the widgets stay together on the left instead of spreading out.
    layout->addStretch(1);
    return box;
}

QWidget *buildStyles()
{
    auto *plain = new ToolbarIconButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), true, {});
    auto *hovered = new ToolbarIconButton(QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), true, {});
    hovered->setObjectName(QStringLiteral("hovered"));
    auto *active = new ToolbarIconButton(QStringLiteral("Hidden files"), QStringLiteral("eye"), true, {});
    active->setActive(true);
    auto *activeHovered = new ToolbarIconButton(QStringLiteral("Sidebar"), QStringLiteral("sidebar.left"), true, {});
    activeHovered->setActive(true);
    activeHovered->setObjectName(QStringLiteral("hovered"));
    auto *disabled = new ToolbarIconButton(QStringLiteral("Delete"), QStringLiteral("trash"), false, {});
    auto *pressed = new ToolbarIconButton(QStringLiteral("New Folder"), QStringLiteral("folder.badge.plus"), true, {});
    // Shows the button held down without a click, so no clicked signal is sent.
    pressed->setDown(true);

    auto *home = new ToolbarButton(ToolbarButton::Kind::text);
    home->setText(QStringLiteral("Home"));
    home->setIcon(SymbolIcons::icon(QStringLiteral("house")));
    home->setActive(true);
    auto *workspaces = new ToolbarButton(ToolbarButton::Kind::text);
    workspaces->setText(QStringLiteral("Workspaces"));
    auto *textHovered = new ToolbarButton(ToolbarButton::Kind::text);
    textHovered->setText(QStringLiteral("Connect"));
    textHovered->setObjectName(QStringLiteral("hovered"));

    auto *toast = new GlassSurfaceFrame(12, 10);
    toast->setFixedSize(400, 88);
    auto *toastLayout = new QVBoxLayout(toast);
    toastLayout->setContentsMargins(14, 10, 14, 10);
    toastLayout->addWidget(new QLabel(QStringLiteral("Copying “holiday photos”…")));
    auto *bar = new QProgressBar;
    // The bar keeps its default range of 0 to 100, so this fills 40 percent.
    bar->setValue(40);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    toastLayout->addWidget(bar);

    // The surfaces differ in these two arguments. The capsule passes -1 where the others pass 12
    // and 8, and the one captioned as having no shadow passes 0 where the others pass 10.
    auto *capsule = new GlassSurfaceFrame(-1, 10);
    capsule->setFixedSize(220, 58);
    auto *capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(16, 0, 16, 0);
    auto *check = new QLabel;
    check->setPixmap(SymbolIcons::icon(QStringLiteral("checkmark"), SymbolIcons::Ink::accent).pixmap(16, 16));
    capsuleLayout->addWidget(check);
    // The stretch of 1 gives the text the remaining width, while the check mark keeps its own.
    capsuleLayout->addWidget(new QLabel(QStringLiteral("Copied 3 items")), 1);

    auto *flat = new GlassSurfaceFrame(8, 0);
    flat->setFixedSize(160, 40);

    return galleryColumn(QStringLiteral("Toolbar buttons and surfaces"),
                         {{QStringLiteral("Icon buttons: plain, hovered, active, active+hovered, disabled, pressed"),
                           row({plain, hovered, active, activeHovered, disabled, pressed})},
                          {QStringLiteral("Text buttons: active, plain, hovered"), row({home, workspaces, textHovered})},
                          {QStringLiteral("Glass surfaces: rounded with shadow, capsule, no shadow"),
                           row({toast, capsule, flat})}});
}

void hoverMarked(QWidget *page)
{
    // Several widgets share the name, so all matches are needed, at any depth, since the buttons
    // sit inside nested rows.
    const auto marked = page->findChildren<QWidget *>(QStringLiteral("hovered"));
    for (QWidget *w : marked)
        hover(w);
}

const GalleryPage stylesPage({QStringLiteral("chrome-styles"), QSize(820, 330), buildStyles, hoverMarked});

} // namespace
