#pragma once

#include <QByteArray>
#include <QList>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <optional>

// A TCP relay on 127.0.0.1 in front of a test server. While cutMarker is set,
// a connection whose request bytes contain it is cut before those bytes
// reach the server, the way a network that drops in the middle of a transfer
// would: what was sent earlier on other connections has arrived, the rest
// never does. Everything else passes unchanged, so a signature over the
// Host header and the path still holds when the client is told the relay's
// address. Lives on the thread that runs the event loop.
class FaultProxy : public QObject
{
public:
    explicit FaultProxy(quint16 upstreamPort, QObject *parent = nullptr)
        : QObject(parent)
        , m_upstreamPort(upstreamPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("The fault proxy could not listen on 127.0.0.1");
    }

    // Relays still open are closed quietly: a closing socket would otherwise
    // tell its partner, which may be the one being destroyed.
    ~FaultProxy() override
    {
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect();
    }

    quint16 port() const { return m_server.serverPort(); }

    // Requests holding these bytes (in their line, headers or body) are cut; empty cuts nothing.
    QByteArray cutMarker;
    // How many connections were cut so far.
    int cuts = 0;
    // At most this many connections are cut; fewer than zero cuts without end.
    int cutLimit = -1;
    // The answer to a request holding these bytes stops after stallAfter
    // bytes, and its connection stays open and silent, as a stalled server's
    // would; empty stalls nothing.
    QByteArray stallMarker;
    qint64 stallAfter = 0;
    // How many connections were stalled so far.
    int stalls = 0;
    // A request holding these bytes is passed on no further, and its sender
    // is read no more: its body stalls part-way, as on a network that
    // stopped carrying it, and the server never sees the request whole.
    QByteArray holdMarker;
    // How many connections were held so far.
    int holds = 0;
    // A request whose line or headers hold these bytes is answered by the
    // relay itself with failStatus and an S3 error body, as a busy or
    // refusing server answers, and never reaches the server, however the
    // network splits it; empty fails nothing.
    QByteArray failMarker;
    int failStatus = 503;
    // How many requests were failed so far.
    int failures = 0;
    // Bytes read from the senders so far.
    qint64 received = 0;
    // A request whose line or headers hold these bytes is answered by the
    // relay itself with forgedAnswer's bytes exactly (a head, maybe part of
    // a body), and then its connection is closed: a server that answered 200
    // and broke off, or claimed what it never did. The server never sees the
    // request.
    QByteArray forgeMarker;
    QByteArray forgedAnswer;
    int forged = 0;
    // A request with a body holding these bytes is taken whole from its
    // sender and kept: the server sees it only at deliverLate(), on a
    // connection of its own, however long its sender is gone by then, as a
    // network that delivers a request late would. With cutLateSenders the
    // sender's connection is cut once the request is whole, else it waits
    // for an answer that never comes. Empty keeps nothing.
    QByteArray lateMarker;
    bool cutLateSenders = false;
    // A request whose line or headers hold these bytes reaches the server
    // whole, and its connection is cut as the server's answer begins: the
    // server acted, and the sender never hears how, as on a network that
    // drops just then. A client that sends it again meets the same. Empty
    // drops nothing.
    QByteArray answerDropMarker;
    // How many answers were dropped so far.
    int answersDropped = 0;
    // Requests kept whole so far, and how many of the delivered ones the server answered.
    int lateKept() const { return int(m_late.size()); }
    int lateAnswered = 0;

    // Cuts the connections of the senders still waiting for an answer to a
    // kept request, as their process's end would.
    void cutLateSendersNow()
    {
        for (const QPointer<QTcpSocket> &sender : std::as_const(m_lateSenders)) {
            if (sender)
                sender->abort();
        }
        m_lateSenders.clear();
    }

    // Sends every request kept so far to the server.
    void deliverLate()
    {
        for (const std::shared_ptr<QByteArray> &request : std::as_const(m_late)) {
            auto *late = new QTcpSocket(this);
            connect(late, &QTcpSocket::connected, late, [late, request] { late->write(*request); });
            connect(late, &QTcpSocket::readyRead, late, [this, late] {
                late->readAll();
                ++lateAnswered;
                late->disconnectFromHost();
            });
            connect(late, &QTcpSocket::disconnected, late, &QObject::deleteLater);
            late->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        }
        m_late.clear();
    }

private:
    // Where a connection's requests begin and end: a request's head is held
    // back until it is whole, so a pattern is matched against all of it.
    struct Request
    {
        QByteArray head;
        qint64 bodyLeft = 0;
        // Answered by the relay: its body goes nowhere.
        bool failed = false;
        // Answered with a forged answer: the connection ends, nothing more goes on.
        bool closed = false;
        // Its answer is dropped (answerDropMarker).
        bool answerDropped = false;
    };

