#pragma once

#include "models/FileItem.h"
#include "views/details/FileDetailsRules.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class FileDetailsLoader;
class FilePreviewButton;
class FolderSizeManager;
class QGridLayout;
class QLabel;
class QStackedWidget;
class SecondaryLabel;
class VolumeStorageDetails;

// The inspector beside a local file list. It describes one subject: the
// single selected item or, with nothing selected, the folder the list shows:
// a preview, its name and kind and a table of facts; the volume's storage
// when the subject is the root folder; a summary of counts and bytes for
// several items; "No Selection" when there is nothing to describe. Folder
// sizes come from the list's size manager and the persisted store; the
// panel never starts a measurement.
class FileDetailsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit FileDetailsPanel(FolderSizeManager *sizeManager, QWidget *parent = nullptr);
    ~FileDetailsPanel() override;

    // The list's selected items in list order.
    void setItems(const QList<FileItem> &items);
    // The folder the list shows; nothing in Recents.
    void setCurrentFolder(const std::optional<QString> &folder);
    // Where persisted folder sizes are looked up (the shared store unless a test says otherwise).
    void setStoredSizeLookup(FileDetailsRules::StoredSizeLookup lookup);

    std::optional<FileItem> subject() const;
    FileDetailsRules::Page page() const { return m_page; }
    FileDetailsLoader *loader() const { return m_loader; }
    VolumeStorageDetails *volumeDetails() const { return m_volume; }
    FilePreviewButton *previewButton() const { return m_previewButton; }
    // The value shown in a fact row ("Kind", "Size", …); nothing when the row is absent.
    std::optional<QString> factText(const QString &label) const;
    const FileDetailsRules::Summary &shownSummary() const { return m_summary; }

Q_SIGNALS:
    // The shown folder's own item was read (or dropped): the subject may have changed.
    void currentFolderItemChanged();

private:
    QCoro::Task<> readCurrentFolderItem(QString folder, quint64 generation);
    void updateContent();
    void updateDetails(const FileItem &item);
    void updateSummary();
    void followSubject();
    void setFact(const QString &label, const std::optional<QString> &value);
    FileDetailsRules::FolderSizes folderSizes() const;

    QPointer<FolderSizeManager> m_sizeManager;
    FileDetailsRules::StoredSizeLookup m_storedLookup;
    QList<FileItem> m_items;
    std::optional<QString> m_currentFolder;
    std::optional<FileItem> m_currentFolderItem;
    quint64 m_folderGeneration = 0;
    std::optional<QString> m_loadedSubjectId;
    bool m_hasLoadedSubject = false;
    FileDetailsRules::Page m_page = FileDetailsRules::Page::noSelection;
    FileDetailsRules::Summary m_summary;

    FileDetailsLoader *m_loader;
    QStackedWidget *m_pages;
    VolumeStorageDetails *m_volume;
    QWidget *m_summaryPage;
    QLabel *m_summaryTitle;
    SecondaryLabel *m_summaryFolders;
    SecondaryLabel *m_summaryFiles;
    QWidget *m_summaryCaption;
    SecondaryLabel *m_summaryCaptionText;
    QWidget *m_noSelection;
    QWidget *m_detailsPage;
    FilePreviewButton *m_previewButton;
    QLabel *m_name;
    SecondaryLabel *m_kind;
    QGridLayout *m_facts;
    QHash<QString, std::pair<QWidget *, QLabel *>> m_factRows;
};
