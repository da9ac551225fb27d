#pragma once

#include <QByteArray>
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

private:
    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(client);
        auto pending = std::make_shared<QByteArray>();
        auto tail = std::make_shared<QByteArray>();
        // Bytes of the answer still passed on; none while nothing stalls.
        auto answerLeft = std::make_shared<std::optional<qint64>>();
        auto held = std::make_shared<bool>(false);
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
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, answerLeft] {
            QByteArray data = upstream->readAll();
            if (*answerLeft) {
                data.truncate(qsizetype(std::min<qint64>(data.size(), **answerLeft)));
                **answerLeft -= data.size();
            }
            client->write(data);
        });
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, pending, tail, answerLeft, held] {
            if (*held)
                return;
            const QByteArray data = client->readAll();
            if (!holdMarker.isEmpty() && (*tail + data).contains(holdMarker)) {
                ++holds;
                *held = true;
                // Unread bytes fill this buffer, then the system's, then the sender stalls.
                client->setReadBufferSize(64 * 1024);
                return;
            }
            if (!stallMarker.isEmpty() && !*answerLeft && data.contains(stallMarker)) {
                ++stalls;
                *answerLeft = stallAfter;
            }
            // The marker may straddle two reads: look at the end of the last one too.
            if (!cutMarker.isEmpty() && (*tail + data).contains(cutMarker)) {
                ++cuts;
                upstream->abort();
                client->abort();
                client->deleteLater();
                return;
            }
            const qsizetype longest = std::max(cutMarker.size(), holdMarker.size());
            if (longest > 0)
                *tail = data.right(longest - 1);
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(data);
            else
                pending->append(data);
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
};
