#include "models/ImageViewerRequest.h"

#include "models/JsonFields.h"
#include "models/OptionalHash.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {
const QLatin1String urlsKey("urls"), startIndexKey("startIndex"), remoteSourceIDKey("remoteSourceID");

std::optional<QUrl> urlValue(const QJsonValue &value)
{
    const auto text = JsonFields::text(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUuid> uuidValue(const QJsonValue &value)
{
    const auto text = JsonFields::text(value);
    const QUuid uuid = text ? QUuid::fromString(*text) : QUuid();
    if (uuid.isNull())
        return std::nullopt;
    return uuid;
}
}

QJsonObject ImageViewerRequest::toJson() const
{
    QJsonArray urlTexts;
    for (const QUrl &url : urls)
        urlTexts.append(url.toString(QUrl::FullyEncoded));
    QJsonObject record{{urlsKey, urlTexts}, {startIndexKey, startIndex}};
    if (remoteSourceID)
        record.insert(remoteSourceIDKey, remoteSourceID->toString(QUuid::WithoutBraces).toUpper());
    return record;
}

std::optional<ImageViewerRequest> ImageViewerRequest::fromJson(const QJsonObject &record)
{
    const QJsonValue urlsValue = record.value(urlsKey);
    const auto startIndex = JsonFields::integer(record.value(startIndexKey));
    if (!urlsValue.isArray() || !startIndex || *startIndex < std::numeric_limits<int>::min()
        || *startIndex > std::numeric_limits<int>::max())
        return std::nullopt;

    ImageViewerRequest request;
    request.startIndex = int(*startIndex);
    const QJsonArray urlTexts = urlsValue.toArray();
    request.urls.reserve(urlTexts.size());
    for (const QJsonValue &value : urlTexts) {
        const auto url = urlValue(value);
        if (!url)
            return std::nullopt;
        request.urls.append(*url);
    }
    if (!JsonFields::readOptional(record, remoteSourceIDKey, request.remoteSourceID, uuidValue))
        return std::nullopt;
    return request;
}

int ImageViewerRequest::shownIndex() const
{
    if (urls.isEmpty())
        return 0;
    return std::clamp(startIndex, 0, int(urls.size()) - 1);
}

size_t qHash(const ImageViewerRequest &request, size_t seed) noexcept
{
    return qHashOptional(request.remoteSourceID, qHashMulti(seed, request.urls, request.startIndex));
}
