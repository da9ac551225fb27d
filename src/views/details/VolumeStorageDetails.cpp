/*
 * Fills a three-page widget (spinner, unavailable notice, figures) from readings of a volume taken
 * on a worker thread. Showing the widget, changing the path while it is visible and a timer tick
 * all lead through startRefresh() into the refresh() coroutine, whose result reaches the labels
 * through applyResult(). The coroutine resumes on the GUI thread, so widgets are not touched from
 * the worker. m_generation ties the runs together: starting a read or hiding the widget raises it,
 * and a read that comes back to a different number drops its result.
 */
#include "views/details/VolumeStorageDetails.h"

#include "platform/DesktopLaunch.h"
#include "platform/DetachedTask.h"
#include "platform/Formatting.h"
#include "views/details/StorageUsageBar.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ContentUnavailableView.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SymbolIcons.h"

#include <QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QHideEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QtConcurrent>

namespace {

enum class Swatch { used, purgeable, free };

// The legend's dot, coloured like its share of the bar.
class LegendDot : public QWidget
{
public:
    LegendDot(Swatch swatch, QWidget *parent)
        : QWidget(parent)
        , m_swatch(swatch)
    {
        setFixedSize(8, 8);
    }

protected:
    // The colours are looked up at each paint instead of being stored, so a repaint uses whatever
    // palette is current at that moment.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette &colors = AppPalette::current();
        // Swatch::free has no branch below; it keeps this starting fill.
        QColor fill = colors.quaternaryFill;
        if (m_swatch == Swatch::used)
            fill = colors.appAccent;
        else if (m_swatch == Swatch::purgeable)
            fill = AppPalette::withAlpha(colors.appAccent, 0.35);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
    }

private:
    Swatch m_swatch;
};

// Lays out the dot, the title and, pushed to the right by the stretch, a figure that starts empty.
// The figure's label is not returned: setLegendRow() finds it again by the object name "value", so
// the name has to match in both places.
QWidget *legendRow(const QString &title, Swatch swatch, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(title);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new LegendDot(swatch, row));
    layout->addWidget(new SecondaryLabel(title, row));
    layout->addStretch(1);
    auto *value = new QLabel(row);
    value->setObjectName(QStringLiteral("value"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value);
    return row;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Carries both lookups back from a single worker run. Either can be empty without the other.
struct VolumeRead
{
    std::optional<VolumeStorageInfo> info;
    std::optional<DiskUsageTool::Entry> tool;
};

}

