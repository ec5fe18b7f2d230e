#pragma once

// A real master for tests: a QWebSocketServer on loopback (port 0), plain or
// TLS with certificates that openssl makes at run time in a temporary
// directory (self-signed, or in TlsCaSigned signed by a CA made there too and
// valid for the loopback address). It speaks the link's framing (each binary
// message holds pieces of compact JSON, a channel byte "S" for requests or
// "C" for replies, and a line feed), answers the locker's calls from a
// script, calls the locker's methods, and can drop the link.
//
//     TestSupport::TestMaster master(TestSupport::TestMaster::Tls);
//     QVERIFY2(master.isValid(), qPrintable(master.failures().join('\n')));
//     master.writeLockerFiles(QDir::currentPath());        // client.key, client.crt, server.crt
//     ClusterNetwork::Manager link("serial", master.host(), master.port(), true, timings);
//     link.enable_master_connect();
//     QVERIFY(master.waitForRequest("ClusterNetwork.notify_is_accepted"));
//     QCOMPARE(master.callAndWait("ClusterNetwork.notify_is_accepted").value("result"), QJsonValue());
//
// By default it answers "ClusterNetwork.get_database_key" with
// databaseKey(), "ClusterNetwork.notify_is_accepted" and
// "LockerController::signal_locker_is_ready" with null, and any other method
// with -32601. Failures, one line each:
//
//     master.answerError("m", -1, "no");       // an error reply
//     master.ignore("m");                      // never answered: the caller's time-out
//     master.hold("m"); ... master.release("m", value);   // answered when the test says
//     master.answerRaw("m", R"({"id":%1})");   // a reply as written (%1: the request's id)
//     master.sendRaw("...");                   // any bytes as one binary message
//     master.callOnConnection("m", params);    // a call in the same write as the upgrade
//     master.dropLink();                       // the connection lost, no close frame
//     master.stopReading();                    // nothing more read of the link: the locker's bytes wait
//     master.ping(1000, 125);                  // pings on the link, as fast as it takes them
//     master.stopListening();                  // connection attempts refused
//
// SilentPeer below is the other failure of a master: it accepts the TCP
// connection and never answers, neither the TLS handshake nor the upgrade.
//
// Everything runs on the test's thread and event loop; waits are bounded.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocketProtocol>

#include <functional>
#include <map>
#include <memory>

class QAbstractSocket;
class QTcpServer;
class QWebSocket;
class QWebSocketServer;

namespace TestSupport {

class TestMaster
{
public:
    enum Mode { Plain, Tls, TlsCaSigned };
    // Which certificate writeLockerFiles pins as "server.crt": the one the
    // master presents, another self-signed one claiming the master's name,
    // none, or (TlsCaSigned) the CA that signed the master's.
    enum Pin { PinMaster, PinStranger, PinNothing, PinCa };

    // One call of the locker, as the master received it.
    struct Request
    {
        QJsonValue id;
        QString method;
        QJsonValue params;
        // The request's members as sent ("timeout" present or not).
        QJsonObject object;
        // The link it came on: 1 for the first connection, and so on.
        int link = 0;
    };

    explicit TestMaster(Mode mode = Plain);
    ~TestMaster();
    TestMaster(const TestMaster&) = delete;
    TestMaster& operator=(const TestMaster&) = delete;

    bool isValid() const { return m_valid; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }

    // TLS: writes the locker's key and certificate and the pinned master
    // certificate into dir, under the names the locker reads.
    void writeLockerFiles(const QString& dir, Pin pin = PinMaster) const;
    // The locker's certificate as the master saw it on the last link.
    QSslCertificate clientCertificate() const { return m_clientCertificate; }
    QSslCertificate masterCertificate() const { return m_masterCertificate; }
    // TlsCaSigned: the CA that signed the master's certificate. It is trusted
    // by nobody until a test says so.
    QSslCertificate caCertificate() const { return m_caCertificate; }

    // The answer to "ClusterNetwork.get_database_key" (default "master-key").
    void setDatabaseKey(const QJsonValue& key) { answer(QStringLiteral("ClusterNetwork.get_database_key"), key); }

    // ---- the script for calls of the locker (latest word per method wins)
    void answer(const QString& method, const QJsonValue& result);
    void answerWith(const QString& method, std::function<QJsonValue(const QJsonValue& params)> compute);
    void answerError(const QString& method, int code, const QString& message);
    void answerRaw(const QString& method, const QString& replyTemplate);
    void ignore(const QString& method);
    void hold(const QString& method);
    // Answers the oldest held call of method; false when none is held.
    bool release(const QString& method, const QJsonValue& result);

    // Calls of method are answered but neither checked nor kept among
    // requests(): a benchmark's thousands of calls then cost the master no
    // more than a real one answering them.
    void leaveUnrecorded(const QString& method) { m_unrecorded.insert(method); }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QString& method) const;
    bool waitForRequest(const QString& method, int count = 1, int timeoutMs = 5000);

