#pragma once

#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

// What opens an image viewer window: the images to step through and the one
// shown first. For a remote folder, remoteSourceID names the registered
// source that downloads the files behind urls on demand.
struct ImageViewerRequest
{
    QList<QUrl> urls;
    int startIndex = 0;
    std::optional<QUuid> remoteSourceID;

    // {"urls": [text], "startIndex": n, "remoteSourceID": UUID text}, the
    // identifier written only when present. Reading fails when "urls" or
    // "startIndex" is missing or of the wrong type, or a value is malformed.
    QJsonObject toJson() const;
    static std::optional<ImageViewerRequest> fromJson(const QJsonObject &record);

    // startIndex kept inside urls (0 when there are none), so a request read
    // back from elsewhere can never point the viewer past its list.
    int shownIndex() const;

    bool operator==(const ImageViewerRequest &other) const = default;
};

size_t qHash(const ImageViewerRequest &request, size_t seed = 0) noexcept;
