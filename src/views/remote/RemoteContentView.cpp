/*
 * Lets the user add, edit and open saved remote connections. A tile's action leads to
 * newConnection and the list's edit callback to editConnection; both choose a sheet by kind and
 * hand it to showSheet, which keeps track of one sheet at a time. Opening a connection is left to
 * the host through m_onOpen. The tiles are created once, and layTiles moves them between grid
 * cells as the width of the viewport changes.
 */
#include "views/remote/RemoteContentView.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/remote/ConnectionTypeIcon.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/remote/SFTPConnectionSheet.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/RovingFocus.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Makes a heading 6 points larger than the label's default font, so it grows with the application
// font.
QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + 6);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Used both as the grid's spacing and in the column count of layTiles; the two must agree or the
// tiles would wrap at the wrong width.
constexpr int gridSpacing = 12;

}

// ---- tiles

ConnectionTypeButton::ConnectionTypeButton(ConnectionType type, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_type(type)
    , m_action(std::move(action))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title(type));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(tileWidth, 130);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addStretch(1);
    auto *icon = new ConnectionTypeIcon(type, 36, this);
    QFont symbolFont = font();
    // The symbols follow the font while the logo follows the 36 passed above, so the font is set
    // to 36 pixels to make all the pictures equally large.
    symbolFont.setPixelSize(36);
    icon->setFont(symbolFont);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *name = new QLabel(title(type), this);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    auto *detail = new QLabel(subtitle(type), this);
    QFont caption = detail->font();
    caption.setPointSizeF(caption.pointSizeF() - 2);
    detail->setFont(caption);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    QPalette ink = detail->palette();
    ink.setColor(QPalette::WindowText, AppPalette::current().secondaryText);
    detail->setPalette(ink);
    column->addWidget(detail);
    column->addStretch(1);
    // Without this the labels and the picture would be the targets of the mouse. Now presses and
    // releases anywhere on the tile arrive at the tile itself. It has to come after all the
    // children have been created.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Google Drive leaves the switch and is answered by the last return, so each path gives a title.
QString ConnectionTypeButton::title(ConnectionType type)
{
    switch (type) {
    case ConnectionType::sftp:
        return QStringLiteral("SFTP");
    case ConnectionType::s3:
        return QStringLiteral("S3");
    case ConnectionType::googleDrive:
        break;
    }
    return QStringLiteral("Google Drive");
}

QString ConnectionTypeButton::subtitle(ConnectionType type)
{
    switch (type) {
    case ConnectionType::sftp:
        return QStringLiteral("Secure File Transfer Protocol");
    case ConnectionType::s3:
        return QStringLiteral("S3-compatible object storage");
    case ConnectionType::googleDrive:
        break;
    }
    // Signing in needs the build's OAuth client; without one, a synced Drive folder is the way in.
    return GoogleOAuthClient::clientID() ? QStringLiteral("Via your Google account")
                                         : QStringLiteral("Via a synced Google Drive folder");
}

// Returns early when nothing changes, so a repeated call causes no repaint.
void ConnectionTypeButton::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void ConnectionTypeButton::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path, so the half-pixel inset puts the border on whole
    // pixels. For a tile of 140 by 130 the shape runs from 0.5 to 139.5 across, and the outline is
    // not cut off at the edges.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border(Qt::gray);
    border.setAlphaF(0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.controlBackground);
    painter.drawRoundedRect(shape, 12, 12);
    if (m_hovered) {
        QColor fill = palette.appAccent;
        fill.setAlphaF(0.18);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, 12, 12);
        // The hover border replaces the faint grey one at full strength; it is drawn last so that
        // neither fill covers it.
        border = palette.appAccent;
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 12, 12);
    if (FocusRing::shows(this))
        FocusRing::draw(painter, rect(), 12);
}

void ConnectionTypeButton::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void ConnectionTypeButton::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

// Acts on release, as buttons do: dragging off the tile before letting go cancels the click. Other
// mouse buttons and an empty action do nothing.
void ConnectionTypeButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
        m_action();
}

void ConnectionTypeButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_action) {
        m_action();
        return;
    }
    // Keys the tile does not use, and all keys when it has no action, go to the base class, which
    // ignores them so that they can travel on to the parent.
    QWidget::keyPressEvent(event);
}

// ---- the page

RemoteContentView::RemoteContentView(ModelContext &context, RemoteConnectionCoordinator *connections,
                                     OpenConnection onOpen, QWidget *parent)
    : QScrollArea(parent)
    , m_context(context)
    , m_connections(connections)
    , m_onOpen(std::move(onOpen))
{
    // The page takes the viewport's width. As the horizontal scroll bar is off as well, tiles that
    // do not fit have to wrap.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keys go to the tiles and rows, each scrolled into view as it takes
    // them: the page itself would be a stop that shows nothing.
    setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);

    auto *newSection = new QVBoxLayout;
    newSection->setSpacing(12);
    newSection->addWidget(sectionTitle(QStringLiteral("New Connection"), page));
    auto *gridBox = new QWidget(page);
    m_grid = new QGridLayout(gridBox);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(gridSpacing);
    // Keeps the tiles packed at the top left; otherwise the grid would spread spare width between
    // the columns.
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (ConnectionType type : {ConnectionType::sftp, ConnectionType::s3, ConnectionType::googleDrive})
        m_tiles.append(new ConnectionTypeButton(type, [this, type] { newConnection(type); }, gridBox));
    // The tiles are one stop, walked with the arrows, so Tab goes on to the saved connections at once.
    m_tileStops = new RovingFocus([this] { return QList<QWidget *>(m_tiles.cbegin(), m_tiles.cend()); }, gridBox);
    // Called once the tiles are in m_tiles, as the list of stops is read from there.
    m_tileStops->refresh();
    newSection->addWidget(gridBox);
    column->addLayout(newSection);

    auto *savedSection = new QVBoxLayout;
    savedSection->setSpacing(12);
    savedSection->addWidget(sectionTitle(QStringLiteral("Saved Connections"), page));
    m_list = new SavedConnectionsList(
        m_context, connections,
        [this](const SavedRemoteConnection &connection) {
            if (m_onOpen)
                m_onOpen(connection);
        },
        [this](const SavedRemoteConnection &connection) { editConnection(connection); }, page);
    savedSection->addWidget(m_list);
    column->addLayout(savedSection);
    column->addStretch(1);
    setWidget(page);
    // So far the tiles have no grid cells. m_columns starts at 0 and the computed count is at
    // least 1, so this first call always places them.
    layTiles();
}

