#pragma once

// A TCP relay on 127.0.0.1 in front of the S3 peer that holds back every
// byte the client sends for a fixed time before passing it on, as a server
// across a network answers each request a round trip later; answers pass
// at once. It counts the requests it relays by their method, so that a
// benchmark can say what a step costs in requests. Lives on the thread that
// runs the event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class DelayingRelay : public QObject
{
public:
    DelayingRelay(quint16 upstreamPort, int delayMs)
        : m_upstreamPort(upstreamPort)
        , m_delayMs(delayMs)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("The delaying relay could not listen on 127.0.0.1");
    }

    quint16 port() const { return m_server.serverPort(); }

    // Requests relayed so far, by method.
    QMap<QByteArray, int> requests;
    int requestCount() const
    {
        int total = 0;
        for (const int count : requests)
            total += count;
        return total;
    }

private:
    void relay(QTcpSocket *client)
    {
        auto *upstream = new QTcpSocket(client);
        auto *pending = new QByteArray; // a request line that may arrive split
        QObject::connect(client, &QObject::destroyed, [pending] { delete pending; });
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, pending] {
            const QByteArray data = client->readAll();
            count(*pending, data);
            QPointer<QTcpSocket> to(upstream);
            QTimer::singleShot(m_delayMs, Qt::PreciseTimer, upstream, [to, data] {
                if (to)
                    to->write(data);
            });
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    // Request lines, found in the stream as it passes (the bodies a
    // benchmark sends hold none).
    void count(QByteArray &pending, const QByteArray &data)
    {
        static const QRegularExpression line(QStringLiteral("(GET|PUT|HEAD|POST|DELETE) [^ \\r\\n]+ HTTP/1\\.1\\r\\n"));
        pending += data;
        qsizetype consumed = 0;
        const QString text = QString::fromLatin1(pending);
        for (auto match = line.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            ++requests[found.captured(1).toLatin1()];
            consumed = found.capturedEnd();
        }
        // What may be the start of a line split across reads is kept.
        const qsizetype keep = std::min<qsizetype>(pending.size() - consumed, 8192);
        pending = pending.right(keep);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    int m_delayMs;
};
