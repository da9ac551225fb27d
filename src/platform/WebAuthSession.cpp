/*
 * Receives a browser's redirect on a loopback port and hands its URL to a waiting coroutine.
 * authenticate listens, opens the page and suspends until finished is emitted; handleConnection
 * gathers each request and passes the first matching redirect to finish. cancel and the time limit
 * also end in finish, but without a URL. m_done makes the first outcome final, so one object
 * serves one sign-in.
 */
#include "platform/WebAuthSession.h"

#include "platform/AppError.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Limits what one connection may buffer: a request head above 16384 bytes is answered with 400.
constexpr qsizetype maxRequestHead = 16 * 1024;

const QByteArray donePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Corvanthel</title></head>"
    "<body style=\"font-family: sans-serif; margin: 3em\"><p>You can close this window and return to Corvanthel.</p>"
    "</body></html>";

}

WebAuthSession::WebAuthSession(QString redirectPath, QObject *parent)
    : QObject(parent)
    , m_redirectPath(std::move(redirectPath))
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

WebAuthSession::~WebAuthSession() = default;

bool WebAuthSession::listen()
{
    // May be called before authenticate, which a caller needs to learn the port for redirectURI.
    // The later call then reuses this server, and gives false once finish has closed it.
    if (m_server)
        return m_server->isListening();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            handleConnection(socket);
    });
    // Port 0 lets the system choose a free port.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 WebAuthSession::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString WebAuthSession::redirectURI() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + m_redirectPath;
}

void WebAuthSession::handleConnection(QTcpSocket *socket)
{
    // The server would otherwise own the socket. It now lives until it disconnects or the session
    // is destroyed.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // TCP may deliver the head in pieces, so what has arrived is kept on the socket itself,
        // apart from other connections.
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (head.size() > maxRequestHead) {
            respond(socket, 400, QByteArray());
            return;
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        // The head ends with a blank line; until that arrives, the next readyRead carries on.
        if (end < 0)
            return;
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3 || requestLine[0] != "GET") {
            respond(socket, 405, QByteArray());
            return;
        }
        const QUrl target = QUrl::fromEncoded(requestLine[1], QUrl::StrictMode);
        // path() leaves out the query, so the provider's parameters don't affect the match. m_done
        // turns away a second redirect on a connection accepted before the server closed.
        if (m_done || !target.isValid() || target.path() != m_redirectPath) {
            respond(socket, 404, QByteArray());
            return;
        }
        // Built from the session's own address; only the query comes from the request, with its
        // percent escapes kept.
        QUrl full(redirectURI());
        full.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
        // Answered before finish, which can resume authenticate; its caller may then destroy the
        // session and this socket with it.
        respond(socket, 200, donePage);
        finish(full, QString());
    });
}

void WebAuthSession::respond(QTcpSocket *socket, int status, const QByteArray &page)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    answer += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    answer += "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
    socket->write(answer);
    // Closes only once the buffered answer has been written.
    socket->disconnectFromHost();
}

void WebAuthSession::finish(std::optional<QUrl> url, QString failure)
{
    if (m_done)
        return;
    // Set before the signal, so a call to finish from a connected slot returns at once. No URL
    // together with an empty failure means a cancellation.
    m_done = true;
    m_result = std::move(url);
    m_failure = std::move(failure);
    // One redirect only: nothing more is accepted on this port.
    if (m_server)
        m_server->close();
    Q_EMIT finished();
}

void WebAuthSession::cancel()
{
    finish(std::nullopt, QString());
}

QCoro::Task<QUrl> WebAuthSession::authenticate(QUrl url)
{
    if (!listen())
        throw AppError(QStringLiteral("The sign-in couldn't listen for the browser's answer on this computer."));
    QPointer<WebAuthSession> self(this);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this] { finish(std::nullopt, QString()); });
    // After an earlier cancel, finished has already been emitted, and waiting for it here would
    // not end.
    if (!m_done) {
        if (!m_opener(url))
            throw AppError(QStringLiteral("The web browser couldn't be opened for the sign-in."));
        limit.start(m_timeLimitMs);
        co_await qCoro(this, &WebAuthSession::finished);
    }
    // The session may be destroyed during the wait, so self is tested before a member is read.
    if (!self)
        throw AppError(QStringLiteral("The sign-in was cancelled."), ErrorKind::cancelled);
    if (!m_failure.isEmpty())
        throw AppError(m_failure);
    if (!m_result)
        throw AppError(QStringLiteral("The sign-in was cancelled."), ErrorKind::cancelled);
    co_return QUrl(*m_result);
}
