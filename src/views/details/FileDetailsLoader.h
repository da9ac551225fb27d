#pragma once

#include "models/FileItem.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSizeF>

#include <chrono>
#include <optional>

// Fetches what the file list does not carry about the item the details
// panel describes: its creation date, its pixel size and a preview. Each
// load supersedes the one before: a load that finds a newer one started (or
// a reset) after any of its waits writes nothing more, so the panel never
// shows what belongs to an item no longer described. Setters notify only on
// change. GUI thread only; reading files and decoding run on workers.
class FileDetailsLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int previewCacheLimit = 60;
    static constexpr std::chrono::milliseconds previewPause{60};

    explicit FileDetailsLoader(QObject *parent = nullptr);

    const QImage &preview() const { return m_preview; } // null: none
    std::optional<QSizeF> pixelSize() const { return m_pixelSize; }
    std::optional<qint64> creationDate() const { return m_creationDate; } // msecs since the epoch
    bool isGeneratingPreview() const { return m_isGeneratingPreview; }

    // Fills the four facts for the item. The previous preview stays until the
    // new one is known. Images are decoded to fit the panel's preview box;
    // other files show a thumbnail other programs made, when there is a
    // current one. Never fails.
    QCoro::Task<> load(FileItem item);
    // Clears the facts and drops any load still running.
    void reset();

    // The preview memory's key: path, "|", modification time in seconds.
    static QString cacheKey(const FileItem &item);
    static void clearPreviewCache();
    // How many images were decoded or read from the thumbnail cache, for tests.
    static int previewReads();

Q_SIGNALS:
    void previewChanged();
    void pixelSizeChanged();
    void creationDateChanged();
    void isGeneratingPreviewChanged();

private:
    void setPreview(const QImage &preview);
    void setPixelSize(const std::optional<QSizeF> &size);
    void setCreationDate(const std::optional<qint64> &date);
    void setGeneratingPreview(bool generating);

    quint64 m_generation = 0;
    QImage m_preview;
    std::optional<QSizeF> m_pixelSize;
    std::optional<qint64> m_creationDate;
    bool m_isGeneratingPreview = false;
};
