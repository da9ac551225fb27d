/*
 * Draws the picture of a connection kind centred in a small widget that ignores the mouse.
 * pictureSize is the common source for both the size hint and the painting, so the space asked for
 * and the picture drawn agree. Symbols take their size from the font, and the logo takes it from
 * the number given at construction.
 */
#include "views/remote/ConnectionTypeIcon.h"

#include "views/widgets/SymbolIcons.h"

#include <QEvent>
#include <QFontInfo>
#include <QIcon>
#include <QPainter>

// The images live in a static library: its resources are linked in only when
// something names them. Outside any namespace, as Qt requires.
static void loadBundledImages()
{
    // A function-local static is initialised once, so the resource is registered on the first call
    // and later calls cost next to nothing.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(images);
        return true;
    }();
    Q_UNUSED(loaded);
}

ConnectionTypeIcon::ConnectionTypeIcon(ConnectionType type, double logoSize, QWidget *parent)
    : QWidget(parent)
    , m_type(type)
    , m_logoSize(logoSize)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ConnectionTypeIcon::pictureName(ConnectionType type)
{
    switch (type) {
    case ConnectionType::sftp:
        return QStringLiteral("lock.shield");
    case ConnectionType::s3:
        return QStringLiteral("cylinder.fill");
    case ConnectionType::googleDrive:
        // Leaving the switch instead of returning here gives the function a return value on every
        // path.
        break;
    }
    return QStringLiteral("GoogleDriveLogo");
}

QIcon ConnectionTypeIcon::picture(ConnectionType type)
{
    if (type == ConnectionType::googleDrive) {
        loadBundledImages();
        return QIcon(QStringLiteral(":/images/GoogleDriveLogo.svg"));
    }
    return SymbolIcons::icon(pictureName(type));
}

int ConnectionTypeIcon::pictureSize() const
{
    // Symbols follow the font set around them; the logo its own size.
    if (m_type == ConnectionType::googleDrive)
        return qRound(m_logoSize);
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() would
    // return -1.
    return QFontInfo(font()).pixelSize();
}

QSize ConnectionTypeIcon::sizeHint() const
{
    const int side = pictureSize();
    return {side, side};
}

void ConnectionTypeIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int side = pictureSize();
    // A widget 40 pixels wide with a side of 16 puts the picture at x = 12.
    const QRect square(QPoint((width() - side) / 2, (height() - side) / 2), QSize(side, side));
    picture(m_type).paint(&painter, square, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void ConnectionTypeIcon::changeEvent(QEvent *event)
{
    // The size hint depends on the font, so the layout has to ask for it again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
