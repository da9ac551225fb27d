/*
 * Shows one of four stacked pages, chosen from the selected items, the current folder and the item
 * read for that folder. A change of selection or folder goes through two steps: followSubject()
 * starts or resets the loader when the described path changes, then updateContent() picks the page
 * and fills it from the present state. Signals of the loader and the size manager lead to
 * updateContent() alone, so late facts appear without starting another load. FileDetailsRules
 * makes the choices and most texts, while the panel keeps the widgets and the order of events.
 */
#include "views/details/FileDetailsPanel.h"

#include "models/FileDateFormatter.h"
#include "platform/DetachedTask.h"
#include "services/local/FolderSizeManager.h"
#include "views/details/FileDetailsLoader.h"
#include "views/details/FilePreviewButton.h"
#include "views/details/VolumeStorageDetails.h"
#include "views/widgets/ContentUnavailableView.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"

#include <QCoroFuture>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QtConcurrent>

namespace {

// A symbol drawn in its ink at paint time, so it follows a theme switch.
class SymbolImage : public QWidget
{
public:
    SymbolImage(QString symbol, int side, SymbolIcons::Ink ink, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_ink(ink)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        SymbolIcons::icon(m_symbol, m_ink).paint(&painter, rect());
    }

private:
    QString m_symbol;
    SymbolIcons::Ink m_ink;
};

// Each string serves three times: as the visible label, as the object name of the value, and as
// the key by which setFact() and factText() find the row. The order here is the order on the page.
// A new fact must be added here before setFact() may use it.
const QStringList &factLabels()
{
    static const QStringList labels = {QStringLiteral("Kind"),     QStringLiteral("Size"),
                                       QStringLiteral("Dimensions"), QStringLiteral("Created"),
                                       QStringLiteral("Modified"), QStringLiteral("Where")};
    return labels;
}

QFont headlineFont(QFont font)
{
    font.setBold(true);
    return font;
}

}