    // What of data goes on to the server: whole heads and the bodies of
    // requests not failed. A failed request is answered here.
    QByteArray passOrFail(QTcpSocket *client, Request &request, QByteArray data)
    {
        QByteArray passing;
        while (!data.isEmpty() && !request.closed) {
            if (request.bodyLeft > 0) {
                const qsizetype part = qsizetype(std::min<qint64>(request.bodyLeft, data.size()));
                if (!request.failed)
                    passing += data.left(part);
                request.bodyLeft -= part;
                data.remove(0, part);
                continue;
            }
            request.head += data;
            const qsizetype end = request.head.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            data = request.head.mid(end + 4);
            const QByteArray head = request.head.left(end + 4);
            request.head.clear();
            request.bodyLeft = std::max<qint64>(bodyLength(head), 0);
            if (!forgeMarker.isEmpty() && head.contains(forgeMarker)) {
                ++forged;
                request.closed = true;
                client->write(forgedAnswer);
                client->disconnectFromHost();
                break;
            }
            request.answerDropped = request.answerDropped || (!answerDropMarker.isEmpty() && head.contains(answerDropMarker));
            request.failed = !failMarker.isEmpty() && head.contains(failMarker);
            if (!request.failed) {
                passing += head;
                continue;
            }
            ++failures;
            const QByteArray code = failStatus == 403 ? "AccessDenied"
                : failStatus == 404                   ? "NoSuchBucket"
                : failStatus == 501                   ? "NotImplemented"
                                                      : "SlowDown";
            const QByteArray body = "<Error><Code>" + code + "</Code><Message>refused by the test relay</Message></Error>";
            client->write("HTTP/1.1 " + QByteArray::number(failStatus) + " Refused\r\nContent-Type: application/xml\r\n"
                          + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        return passing;
    }

    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        auto tail = std::make_shared<QByteArray>();
        // Bytes of the answer still passed on; none while nothing stalls.
        auto answerLeft = std::make_shared<std::optional<qint64>>();
        auto held = std::make_shared<bool>(false);
        auto request = std::make_shared<Request>();
        std::shared_ptr<QByteArray> late;
        const QPointer<QTcpSocket> clientSide(client);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::disconnected, client, [clientSide] {
            if (clientSide)
                clientSide->disconnectFromHost();
        });
        connect(upstream, &QTcpSocket::connected, upstream, [upstream, pending] {
            upstream->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream, answerLeft, request] {
            if (request->answerDropped) {
                ++answersDropped;
                upstream->abort();
                client->abort();
                client->deleteLater();
                return;
            }
            QByteArray data = upstream->readAll();
            if (*answerLeft) {
                data.truncate(qsizetype(std::min<qint64>(data.size(), **answerLeft)));
                **answerLeft -= data.size();
            }
            client->write(data);
        });
        connect(client, &QTcpSocket::readyRead, upstream,
                [this, client, upstream, pending, tail, answerLeft, held, request, late]() mutable {
            if (*held)
                return;
            const QByteArray read = client->readAll();
            received += read.size();
            // A head held back so far belongs to what this read completes.
            const QByteArray data = request->head + read;
            if (!late && !lateMarker.isEmpty() && data.contains(lateMarker) && bodyLength(data) > 0) {
                late = std::make_shared<QByteArray>();
                m_late.append(late);
                m_lateSenders.append(QPointer<QTcpSocket>(client));
            }
            if (late) {
                late->append(data);
                request->head.clear();
                if (cutLateSenders && isWhole(*late))
                    client->abort();
                return;
            }
            const QByteArray passing = passOrFail(client, *request, read);
            if (passing.isEmpty())
                return;
            if (!holdMarker.isEmpty() && (*tail + passing).contains(holdMarker)) {
                ++holds;
                *held = true;
                // Unread bytes fill this buffer, then the system's, then the sender stalls.
                client->setReadBufferSize(64 * 1024);
                return;
            }
            if (!stallMarker.isEmpty() && !*answerLeft && passing.contains(stallMarker)) {
                ++stalls;
                *answerLeft = stallAfter;
            }
            // The marker may straddle two reads: look at the end of the last one too.
            if (!cutMarker.isEmpty() && (cutLimit < 0 || cuts < cutLimit) && (*tail + passing).contains(cutMarker)) {
                ++cuts;
                upstream->abort();
                client->abort();
                client->deleteLater();
                return;
            }
            const qsizetype longest = std::max(cutMarker.size(), holdMarker.size());
            if (longest > 0)
                *tail = passing.right(longest - 1);
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(passing);
            else
                pending->append(passing);
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    // The length a request's head announces for its body; -1 before the head is whole.
    static qint64 bodyLength(const QByteArray &request)
    {
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return -1;
        const QByteArray head = request.left(end).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        if (at < 0)
            return 0;
        const qsizetype from = at + qsizetype(sizeof "\r\ncontent-length:") - 1;
        const qsizetype lineEnd = head.indexOf("\r\n", from);
        return head.mid(from, (lineEnd < 0 ? head.size() : lineEnd) - from).trimmed().toLongLong();
    }
    static bool isWhole(const QByteArray &request)
    {
        const qint64 length = bodyLength(request);
        return length >= 0 && request.size() >= request.indexOf("\r\n\r\n") + 4 + length;
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    QList<std::shared_ptr<QByteArray>> m_late;
    QList<QPointer<QTcpSocket>> m_lateSenders;
};