// Builds the pages and leaves the spinner current. No read starts here because m_volume is still
// empty; the first one comes from showEvent(), or from setVolume() if the widget is already
// visible.
VolumeStorageDetails::VolumeStorageDetails(QWidget *parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("volumeStorage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    m_loadingPage = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addWidget(new SpinnerView(24, m_loadingPage), 0, Qt::AlignCenter);
    m_pages->addWidget(m_loadingPage);

    m_unavailablePage = new ContentUnavailableView(QStringLiteral("Storage Unavailable"), QStringLiteral("internaldrive"),
                                                   QStringLiteral("Couldn't read this disk's capacity"), m_pages);
    m_pages->addWidget(m_unavailablePage);

    auto *scroll = new QScrollArea(m_pages);
    // The content follows the viewport's width, which matters because the horizontal scroll bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollerStyler::style(scroll);
    m_shownPage = scroll;
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    m_icon = new QLabel(content);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setPixmap(SymbolIcons::themeIcon(QStringLiteral("drive-harddisk")).pixmap(96, 96));
    column->addWidget(m_icon);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    m_name = new QLabel(content);
    m_name->setObjectName(QStringLiteral("volumeName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont headline = m_name->font();
    headline.setBold(true);
    m_name->setFont(headline);
    m_subtitle = new SecondaryLabel(QString(), content);
    m_subtitle->setObjectName(QStringLiteral("volumeSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    titleBlock->addWidget(m_name);
    titleBlock->addWidget(m_subtitle);
    column->addLayout(titleBlock);
    column->addWidget(divider(content));

    auto *summary = new QVBoxLayout;
    summary->setSpacing(12);
    auto *figures = new QHBoxLayout;
    m_available = new QLabel(content);
    m_available->setObjectName(QStringLiteral("availableBytes"));
    QFont big = m_available->font();
    big.setBold(true);
    // Scales the font the label already has, so a 10 pt default becomes 15.5 pt.
    big.setPointSizeF(big.pointSizeF() * 1.55);
    m_available->setFont(big);
    figures->addWidget(m_available, 0, Qt::AlignBaseline);
    figures->addWidget(new SecondaryLabel(QStringLiteral("available"), content), 0, Qt::AlignBaseline);
    figures->addStretch(1);
    m_ofTotal = new SecondaryLabel(QString(), content);
    m_ofTotal->setObjectName(QStringLiteral("ofTotal"));
    figures->addWidget(m_ofTotal, 0, Qt::AlignBaseline);
    summary->addLayout(figures);
    m_bar = new StorageUsageBar(content);
    summary->addWidget(m_bar);
    auto *legend = new QVBoxLayout;
    legend->setSpacing(6);
    m_usedRow = legendRow(QStringLiteral("Used"), Swatch::used, content);
    m_purgeableRow = legendRow(QStringLiteral("Purgeable"), Swatch::purgeable, content);
    m_freeRow = legendRow(QStringLiteral("Free"), Swatch::free, content);
    legend->addWidget(m_usedRow);
    legend->addWidget(m_purgeableRow);
    legend->addWidget(m_freeRow);
    summary->addLayout(legend);
    column->addLayout(summary);
    column->addWidget(divider(content));

    m_settingsButton = new QPushButton(SymbolIcons::icon(QStringLiteral("internaldrive")), QStringLiteral("Storage Settings…"),
                                       content);
    m_settingsButton->setObjectName(QStringLiteral("storageSettings"));
    m_settingsButton->setMinimumHeight(30);
    // Stays hidden until applyResult() is given a tool to open.
    m_settingsButton->hide();
    connect(m_settingsButton, &QPushButton::clicked, this, &VolumeStorageDetails::openStorageSettings);
    column->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);
    m_pages->addWidget(m_shownPage);
    m_pages->setCurrentWidget(m_loadingPage);

    // Only the interval is set here. The timer runs between showEvent() and hideEvent(), so a
    // hidden widget causes no disk reads.
    m_timer.setInterval(refreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &VolumeStorageDetails::startRefresh);
}

// A path set while the widget is hidden is only stored, and showEvent() reads it later. While
// visible, the read starts at once instead of waiting up to 15 seconds for the next tick. Setting
// the same path again does nothing.
void VolumeStorageDetails::setVolume(const QString &path)
{
    if (path == m_volume)
        return;
    m_volume = path;
    if (isVisible())
        startRefresh();
}

void VolumeStorageDetails::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
    // The first tick is a full interval away, so showing the widget reads straight away.
    startRefresh();
}

void VolumeStorageDetails::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
    ++m_generation; // a read still running is dropped
}

// With no path set there is nothing to read and the current page stays. The coroutine is detached
// because events and timer ticks cannot await it.
void VolumeStorageDetails::startRefresh()
{
    if (m_volume.isEmpty())
        return;
    startDetached(refresh(), QStringLiteral("Read the storage of a volume"));
}

// Takes a number before the work goes to the worker and compares it afterwards. If a tick starts
// read 4 and setVolume() starts read 5 before it ends, read 4 finds m_generation at 5 and stops,
// so a slow answer for the old path cannot overwrite the new one. The worker itself is not
// interrupted; only its result is ignored.
QCoro::Task<> VolumeStorageDetails::refresh()
{
    // The widget may be destroyed during the co_await; the QPointer then turns null, which a plain
    // `this` would not show.
    QPointer<VolumeStorageDetails> self(this);
    const quint64 generation = ++m_generation;
    const QString path = m_volume;
    // The path is captured by value, so the worker reads no member of the widget.
    QFuture<VolumeRead> reading = QtConcurrent::run([path] {
        return VolumeRead{VolumeStorageInfo::load(path), DiskUsageTool::find()};
    });
    const VolumeRead read = co_await reading;
    // The pointer has to be tested first, since m_generation belongs to the widget that may be
    // gone.
    if (!self || m_generation != generation)
        co_return;
    applyResult(read.info, read.tool);
}

// Works on rows built by legendRow(), which gives the figure's label the name looked up here.
void VolumeStorageDetails::setLegendRow(QWidget *row, qint64 bytes)
{
    row->findChild<QLabel *>(QStringLiteral("value"))->setText(Formatting::byteCount(bytes));
}

void VolumeStorageDetails::applyResult(const std::optional<VolumeStorageInfo> &info,
                                       const std::optional<DiskUsageTool::Entry> &tool)
{
    // The members are set before either path emits refreshed(), so a slot that asks for state() or
    // info() gets the new result.
    m_info = info;
    m_tool = tool;
    m_state = info ? State::shown : State::unavailable;
    // The labels keep their earlier texts behind the unavailable page; the next read that succeeds
    // fills them again.
    if (!info) {
        m_pages->setCurrentWidget(m_unavailablePage);
        Q_EMIT refreshed();
        return;
    }
    m_name->setText(info->name);
    m_subtitle->setText(info->subtitle());
    m_available->setText(Formatting::byteCount(info->available));
    m_ofTotal->setText(QStringLiteral("of ") + Formatting::byteCount(info->total));
    const qint64 used = info->used();
    const qint64 purgeable = info->purgeable();
    // The clamp keeps a negative purgeable figure out of the bar: -4096 would go in as 0.
    m_bar->setFigures(info->total, used, std::max<qint64>(0, purgeable));
    setLegendRow(m_usedRow, used);
    setLegendRow(m_purgeableRow, purgeable);
    // The row appears from one byte upwards; zero or a negative figure hides it, along with the
    // text just set.
    m_purgeableRow->setVisible(purgeable >= 1);
    setLegendRow(m_freeRow, info->free);
    m_settingsButton->setVisible(tool.has_value());
    if (tool)
        m_settingsButton->setToolTip(QStringLiteral("Open Storage in ") + tool->name);
    m_pages->setCurrentWidget(m_shownPage);
    Q_EMIT refreshed();
}

// Can also be called without the button, hence the test for a tool. An empty string from launch()
// counts as success; other text is passed on as the reason for the failure, with the top-level
// window.
void VolumeStorageDetails::openStorageSettings()
{
    if (!m_tool)
        return;
    if (const QString reason = DiskUsageTool::launch(*m_tool); !reason.isEmpty())
        DesktopLaunch::reportFailure(QStringLiteral("Failed to start ") + m_tool->name,
                                     QStringLiteral("Couldn't Open ") + m_tool->name, reason, window());
}
