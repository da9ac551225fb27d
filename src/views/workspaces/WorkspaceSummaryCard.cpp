/*
 * Turns a workspace snapshot into a header and a strip of equally wide tiles, one per pane.
 * setSnapshot() replaces the whole content and serves both the constructor and later changes. A
 * tile starts with a name it can work out at once and may swap in one that a worker thread looks
 * up, so tileTexts() can give a different answer a moment later. Tiles and background read their
 * colours while painting; the header icon is a stored pixmap, so changeEvent() has to redraw it.
 */
#include "views/workspaces/WorkspaceSummaryCard.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"
#include "views/workspaces/WorkspaceFonts.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr int cardPadding = 14;
constexpr int cardRadius = 10;
constexpr int tileRadius = 7;
constexpr int tileSpacing = 8;
constexpr int symbolSize = 20;

// One pane of the strip: its symbol over its folder's name, cut in the
// middle when it does not fit.
class PaneTile : public QWidget
{
public:
    // Remote is tested before Recents, so a pane flagged as both gets the cloud. The name given
    // here has to do until the lookup below ends, or for good if no lookup is needed.
    PaneTile(const WorkspaceSnapshot::Pane &pane, QWidget *parent)
        : QWidget(parent)
        , m_symbol(pane.isRemote ? QStringLiteral("cloud.fill")
                                 : pane.isRecents ? QStringLiteral("clock.fill") : QStringLiteral("folder.fill"))
        , m_text(WorkspaceSnapshot::Pane::quickDisplayName(pane.path, pane.isRemote, pane.isRecents))
    {
        setObjectName(QStringLiteral("workspacePaneTile"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumWidth(40);
        if (!WorkspaceSnapshot::Pane::needsFileSystem(pane.path, pane.isRemote, pane.isRecents))
            return;
        // The watcher is a child of the tile: if setSnapshot() deletes the tile while the lookup
        // still runs, the watcher goes too and the lambda is not called on a dead tile. It is
        // connected before setFuture(), so that a quick result is not missed.
        auto *watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
            m_text = watcher->result();
            setToolTip(m_text);
            update();
        });
        // The worker gets its own copy of the path, because the pane reference need not outlive
        // this constructor and the tile may be gone before the lookup ends.
        const QString path = pane.path;
        watcher->setFuture(QtConcurrent::run([path] { return WorkspaceSnapshot::Pane::systemLocalName(path); }));
        setToolTip(m_text);
    }

    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette &colors = AppPalette::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side puts the one-pixel outline on whole pixels; without it the
        // line would be smeared over two and cut at the widget's edge.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(frame, tileRadius, tileRadius);
        painter.fillPath(shape, colors.window);
        painter.setPen(QPen(AppPalette::withAlpha(colors.selectionTint, 0.5), 1));
        painter.drawPath(shape);
        painter.setClipPath(shape);

        const QFont caption = WorkspaceFonts::font(font(), WorkspaceFonts::Style::smallCaption, QFont::Medium);
        const QFontMetrics metrics(caption);
        const int spacing = 5;
        // Symbol, gap and text are centred as one block. With a text height of 15 the block is 20
        // + 5 + 15 = 40, so in a 96 pixel strip it starts at (96 - 40) / 2 = 28 and the text at
        // 53.
        const int blockHeight = symbolSize + spacing + metrics.height();
        const int top = (height() - blockHeight) / 2;
        const QIcon icon = SymbolIcons::icon(m_symbol);
        icon.paint(&painter, QRect((width() - symbolSize) / 2, top, symbolSize, symbolSize));

        const QRect textRect(4, top + symbolSize + spacing, width() - 8, metrics.height());
        painter.setFont(caption);
        painter.setPen(colors.secondaryText);
        painter.drawText(textRect, Qt::AlignCenter, metrics.elidedText(m_text, Qt::ElideMiddle, textRect.width()));
    }

private:
    QString m_symbol;
    QString m_text;
};

}

WorkspaceSummaryCard::WorkspaceSummaryCard(const WorkspaceSnapshot &snapshot, QWidget *parent)
    : QWidget(parent)
    , m_headerIcon(new QLabel(this))
    , m_headerText(new QLabel(this))
    , m_strip(new QWidget(this))
    , m_stripLayout(new QHBoxLayout(m_strip))
{
    setObjectName(QStringLiteral("workspaceSummaryCard"));
    m_headerText->setFont(WorkspaceFonts::font(font(), WorkspaceFonts::Style::subheadline, QFont::DemiBold));
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_headerIcon);
    header->addWidget(m_headerText);
    header->addStretch();

    m_strip->setFixedHeight(stripHeight);
    m_strip->setMaximumWidth(stripMaxWidth);
    m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(tileSpacing);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    layout->setSpacing(14);
    layout->addLayout(header);
    // Centred, and as wide as the card allows up to its limit.
    auto *centred = new QHBoxLayout;
    // The strip has a stretch of 100 against 1 on each side, so it takes nearly all the width
    // until it reaches stripMaxWidth; what is left over is then split evenly.
    centred->addStretch(1);
    centred->addWidget(m_strip, 100);
    centred->addStretch(1);
    layout->addLayout(centred);
    setSnapshot(snapshot);
}

void WorkspaceSummaryCard::setSnapshot(const WorkspaceSnapshot &snapshot)
{
    // Has to be set before drawHeaderIcon(), which picks its symbol from m_single.
    m_single = snapshot.viewMode == ViewMode::singlePane;
    drawHeaderIcon();
    m_headerText->setText(m_single ? QStringLiteral("Single pane") : QStringLiteral("Dual pane"));
    // takeAt() hands over only the layout item and leaves the tile a child of the strip, so both
    // are deleted here; otherwise old tiles would stay on screen under the new ones.
    while (QLayoutItem *item = m_stripLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const WorkspaceSnapshot::Pane &pane : snapshot.panes)
        m_stripLayout->addWidget(new PaneTile(pane, m_strip), 1);
}

void WorkspaceSummaryCard::drawHeaderIcon()
{
    const QString symbol = m_single ? QStringLiteral("rectangle") : QStringLiteral("rectangle.split.2x1");
    m_headerIcon->setPixmap(
        SymbolIcons::icon(symbol, SymbolIcons::Ink::secondary).pixmap(QSize(16, 16), devicePixelRatioF()));
}

void WorkspaceSummaryCard::changeEvent(QEvent *event)
{
    // A pixmap keeps the ink it was drawn in: draw it again in the new theme's.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        drawHeaderIcon();
    QWidget::changeEvent(event);
}

QString WorkspaceSummaryCard::headerText() const
{
    return m_headerText->text();
}

QStringList WorkspaceSummaryCard::tileTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_stripLayout->count(); ++i) {
        // PaneTile has no Q_OBJECT macro, so qobject_cast cannot be used on it and dynamic_cast
        // does the check.
        if (auto *tile = dynamic_cast<PaneTile *>(m_stripLayout->itemAt(i)->widget()))
            texts.append(tile->text());
    }
    return texts;
}

void WorkspaceSummaryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    painter.fillPath(shape, AppPalette::withAlpha(AppPalette::current().secondaryText, 0.08));
}