    // ---- calls of the master on the locker
    // Sends the request on the current link and returns its id.
    int call(const QString& method, const QJsonValue& params = QJsonValue(QJsonValue::Null));
    // The locker's reply to call id, or an empty object after the time-out.
    QJsonObject waitForReply(int id, int timeoutMs = 5000);
    QJsonObject callAndWait(const QString& method, const QJsonValue& params = QJsonValue(QJsonValue::Null),
                            int timeoutMs = 5000);
    // Every new link gets this call at once, written with the upgrade's
    // answer, before the locker has had a word.
    void callOnConnection(const QString& method, const QJsonValue& params = QJsonValue(QJsonValue::Null));
    // Every reply the locker sent (its own calls' ids included).
    QList<QJsonObject> replies() const { return m_replies; }

    // ---- the link
    void sendRaw(const QByteArray& binaryMessage);
    // Sends count pings carrying payloadSize bytes each (at most 125).
    void ping(int count, int payloadSize = 0);
    // The current link is read no more: what the locker sends waits in the
    // kernel's buffers, then in the locker. The master still writes.
    void stopReading();
    // What the master's side holds to send on the link.
    qint64 waitingToSend() const;
    void dropLink();
    void closeLink(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    void stopListening();
    // Listens again on the same port.
    bool resumeListening();

    int connectionCount() const { return m_connections; }
    int disconnectionCount() const { return m_disconnections; }
    // The locker's answers to the master's pings, over every link.
    int pongCount() const { return m_pongs; }
    bool isConnected() const;
    bool waitForConnections(int count, int timeoutMs = 5000);
    bool waitForDisconnections(int count, int timeoutMs = 5000);
    // The close code the master's side saw when the last link ended.
    QWebSocketProtocol::CloseCode lastCloseCode() const { return m_lastCloseCode; }
    // Milliseconds since the master was made, at each connection.
    QList<qint64> connectionTimes() const { return m_connectionTimes; }
    QList<qint64> disconnectionTimes() const { return m_disconnectionTimes; }

    QStringList failures() const { return m_failures; }

private:
    struct Script
    {
        enum Kind { Result, Compute, Error, Raw, Ignore, Hold } kind = Result;
        QJsonValue value;
        std::function<QJsonValue(const QJsonValue&)> compute;
        int code = 0;
        QString text;
    };

    static Script makeScript(Script::Kind kind, const QJsonValue& value = QJsonValue());
    bool makeCertificates();
    bool readCertificates();
    bool openssl(const QStringList& arguments);
    void onConnection();
    void onMessage(const QByteArray& message);
    void onRequest(const QByteArray& body);
    void reply(const QJsonValue& id, const QJsonObject& members);
    void send(const QByteArray& body, char channel);
    QAbstractSocket* linkTransport() const;

    Mode m_mode;
    // The certificates and keys, shared by the masters of one mode.
    std::shared_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWebSocketServer> m_server;
    QPointer<QWebSocket> m_link;
    QHostAddress m_address = QHostAddress::LocalHost;
    int m_port = 0;
    bool m_valid = false;
    QSslCertificate m_masterCertificate;
    QSslKey m_masterKey;
    // The file name (without ".crt", ".key") of what the master presents.
    QString m_masterName = QStringLiteral("master");
    QSslCertificate m_caCertificate;
    QSslCertificate m_clientCertificate;
    std::map<QString, Script> m_script;
    std::map<QString, QList<QJsonValue>> m_held;
    QList<QPair<QString, QJsonValue>> m_onConnection;
    QSet<QString> m_unrecorded;
    QList<Request> m_requests;
    QList<QJsonObject> m_replies;
    int m_nextId = 1;
    int m_connections = 0;
    int m_disconnections = 0;
    int m_pongs = 0;
    QWebSocketProtocol::CloseCode m_lastCloseCode = QWebSocketProtocol::CloseCodeNormal;
    QList<qint64> m_connectionTimes;
    QList<qint64> m_disconnectionTimes;
    qint64 m_started = 0;
    QStringList m_failures;
};

// Accepts TCP connections on loopback (port 0) and never writes a byte.
//
//     TestSupport::SilentPeer peer;
//     ClusterNetwork::Manager link("serial", peer.host(), peer.port(), false, timings);
//     link.enable_master_connect();
//     QVERIFY(peer.waitForConnections(3));     // each attempt given up in turn
class SilentPeer
{
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool isValid() const { return m_port != 0; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }

    int connectionCount() const { return m_connectionTimes.size(); }
    // Connections the other side closed.
    int closedCount() const { return m_closed; }
    // Milliseconds since the peer was made, at each connection.
    QList<qint64> connectionTimes() const { return m_connectionTimes; }
    bool waitForConnections(int count, int timeoutMs = 5000);

private:
    std::unique_ptr<QTcpServer> m_server;
    int m_port = 0;
    int m_closed = 0;
    qint64 m_started = 0;
    QList<qint64> m_connectionTimes;
};

} // namespace TestSupport
