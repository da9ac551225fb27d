/*
 * Puts the relay between a raw socket and a small local server, and sends a request that carries
 * the marker to be failed, either in one write or split at a chosen byte. The relay has to answer
 * it with the set status itself, while the server records what gets through. A second request on
 * the same socket then has to pass unchanged.
 */
#include "FaultProxy.h"
#include "TestHome.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The relay the S3 cases stand behind: a request it is told to fail is failed
// however the network splits it, nothing of it reaches the server, and the
// connection goes on.
class TestFaultProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aRequestToFailIsFailedHoweverItIsSplit_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("marker");
        // Where the sender's first write ends; 0 sends the request in one.
        QTest::addColumn<int>("split");
        const QByteArray listing = "GET /contract?list-type=2&prefix=folder%2Fitem%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "x-amz-date: 20261214T000000Z\r\n\r\n";
        const QByteArray marker = "prefix=folder%2Fitem%2F HTTP/1.1";
        const QByteArray upload = "PUT /contract/folder/item HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello";
        QTest::newRow("a listing in one write") << listing << marker << 0;
        // The first write ends after "folder%2F", 42 bytes in, so neither half contains the whole
        // marker.
        QTest::newRow("a listing split inside the pattern") << listing << marker << int(listing.indexOf("item"));
        // The marker is complete in the first write, but the head is not: its closing blank line
        // is cut after the first carriage return.
        QTest::newRow("a listing split in its headers") << listing << marker << int(listing.size() - 3);
        // The first write is the whole head and the second only "hello". Those 5 bytes belong to
        // the failed request and must not reach the server either.
        QTest::newRow("an upload split after its head") << upload << QByteArray("folder/item ") << int(upload.size() - 5);
    }
    void aRequestToFailIsFailedHoweverItIsSplit()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, marker);
        QFETCH(int, split);
        // The server answers every head it receives whole.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray reached;
        connect(&server, &QTcpServer::newConnection, this, [&server, &reached] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Kept per socket across reads, since a head can arrive in pieces.
                auto unanswered = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, unanswered, &reached] {
                    const QByteArray data = socket->readAll();
                    reached += data;
                    *unanswered += data;
                    while (unanswered->contains("\r\n\r\n")) {
                        unanswered->remove(0, unanswered->indexOf("\r\n\r\n") + 4);
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    }
                });
            }
        });
        FaultProxy relay(server.serverPort());
        relay.failMarker = marker;
        relay.failStatus = 503;
        QTcpSocket sender;
        QByteArray answer;
        connect(&sender, &QTcpSocket::readyRead, this, [&sender, &answer] { answer += sender.readAll(); });
        sender.connectToHost(QHostAddress::LocalHost, relay.port());
        QTRY_COMPARE(sender.state(), QAbstractSocket::ConnectedState);

        if (split > 0) {
            sender.write(request.left(split));
            // Waits until the relay has read the first part; otherwise both writes could reach it
            // as one.
            QTRY_COMPARE(relay.received, qint64(split));
            sender.write(request.mid(split));
        } else {
            sender.write(request);
        }
        // Accepts the end of either answer, so a request that wrongly got through fails at the
        // next check instead of running into the timeout.
        QTRY_VERIFY2(answer.endsWith("</Error>") || answer.endsWith("ok"), answer.constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 503 "), answer.constData());
        QCOMPARE(relay.failures, 1);
        QCOMPARE(reached, QByteArray());

        const QByteArray next = "GET /contract?list-type=2&prefix=folder%2Fother%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        answer.clear();
        sender.write(next);
        QTRY_COMPARE(answer, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        // Exactly the second request: no leftover of the failed one was put in front of it.
        QCOMPARE(reached, next);
        QCOMPARE(relay.failures, 1);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestFaultProxy)
#include "tst_fault_proxy.moc"
