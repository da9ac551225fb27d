/*
 * Shows one operation's progress as a title row above a bar, or as a spinner leading the row with
 * no bar. setProgress() stores the values, and refresh() derives from them the texts, the
 * accessibility strings and the indicator to show; the widgets are made once, in the constructor,
 * and only updated afterwards. The accent colour takes its own path: applyAccent() runs at
 * construction and again at each palette change.
 */
#include "views/widgets/ProgressToastView.h"

#include "services/transfers/ToastCenter.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/IndeterminateProgressBar.h"
#include "views/widgets/SpinnerView.h"

#include <QEvent>
#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>

namespace {

constexpr int barHeight = 3;
constexpr double sweepPeriod = 1.6;
constexpr int progressScale = 1000;

// A one-line label that cuts its text in the middle to the width it is given.
class ElidingLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // The text is kept apart from QLabel's own, which would be drawn uncut. paintEvent() cuts it
    // afresh, so a change of width needs no new call here.
    void setFullText(const QString &text)
    {
        m_fullText = text;
        setToolTip(text);
        update();
    }
    QString fullText() const { return m_fullText; }
    QString shownText() const { return fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, contentsRect().width()); }
    // Asks for no width, so a long title can't push the byte text out of the fixed-width row; the
    // layout's stretch gives the title what is left.
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_fullText;
};

QFont sizedFont(const QWidget *widget, int pixels, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}

ProgressToastView::ProgressToastView(const ToastProgress &progress, QWidget *parent)
    : QWidget(parent)
    , m_title(new ElidingLabel(this))
    , m_bytes(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_indeterminate(new IndeterminateProgressBar(AppPalette::current().appAccent, barHeight, sweepPeriod, this))
    , m_spinner(new SpinnerView(14, this))
{
    setFixedWidth(toastWidth);
    setAttribute(Qt::WA_TransparentForMouseEvents);

    m_title->setFont(sizedFont(this, 12, QFont::Medium));
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bytes->setFont(sizedFont(this, 11, QFont::Normal));
    m_bytes->setForegroundRole(QPalette::PlaceholderText);
    // Keeps the byte text at its hinted width: a lack of room is taken from the title, which can
    // be cut.
    m_bytes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_bar->setRange(0, progressScale);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(barHeight + 1);

    // The title row above the bar; in the spinner look the spinner leads the row.
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(12);
    m_titleRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_titleRow->addWidget(m_title, 1);
    m_titleRow->addWidget(m_bytes, 0, Qt::AlignVCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(m_titleRow);
    layout->addWidget(m_bar);
    layout->addWidget(m_indeterminate);

    applyAccent();
    setProgress(progress);
}

// An unknown total and one below 1 both give nothing, which also keeps zero out of the division.
// More completed than expected is capped: 120 of 100 gives 1.0.
std::optional<double> ProgressToastView::fraction(const ToastProgress &progress)
{
    if (!progress.total || *progress.total < 1)
        return std::nullopt;
    return std::min(static_cast<double>(progress.completed) / static_cast<double>(*progress.total), 1.0);
}

QString ProgressToastView::accessibilityValue(const ToastProgress &progress)
{
    // Answered before the fraction, so the spinner look states no percentage even when a total is
    // known.
    if (progress.indicator == ToastProgress::Indicator::spinner)
        return QStringLiteral("In progress");
    const std::optional<double> done = fraction(progress);
    if (!done)
        return QStringLiteral("Preparing");
    const QLocale locale;
    return locale.toString(qRound(*done * 100.0)) + locale.percent();
}

void ProgressToastView::setProgress(const ToastProgress &progress)
{
    m_progress = progress;
    refresh();
}

// Shows exactly one of the spinner, the bar and the indeterminate bar: the spinner when asked for,
// else the bar if fraction() has a value. With 1 of 3 done, the bar stands at 333 of 1000 and the
// description reads 33 percent.
void ProgressToastView::refresh()
{
    const bool spinner = m_progress.indicator == ToastProgress::Indicator::spinner;
    const std::optional<double> done = fraction(m_progress);
    const std::optional<QString> byteText =
        spinner ? std::nullopt : ToastCenter::byteProgressText(m_progress.completed, m_progress.total);

    m_spinner->setVisible(spinner);
    m_titleRow->setSpacing(spinner ? 10 : 12);
    m_bytes->setVisible(byteText.has_value());
    m_bytes->setText(byteText.value_or(QString()));
    m_bar->setVisible(!spinner && done.has_value());
    m_bar->setValue(done ? qRound(*done * progressScale) : 0);
    m_indeterminate->setVisible(!spinner && !done.has_value());
    // The cast holds because the constructor makes m_title an ElidingLabel, a class local to this
    // file; the header knows it as a QLabel.
    static_cast<ElidingLabel *>(m_title)->setFullText(m_progress.title);

    setAccessibleName(m_progress.title);
    setAccessibleDescription(accessibilityValue(m_progress));
}

void ProgressToastView::changeEvent(QEvent *event)
{
    // applyAccent() sets the palette of the child bar, not of this view, so it doesn't bring the
    // event back here.
    if (event->type() == QEvent::PaletteChange)
        applyAccent();
    QWidget::changeEvent(event);
}

void ProgressToastView::applyAccent()
{
    const QColor accent = AppPalette::current().appAccent;
    QPalette tinted = m_bar->palette();
    tinted.setColor(QPalette::Highlight, accent);
    m_bar->setPalette(tinted);
    m_indeterminate->setColor(accent);
}

QString ProgressToastView::shownTitle() const
{
    return static_cast<ElidingLabel *>(m_title)->shownText();
}
