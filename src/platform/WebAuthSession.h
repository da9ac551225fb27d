#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A sign-in in the user's own browser: opens the authorization page and
// receives the provider's redirect on a loopback listener
// ("http://127.0.0.1:<port>/oauth2redirect"), as desktop OAuth clients do.
// The listener binds 127.0.0.1 only, answers anything but the redirect path
// with 404, takes exactly one redirect and then closes. It gives up after a
// time limit or on cancel(), both as a cancellation.
class WebAuthSession : public QObject
{
    Q_OBJECT
public:
    using BrowserOpener = std::function<bool(const QUrl &)>;

    explicit WebAuthSession(QString redirectPath, QObject *parent = nullptr);
    ~WebAuthSession() override;

    // Starts listening on an ephemeral port; false when no port could be had.
    bool listen();
    quint16 port() const;
    QString redirectURI() const;

    // Opens url with the opener (the system browser unless set) and waits for
    // the redirect; returns its full URL. Throws AppError: cancelled on
    // cancel() or time-out, other when the browser cannot be opened.
    QCoro::Task<QUrl> authenticate(QUrl url);
    void cancel();

    void setBrowserOpener(BrowserOpener opener) { m_opener = std::move(opener); }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

Q_SIGNALS:
    void finished();

private:
    void handleConnection(QTcpSocket *socket);
    void respond(QTcpSocket *socket, int status, const QByteArray &page);
    void finish(std::optional<QUrl> url, QString failure);

    QString m_redirectPath;
    QTcpServer *m_server = nullptr;
    BrowserOpener m_opener;
    int m_timeLimitMs = 5 * 60 * 1000;
    bool m_done = false;
    std::optional<QUrl> m_result;
    QString m_failure;
};
