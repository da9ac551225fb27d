#pragma once

#include "FakeGoogleServer.h"

#include "services/gdrive/GoogleEndpoints.h"
#include "services/remote/ConnectionKeychain.h"

#include <QCoroTimer>
#include <QTimer>
#include <QUuid>

#include <memory>

// The fake Google on 127.0.0.1 with every endpoint pointed at it, and a
// refresh token in the test session's keychain under a fresh account.
struct DriveFixture
{
    std::unique_ptr<FakeGoogleServer> server = std::make_unique<FakeGoogleServer>();
    QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    DriveFixture()
    {
        const QUrl base = server->baseUrl();
        GoogleEndpoints endpoints = GoogleEndpoints::google();
        endpoints.api = base;
        endpoints.upload = base;
        endpoints.authorization = base.resolved(QUrl(QStringLiteral("/o/oauth2/v2/auth")));
        endpoints.token = base.resolved(QUrl(QStringLiteral("/token")));
        endpoints.webHost = QStringLiteral("drive.example.org");
        endpoints.clientId = server->clientId;
        endpoints.clientSecret = QString();
        GoogleEndpoints::overrideForTesting(endpoints);
    }
    ~DriveFixture()
    {
        ConnectionKeychain::remove(keychainAccount());
        GoogleEndpoints::overrideForTesting(GoogleEndpoints::google());
    }
    QString keychainAccount() const { return QStringLiteral("gdrive-token-") + uuid; }
    void storeRefreshToken() { ConnectionKeychain::save(server->refreshToken, keychainAccount()); }

    // A backoff wait far longer than any case waits for: ended says whether
    // it ran out. It holds nothing of the case, which may be over by then.
    static QCoro::Task<> longWait(std::shared_ptr<bool> ended)
    {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(3000);
        co_await wait;
        *ended = true;
    }
};