RemoteContentView::~RemoteContentView() = default;

// The base class goes first because it gives the viewport its new size, which layTiles reads.
void RemoteContentView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layTiles();
}

// Narrow panes wrap the tiles onto further rows.
void RemoteContentView::layTiles()
{
    const int available = viewport()->width() - 40;
    // The 40 taken off above is the page's left and right margin. A row of n tiles has one gap
    // fewer than tiles, so one gap is added before dividing by 140 + 12. A viewport of 332 leaves
    // 292, and 304 / 152 gives 2 columns; at 331 it is 1. The minimum of 1 keeps the divisions
    // below valid in a very narrow pane.
    const int columns = std::max(1, (available + gridSpacing) / (ConnectionTypeButton::tileWidth + gridSpacing));
    if (columns == m_columns)
        return;
    // Reached only when the count has changed. All tiles leave the grid before any is placed
    // again, so no old cell stays occupied.
    m_columns = columns;
    for (ConnectionTypeButton *tile : std::as_const(m_tiles))
        m_grid->removeWidget(tile);
    // Fills row by row: with 2 columns, index 2 goes to row 1, column 0.
    for (int index = 0; index < m_tiles.size(); ++index)
        m_grid->addWidget(m_tiles.at(index), index / columns, index % columns);
}

// Opens a sheet and returns without waiting for it. A sheet still open is deleted first, later in
// the event loop rather than at once. The new one deletes itself when closed, and m_sheet, being a
// QPointer, then becomes null by itself.
void RemoteContentView::showSheet(QDialog *sheet)
{
    if (m_sheet)
        m_sheet->deleteLater();
    m_sheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void RemoteContentView::takeFocus()
{
    QWidget *first = nullptr;
    if (!m_list->rows().isEmpty())
        first = m_list->rows().first();
    else
        first = m_tileStops->stop();
    if (!first) {
        // With neither a row nor a tile to take them, the keys go to the page. The NoFocus policy
        // keeps out Tab and clicks, not a direct setFocus.
        setFocus(Qt::OtherFocusReason);
        return;
    }
    first->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(first);
}

void RemoteContentView::newConnection(ConnectionType type)
{
    switch (type) {
    case ConnectionType::sftp:
        // The null pointer stands for a new connection; editConnection passes the record to the
        // same sheet class instead.
        showSheet(new SFTPConnectionSheet(m_context, nullptr, this));
        return;
    case ConnectionType::s3:
        showSheet(new S3ConnectionSheet(m_context, nullptr, this));
        return;
    case ConnectionType::googleDrive:
        break;
    }
    // Without the build's sign-in client, a Drive account is added through its synced folder.
    if (!GoogleOAuthClient::clientID()) {
        showSheet(new GoogleDriveDesktopConnectionSheet(m_context, nullptr, this));
        return;
    }
    // An account folder of the sync application is offered first, as it is
    // without sign-in; with none, the new connection signs in on the web,
    // and only a saved sheet puts the new record in the store. The folders
    // are looked for off the GUI thread: the home folder may be a slow mount.
    QCoro::connect(GoogleDriveDesktopFolder::discover(), this,
                   [this](const QList<GoogleDriveDesktopFolder> &folders) {
                       // Runs after newConnection has returned, once the folder search is done.
                       // The page is the connection's context, so nothing runs here if it has been
                       // destroyed by then.
                       if (folders.isEmpty())
                           showSheet(new GoogleDriveConnectionSheet(m_context, nullptr, this));
                       else
                           showSheet(new GoogleDriveDesktopConnectionSheet(m_context, nullptr, this));
                   });
}

// Tries the kinds in turn and opens the sheet for the first one that gives a record. If none does,
// no sheet opens.
void RemoteContentView::editConnection(const SavedRemoteConnection &connection)
{
    if (SFTPConnection *sftp = connection.sftp()) {
        showSheet(new SFTPConnectionSheet(m_context, sftp, this));
        return;
    }
    if (S3Connection *s3 = connection.s3()) {
        showSheet(new S3ConnectionSheet(m_context, s3, this));
        return;
    }
    GoogleDriveConnection *drive = connection.googleDrive();
    if (!drive)
        return;
    // A Drive connection with a local root path was set up through a synced folder, so it is
    // edited in the folder sheet and not in the sign-in one.
    if (drive->localRootPath()) {
        showSheet(new GoogleDriveDesktopConnectionSheet(m_context, drive, this));
        return;
    }
    showSheet(new GoogleDriveConnectionSheet(m_context, drive, this));
}
