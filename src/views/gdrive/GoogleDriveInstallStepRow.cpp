/*
 * Lays out one step as a horizontal row: a painted number badge, a column of texts that takes the
 * spare width, and an optional widget at the end. The constructor does the whole assembly;
 * afterwards only the badge has behaviour of its own, when it paints. Every child belongs to the
 * row through Qt's parent chain, so nothing here is deleted by hand.
 */
#include "views/gdrive/GoogleDriveInstallStepRow.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SecondaryLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The step number in a filled accent circle.
class StepBadge : public QWidget
{
public:
    // The number is turned into text once, with the digits of the default locale; the accessible
    // name built below uses plain QString::number instead.
    StepBadge(int number, QWidget *parent) : QWidget(parent), m_text(QLocale().toString(number))
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppPalette::current().appAccent);
        painter.drawEllipse(rect());
        QFont font = this->font();
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

}

GoogleDriveInstallStepRow::GoogleDriveInstallStepRow(int number, const QString &title, const QString &detail,
                                                     QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_action(action)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new StepBadge(number, this), 0, Qt::AlignTop);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *titleLabel = new QLabel(title, texts);
    QFont medium = titleLabel->font();
    medium.setWeight(QFont::Medium);
    titleLabel->setFont(medium);
    auto *detailLabel = new SecondaryLabel(detail, texts);
    detailLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(detailLabel);
    texts->setAccessibleName(QStringLiteral("Step ") + QString::number(number) + QStringLiteral(": ") + title
                             + QStringLiteral(". ") + detail);
    row->addWidget(texts, 1);
    row->addSpacing(12);
    // Reparenting hands the row ownership of the action, so callers may create it without a
    // parent. With a null action the texts take the remaining width.
    if (action) {
        action->setParent(this);
        row->addWidget(action, 0, Qt::AlignTop);
    }
}
