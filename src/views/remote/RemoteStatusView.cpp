/*
 * Shows a centred column of symbol, title, message and button, filled from one Content value.
 * setContent replaces all that is shown and switches the button between its idle and busy looks.
 * fitTexts sizes the two labels again after each new content and each resize. A click runs
 * whatever the public action holds at that moment, so it can be set or replaced after
 * construction.
 */
#include "views/remote/RemoteStatusView.h"

#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The spinner is a child of the button, so m_button must stay declared before m_spinner: members
// are initialised in the order of the class, not of this list.
RemoteStatusView::RemoteStatusView(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_title(new QLabel(this))
    , m_message(new SecondaryLabel(QString(), this))
    , m_button(new QPushButton(this))
    , m_spinner(new SpinnerView(14, m_button))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // This stretch and the equal one at the end keep the column in the vertical middle.
    layout->addStretch(1);
    m_symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_texts = new QWidget(this);
    auto *texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(6);
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPixelSize(15);
    m_title->setFont(headline);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // Plain text keeps a message with angle brackets from being read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    layout->addWidget(m_texts, 0, Qt::AlignHCenter);

    m_button->setDefault(true);
    m_button->setMinimumHeight(30);
    m_spinner->hide();
    connect(m_button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view without an action ignores the click.
        if (action)
            action();
    });
    layout->addSpacing(4);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void RemoteStatusView::setContent(const Content &content)
{
    m_content = content;
    m_symbol->setPixmap(SymbolIcons::icon(content.symbol, SymbolIcons::Ink::secondary).pixmap(42));
    m_title->setText(content.title);
    m_message->setText(content.message);
    fitTexts();
    m_button->setEnabled(!content.isBusy);
    if (content.isBusy) {
        m_button->setIcon(QIcon());
        // The spaces keep the title clear of the spinner, which lies on top of the button and is
        // in no layout.
        m_button->setText(QStringLiteral("      ")
                          + (content.busyTitle.isEmpty() ? content.actionTitle : content.busyTitle));
        // Half the spare height centres it: hints of 30 and 14 give a y of 8.
        m_spinner->move(10, (m_button->sizeHint().height() - m_spinner->sizeHint().height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
        m_button->setIcon(SymbolIcons::icon(content.actionSymbol, SymbolIcons::Ink::text));
        m_button->setText(content.actionTitle);
    }
}

void RemoteStatusView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTexts();
}

// The 40 is the layout's left and right margins. A pane 500 wide gives 340, one of 300 gives 260,
// and one of 100 gives the lower bound of 120.
void RemoteStatusView::fitTexts()
{
    // The texts wrap within 340 pixels, or the pane's width when it is
    // narrower, and take the height their lines need.
    const int width = std::max(120, std::min(maxTextWidth, this->width() - 40));
    m_texts->setFixedWidth(width);
    // A label that was never given a text has no height for a width (-1): it takes none.
    const auto heightOf = [width](const QLabel *label) { return std::max(0, label->heightForWidth(width)); };
    m_title->setFixedHeight(heightOf(m_title));
    m_message->setFixedHeight(heightOf(m_message));
}