// The size manager is borrowed and may be null. The loader and the pages are children of the panel
// and are deleted with it.
FileDetailsPanel::FileDetailsPanel(FolderSizeManager *sizeManager, QWidget *parent)
    : QWidget(parent)
    , m_sizeManager(sizeManager)
    , m_storedLookup(FileDetailsRules::sharedStoreLookup())
    , m_loader(new FileDetailsLoader(this))
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("detailsPanel"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    m_volume = new VolumeStorageDetails(m_pages);
    m_pages->addWidget(m_volume);

    // Several items: counts and bytes.
    m_summaryPage = new QWidget(m_pages);
    m_summaryPage->setObjectName(QStringLiteral("selectionSummary"));
    auto *summary = new QVBoxLayout(m_summaryPage);
    summary->setSpacing(12);
    summary->addStretch(1);
    summary->addWidget(new SymbolImage(QStringLiteral("square.stack.3d.up"), 56, SymbolIcons::Ink::symbol, m_summaryPage), 0,
                       Qt::AlignHCenter);
    m_summaryTitle = new QLabel(m_summaryPage);
    m_summaryTitle->setObjectName(QStringLiteral("summaryTitle"));
    m_summaryTitle->setFont(headlineFont(m_summaryTitle->font()));
    m_summaryTitle->setAlignment(Qt::AlignCenter);
    summary->addWidget(m_summaryTitle);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    m_summaryFolders = new SecondaryLabel(QString(), m_summaryPage);
    m_summaryFolders->setObjectName(QStringLiteral("summaryFolders"));
    m_summaryFolders->setAlignment(Qt::AlignCenter);
    m_summaryFiles = new SecondaryLabel(QString(), m_summaryPage);
    m_summaryFiles->setObjectName(QStringLiteral("summaryFiles"));
    m_summaryFiles->setAlignment(Qt::AlignCenter);
    lines->addWidget(m_summaryFolders);
    lines->addWidget(m_summaryFiles);
    summary->addLayout(lines);
    // Symbol and text share one widget, so that updateSummary() can hide both in one call.
    m_summaryCaption = new QWidget(m_summaryPage);
    auto *caption = new QHBoxLayout(m_summaryCaption);
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(4);
    caption->addStretch(1);
    caption->addWidget(new SymbolImage(QStringLiteral("info.circle"), 12, SymbolIcons::Ink::secondary, m_summaryCaption));
    m_summaryCaptionText = new SecondaryLabel(QString(), m_summaryCaption);
    m_summaryCaptionText->setObjectName(QStringLiteral("summaryCaption"));
    m_summaryCaptionText->setOpacity(0.75);
    QFont small = m_summaryCaptionText->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_summaryCaptionText->setFont(small);
    caption->addWidget(m_summaryCaptionText);
    caption->addStretch(1);
    summary->addWidget(m_summaryCaption);
    summary->addStretch(1);
    m_pages->addWidget(m_summaryPage);

    m_noSelection = new ContentUnavailableView(QStringLiteral("No Selection"), QStringLiteral("sidebar.right"),
                                               QStringLiteral("Select a file or folder to see its details"), m_pages);
    m_noSelection->setObjectName(QStringLiteral("noSelection"));
    m_pages->addWidget(m_noSelection);

    // One item: preview, name, kind and facts.
    auto *scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("itemDetails"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so long texts have to wrap instead of scrolling
    // sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keys stay with the list the panel describes: the page is no Tab
    // stop, which would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    ScrollerStyler::style(scroll);
    m_detailsPage = scroll;
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // The button gets the loader itself; the panel hands it the item and does not pass on preview
    // changes.
    m_previewButton = new FilePreviewButton(m_loader, content);
    column->addWidget(m_previewButton);
    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    m_name = new QLabel(content);
    m_name->setObjectName(QStringLiteral("itemName"));
    m_name->setFont(headlineFont(m_name->font()));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    // A file name may contain markup such as "<b>", which must show as typed.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_kind = new SecondaryLabel(QString(), content);
    m_kind->setObjectName(QStringLiteral("itemKind"));
    m_kind->setAlignment(Qt::AlignCenter);
    titleBlock->addWidget(m_name);
    titleBlock->addWidget(m_kind);
    column->addLayout(titleBlock);
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    m_facts = new QGridLayout;
    m_facts->setHorizontalSpacing(12);
    m_facts->setVerticalSpacing(10);
    // The values ask for no width of their own, so their column has to take all that the labels
    // leave.
    m_facts->setColumnStretch(1, 1);
    int row = 0;
    for (const QString &label : factLabels()) {
        auto *name = new SecondaryLabel(label, content);
        name->setAlignment(Qt::AlignRight | Qt::AlignTop);
        auto *value = new QLabel(content);
        value->setObjectName(label);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A path without spaces must still wrap inside the panel.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_facts->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
        m_facts->addWidget(value, row, 1);
        // Label and value are kept together, because a fact without a value hides both.
        m_factRows.insert(label, {name, value});
        ++row;
    }
    column->addLayout(m_facts);
    column->addStretch(1);
    scroll->setWidget(content);
    m_pages->addWidget(m_detailsPage);

    // Only these two facts appear as text on the page; the preview signals are left unconnected
    // here.
    connect(m_loader, &FileDetailsLoader::pixelSizeChanged, this, &FileDetailsPanel::updateContent);
    connect(m_loader, &FileDetailsLoader::creationDateChanged, this, &FileDetailsPanel::updateContent);
    // Without a manager nothing reports sizes, and folderSizes() leaves its part of the answer
    // empty.
    if (m_sizeManager) {
        connect(m_sizeManager, &FolderSizeManager::sizesChanged, this, &FileDetailsPanel::updateContent);
        connect(m_sizeManager, &FolderSizeManager::calculatingChanged, this, &FileDetailsPanel::updateContent);
    }
    // No content has been worked out yet, so this page stands until a setter brings a change.
    m_pages->setCurrentWidget(m_noSelection);
}

// Marks a folder read that is still running as outdated. Once the panel is gone, the QPointer in
// readCurrentFolderItem() stops that read from touching it.
FileDetailsPanel::~FileDetailsPanel()
{
    ++m_folderGeneration;
}

void FileDetailsPanel::setItems(const QList<FileItem> &items)
{
    // An equal list is dropped here, so setting the same selection again costs no refill.
    if (items == m_items)
        return;
    m_items = items;
    // The loader is brought in line first: when there is no subject left, its facts are cleared
    // before the page is worked out.
    followSubject();
    updateContent();
}

void FileDetailsPanel::setCurrentFolder(const std::optional<QString> &folder)
{
    if (folder == m_currentFolder)
        return;
    m_currentFolder = folder;
    // Raised for an absent folder too, so that a read still under way cannot put the old folder's
    // item back.
    const quint64 generation = ++m_folderGeneration;
    // Until the read returns, m_currentFolderItem still holds what it held before, which is why
    // subject() passes the rules the folder's path along with the item.
    if (folder)
        startDetached(readCurrentFolderItem(*folder, generation), QStringLiteral("Read the shown folder"));
    else
        m_currentFolderItem.reset();
    followSubject();
    updateContent();
}

// Only the displayed sizes depend on the lookup, so the page is refilled and the loader left
// alone.
void FileDetailsPanel::setStoredSizeLookup(FileDetailsRules::StoredSizeLookup lookup)
{
    m_storedLookup = std::move(lookup);
    updateContent();
}

// Both parameters are taken by value, as the coroutine goes on after the caller's string may be
// gone.
QCoro::Task<> FileDetailsPanel::readCurrentFolderItem(QString folder, quint64 generation)
{
    QPointer<FileDetailsPanel> self(this);
    // The shown folder may lie on a slow mount: its one stat runs on a worker.
    QFuture<FileItem> reading = QtConcurrent::run([folder] { return FileItem::fromPath(folder); });
    const FileItem item = co_await reading;
    // Moving from a slow folder at generation 1 to another at generation 2 makes the first read
    // return to 1 against 2, and its item is dropped.
    if (!self || m_folderGeneration != generation)
        co_return;
    m_currentFolderItem = item;
    // The item just read may give the panel a subject it did not have when the folder was set, so
    // the loader is checked again.
    followSubject();
    updateContent();
    Q_EMIT currentFolderItemChanged();
}

// Worked out anew on each call from the three members, so there is no stored subject to keep in
// step.
std::optional<FileItem> FileDetailsPanel::subject() const
{
    return FileDetailsRules::subjectItem(m_items, m_currentFolder, m_currentFolderItem);
}

void FileDetailsPanel::followSubject()
{
    const std::optional<FileItem> current = subject();
    const std::optional<QString> id = current ? std::optional(current->id) : std::nullopt;
    // A reloaded item of the same path keeps what was loaded for it.
    if (m_hasLoadedSubject && id == m_loadedSubjectId)
        return;
    m_hasLoadedSubject = true;
    m_loadedSubjectId = id;
    if (current)
        startDetached(m_loader->load(*current), QStringLiteral("Load the details of an item"));
    else
        m_loader->reset();
}

// Gathers the sizes as they are now. The answer is a snapshot, so updateContent() has to run again
// when the manager reports a change.
FileDetailsRules::FolderSizes FileDetailsPanel::folderSizes() const
{
    FileDetailsRules::FolderSizes sizes;
    if (m_sizeManager) {
        sizes.sizes = m_sizeManager->sizes();
        sizes.calculating = m_sizeManager->calculating();
    }
    sizes.stored = m_storedLookup;
    return sizes;
}

// May be called at any time and as often as needed: it reads the present state and starts no load.
// The page in front is filled again each time, while the others keep their old texts.
void FileDetailsPanel::updateContent()
{
    const std::optional<FileItem> current = subject();
    // Remembered for factText(), which must not answer from the details page while another one is
    // in front.
    m_page = FileDetailsRules::page(m_items, current);
    switch (m_page) {
    case FileDetailsRules::Page::volume:
        // The volume and details pages both read the subject without a check, so page() may name
        // them only when there is one.
        m_volume->setVolume(current->id);
        m_pages->setCurrentWidget(m_volume);
        break;
    case FileDetailsRules::Page::summary:
        updateSummary();
        m_pages->setCurrentWidget(m_summaryPage);
        break;
    case FileDetailsRules::Page::noSelection:
        m_pages->setCurrentWidget(m_noSelection);
        break;
    case FileDetailsRules::Page::details:
        updateDetails(*current);
        m_pages->setCurrentWidget(m_detailsPage);
        break;
    }
}

void FileDetailsPanel::updateSummary()
{
    m_summary = FileDetailsRules::summary(m_items, folderSizes());
    m_summaryTitle->setText(m_summary.title);
    // A line the summary does not have is emptied and hidden, so it takes no room in the layout.
    m_summaryFolders->setText(m_summary.folderLine.value_or(QString()));
    m_summaryFolders->setVisible(m_summary.folderLine.has_value());
    m_summaryFiles->setText(m_summary.fileLine.value_or(QString()));
    m_summaryFiles->setVisible(m_summary.fileLine.has_value());
    m_summaryCaptionText->setText(m_summary.caption.value_or(QString()));
    m_summaryCaption->setVisible(m_summary.caption.has_value());
}

// An absent value hides the label together with its text, so no bare label is left. The label must
// be one of factLabels(): an unknown one yields null widgets, which are used without a check.
void FileDetailsPanel::setFact(const QString &label, const std::optional<QString> &value)
{
    const auto [name, text] = m_factRows.value(label);
    name->setVisible(value.has_value());
    text->setVisible(value.has_value());
    text->setText(value.value_or(QString()));
}

void FileDetailsPanel::updateDetails(const FileItem &item)
{
    m_previewButton->setItem(item);
    m_name->setText(item.displayName());
    const QString kind = item.kindDescription();
    m_kind->setText(kind);
    setFact(QStringLiteral("Kind"), kind);
    setFact(QStringLiteral("Size"), FileDetailsRules::sizeText(item, folderSizes()));
    // Dimensions and creation date come from the loader, which finds them later than the item. Its
    // signals bring another pass through here, and a fact it does not have hides its row.
    const std::optional<QSizeF> pixels = m_loader->pixelSize();
    setFact(QStringLiteral("Dimensions"), pixels ? std::optional(FileDetailsRules::dimensionsText(*pixels)) : std::nullopt);
    const std::optional<qint64> created = m_loader->creationDate();
    setFact(QStringLiteral("Created"), created ? std::optional(FileDateFormatter::string(*created)) : std::nullopt);
    // A missing modification date keeps its row and shows "--", unlike a missing creation date,
    // whose row disappears.
    setFact(QStringLiteral("Modified"),
            item.modificationDate ? FileDateFormatter::string(*item.modificationDate) : QStringLiteral("--"));
    setFact(QStringLiteral("Where"), FileDetailsRules::whereText(item));
}

std::optional<QString> FileDetailsPanel::factText(const QString &label) const
{
    const auto row = m_factRows.constFind(label);
    // isHidden() tells whether setFact() hid the value itself. isVisible() would also be false
    // while the panel or its window is not shown, and the facts could not be read then.
    if (row == m_factRows.constEnd() || m_page != FileDetailsRules::Page::details || row->second->isHidden())
        return std::nullopt;
    return row->second->text();
}
