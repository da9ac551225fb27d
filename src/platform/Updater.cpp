/*
 * Runs one update check at a time as a coroutine: it validates the configured address, fetches the
 * feed with a size cap and a timeout, and hands the body to UpdateFeed for parsing and comparison.
 * Whether a check may start depends on the setting and on the running flag; both feed one cached
 * answer, whose changes are signalled. The object may be destroyed while a check waits for the
 * network, so the coroutine looks at guarded pointers before it goes on.
 */
#include "platform/Updater.h"

#include "models/AppInfo.h"
#include "platform/AppError.h"
#include "platform/UserDefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <qcoro/qcoronetworkreply.h>


Updater::Updater(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
    , m_network(new QNetworkAccessManager(this))
{
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(feedUrlKey))
            updateCanCheck();
    });
    // Set directly, without the signal: nobody can be connected during construction.
    m_canCheck = UpdateFeed::isSecureUrl(feedUrl());
}

Updater::~Updater() = default;

QUrl Updater::feedUrl() const
{
    // The settings object is not owned and may go first; the empty address then reads as no feed
    // set.
    if (!m_defaults)
        return {};
    return QUrl(m_defaults->stringValue(QString::fromLatin1(feedUrlKey)).trimmed(), QUrl::StrictMode);
}

bool Updater::canCheckForUpdates() const
{
    return m_canCheck;
}

QString Updater::unavailableReason() const
{
    const QUrl url = feedUrl();
    if (url.isEmpty())
        return QStringLiteral("Updates come from your package manager.");
    if (!UpdateFeed::isSecureUrl(url))
        return QStringLiteral("The update feed must be an https:// address.");
    if (m_checking)
        return QStringLiteral("A check for updates is running.");
    return {};
}

void Updater::updateCanCheck()
{
    // Called after either input changes; the comparison below keeps the signal to real flips, so a
    // new https address replacing another emits nothing.
    const bool canCheck = !m_checking && UpdateFeed::isSecureUrl(feedUrl());
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void Updater::setChecking(bool checking)
{
    m_checking = checking;
    updateCanCheck();
}

QCoro::Task<UpdateFeed::Finding> Updater::checkForUpdates(QString versionOverride)
{
    // The refusals come before the flag is set and the guard exists, so a refused second check
    // cannot clear the flag of the one running.
    const QUrl url = feedUrl();
    if (!UpdateFeed::isSecureUrl(url))
        throw AppError(unavailableReason(), ErrorKind::unsupported);
    if (m_checking)
        throw AppError(unavailableReason());

    QPointer<Updater> self(this);
    setChecking(true);
    // Clears the flag on every way out, exceptions included, unless the Updater itself is gone.
    auto done = qScopeGuard([self] {
        if (self)
            self->setChecking(false);
    });

    QNetworkRequest request(url);
    // A redirect may move the feed, but never off https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    request.setRawHeader("Accept", "application/json");
    // The reply belongs to the network manager, a child of this object, so destroying the Updater
    // deletes it too; hence the guarded pointer.
    QPointer<QNetworkReply> reply = m_network->get(request);
    auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    QNetworkReply *raw = reply.data();
    // The total is -1 while the length is unknown, so the bytes received are checked as well.
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > maximumFeedSize || total > maximumFeedSize)
            raw->abort();
    });
    // The wrapper is a local: GCC 12 destroys temporaries inside a co_await expression twice.
    auto awaitable = qCoro(raw);
    co_await awaitable.waitForFinished();
    // Must come first after the wait: raw and the members may be dangling by now.
    if (!self || !reply)
        throw AppError(QStringLiteral("The check for updates was cancelled."), ErrorKind::cancelled);

    if (raw->error() != QNetworkReply::NoError) {
        if (raw->error() == QNetworkReply::OperationCanceledError)
            throw AppError(QStringLiteral("The update feed is larger than a feed can be."));
        throw AppError(QStringLiteral("The update feed could not be reached: ") + raw->errorString());
    }
    // This is the address after redirects, not the one asked for.
    if (!UpdateFeed::isSecureUrl(raw->url()))
        throw AppError(QStringLiteral("The update feed must be an https:// address."), ErrorKind::unsupported);
    // One byte beyond the limit is enough to tell: a body of 1048576 bytes passes, 1048577 is
    // refused.
    const QByteArray body = raw->read(maximumFeedSize + 1);
    if (body.size() > maximumFeedSize)
        throw AppError(QStringLiteral("The update feed is larger than a feed can be."));
    const QList<UpdateFeed::Release> releases = UpdateFeed::parse(body);
    co_return UpdateFeed::compare(releases, versionOverride.isEmpty() ? AppInfo::version() : versionOverride);
}
