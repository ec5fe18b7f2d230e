#include "support/cluster/testmaster.h"
#include "support/childprocess.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace TestSupport {

namespace {

// Wall-clock milliseconds; callers subtract m_started, so the time lists hold offsets from
// construction.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Yields an empty array when the file cannot be opened, so callers see an empty certificate list
// or a null key and report a failure.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFile::copy does not overwrite an existing file, so the target is removed first; otherwise a
// file from an earlier test would stay in place.
bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Polls done() about every 5 ms while QTest::qWait processes events, so socket signals are
// delivered during the wait. done() is checked once more at the end, so a condition that becomes
// true just as the deadline passes still counts as success.
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

} // namespace

TestMaster::Script TestMaster::makeScript(Script::Kind kind, const QJsonValue& value)
{
    Script script;
    script.kind = kind;
    script.value = value;
    return script;
}

// The default script is filled before certificates are made, so it exists even when the master
// ends up invalid. If a TLS mode cannot get its certificates, no server is created, m_valid stays
// false and m_failures gives the reason.
TestMaster::TestMaster(Mode mode) : m_mode(mode)
{
    m_started = now();
    m_script[QStringLiteral("ClusterNetwork.get_database_key")] = makeScript(Script::Result, QStringLiteral("master-key"));
    m_script[QStringLiteral("ClusterNetwork.notify_is_accepted")] = makeScript(Script::Result, QJsonValue());
    m_script[QStringLiteral("LockerController::signal_locker_is_ready")] = makeScript(Script::Result, QJsonValue());

    if (mode != Plain && !makeCertificates())
        return;
    m_server = std::make_unique<QWebSocketServer>(QStringLiteral("test-master"),
                                                  mode != Plain ? QWebSocketServer::SecureMode
                                                                : QWebSocketServer::NonSecureMode);
    if (mode != Plain) {
        // The master presents m_masterName's certificate, which readCertificates sets to "signed"
        // in TlsCaSigned.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_masterCertificate);
        configuration.setPrivateKey(m_masterKey);
        // The locker must present its certificate, and it must be the one
        // writeLockerFiles gave it.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        configuration.setCaCertificates(QSslCertificate::fromPath(m_dir->filePath("client.crt")));
        m_server->setSslConfiguration(configuration);
    }
    // The server is the context object, so this connection is removed together with the server.
    QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(), [this] { onConnection(); });
    // Port 0 lets the kernel pick a free port; the one it chose is read back into m_port, and
    // resumeListening reuses it.
    if (!m_server->listen(m_address, 0)) {
        m_failures << QStringLiteral("listen failed: %1").arg(m_server->errorString());
        return;
    }
    m_port = m_server->serverPort();
    m_valid = true;
}

// Aborting skips the close handshake. Resetting the server here, while every member still exists,
// destroys the sockets it owns while the disconnection handlers that update the counters can still
// run on a whole object.
TestMaster::~TestMaster()
{
    if (m_link)
        m_link->abort();
    m_server.reset();
}

// Output is merged so the failure line carries openssl's own diagnostics. Failure covers a missing
// binary, 60 s without finishing, a crash and any non-zero exit code. A child still running when
// the wait times out is killed by ChildProcess's destructor.
bool TestMaster::openssl(const QStringList& arguments)
{
    TestSupport::ChildProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_failures << QStringLiteral("openssl %1 failed: %2 %3")
                          .arg(arguments.join(' '), openssl.errorString(),
                               QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

// The static map keeps each mode's directory until the program ends. The slot is filled only after
// every step has succeeded, so a failed attempt leaves it empty and the next master of that mode
// tries again.
bool TestMaster::makeCertificates()
{
    // Making keys takes openssl a while: the certificates of a mode are
    // made once in a test program and shared by every master of that mode.
    static std::map<Mode, std::shared_ptr<QTemporaryDir>> made;
    std::shared_ptr<QTemporaryDir>& shared = made[m_mode];
    if (shared) {
        m_dir = shared;
        return readCertificates();
    }
    m_dir = std::make_shared<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_failures << QStringLiteral("no temporary directory");
        return false;
    }
    // Three self-signed certificates: the master's, the locker's, and a
    // stranger that claims the master's name.
    const struct
    {
        const char* name;
        const char* subject;
    } certificates[] = {{"master", "/CN=locker-master"}, {"client", "/CN=locker-client"},
                        {"stranger", "/CN=locker-master"}};
    // "-nodes" writes unencrypted keys, so QSslKey can load them without a pass phrase. The
    // stranger has the master's subject but its own key, so only pinning the exact certificate
    // tells it apart.
    for (const auto& c : certificates) {
        if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", c.subject,
                      "-keyout", m_dir->filePath(QString::fromLatin1(c.name) + ".key"), "-out",
                      m_dir->filePath(QString::fromLatin1(c.name) + ".crt")}))
            return false;
    }
    if (m_mode == TlsCaSigned) {
        // A CA, and the master's certificate signed by it for the loopback
        // address, so that whoever trusts the CA verifies it without error.
        QFile extensions(m_dir->filePath("signed.ext"));
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n") < 0) {
            m_failures << QStringLiteral("cannot write %1").arg(extensions.fileName());
            return false;
        }
        extensions.close();
        // The three steps run in order (CA, key and request, signing by the CA) and stop at the
        // first failure. "-CAcreateserial" leaves a serial file next to ca.crt in the shared
        // directory.
        if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      "/CN=locker-test-ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                      "keyUsage=critical,keyCertSign", "-keyout", m_dir->filePath("ca.key"), "-out",
                      m_dir->filePath("ca.crt")}) ||
            !openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                      m_dir->filePath("signed.key"), "-out", m_dir->filePath("signed.csr")}) ||
            !openssl({"x509", "-req", "-in", m_dir->filePath("signed.csr"), "-CA", m_dir->filePath("ca.crt"),
                      "-CAkey", m_dir->filePath("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                      m_dir->filePath("signed.ext"), "-out", m_dir->filePath("signed.crt")}))
            return false;
    }
    // The certificates are read before the directory is published, so a later master never reuses
    // a directory whose files cannot be loaded.
    if (!readCertificates())
        return false;
    shared = m_dir;
    return true;
}

// In TlsCaSigned this switches m_masterName to "signed", which changes both what the server
// presents and what PinMaster copies. Only the first certificate of each file is used.
bool TestMaster::readCertificates()
{
    if (m_mode == TlsCaSigned) {
        const QList<QSslCertificate> ca = QSslCertificate::fromData(readFile(m_dir->filePath("ca.crt")));
        if (ca.isEmpty()) {
            m_failures << QStringLiteral("the CA's certificate cannot be read");
            return false;
        }
        m_caCertificate = ca.first();
        m_masterName = QStringLiteral("signed");
    }
    const QList<QSslCertificate> master =
        QSslCertificate::fromData(readFile(m_dir->filePath(m_masterName + ".crt")));
    // Loaded as RSA in PEM form, matching the "rsa:2048" keys openssl wrote.
    m_masterKey = QSslKey(readFile(m_dir->filePath(m_masterName + ".key")), QSsl::Rsa, QSsl::Pem);
    if (master.isEmpty() || m_masterKey.isNull()) {
        m_failures << QStringLiteral("the master's certificate or key cannot be read");
        return false;
    }
    m_masterCertificate = master.first();
    return true;
}

// server.crt is removed before anything is copied, so PinNothing leaves no pin and a pin from an
// earlier call does not remain.
void TestMaster::writeLockerFiles(const QString& dir, Pin pin) const
{
    const QString base = dir + QLatin1Char('/');
    copyFile(m_dir->filePath("client.key"), base + "client.key");
    copyFile(m_dir->filePath("client.crt"), base + "client.crt");
    QFile::remove(base + "server.crt");
    if (pin == PinMaster)
        copyFile(m_dir->filePath(m_masterName + ".crt"), base + "server.crt");
    else if (pin == PinStranger)
        copyFile(m_dir->filePath("stranger.crt"), base + "server.crt");
    else if (pin == PinCa)
        copyFile(m_dir->filePath("ca.crt"), base + "server.crt");
}

// Takes every pending socket in one turn. Each one overwrites m_link, and its handlers use the
// socket as context, so they go away with it. peerCertificate() is null on a plain link.
void TestMaster::onConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        // The previous link may not have reported its end yet when the
        // locker is already back; the newest link is the current one.
        m_link = socket;
        // The count also numbers the links: onRequest stamps it into Request.link, giving 1 for
        // the first connection.
        ++m_connections;
        m_connectionTimes << now() - m_started;
        m_clientCertificate = socket->sslConfiguration().peerCertificate();
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [this](const QByteArray& message) { onMessage(message); });
        QObject::connect(socket, &QWebSocket::pong, socket, [this] { ++m_pongs; });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
            m_failures << QStringLiteral("unexpected text message %1").arg(text);
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
            ++m_disconnections;
            m_disconnectionTimes << now() - m_started;
            m_lastCloseCode = socket->closeCode();
            // deleteLater clears m_link through QPointer once the socket is gone, and sendRaw and
            // ping rely on that.
            socket->deleteLater();
        });
        // The server wrote the upgrade's answer and has not sent it yet: on
        // the same turn, the call goes out with it.
        for (const auto& early : m_onConnection)
            call(early.first, early.second);
    }
}

void TestMaster::callOnConnection(const QString& method, const QJsonValue& params)
{
    m_onConnection << qMakePair(method, params);
}

// A message may carry several pieces. Splitting "{…}C\n{…}S\n" on '\n' gives "{…}C", "{…}S" and a
// trailing empty piece, which is skipped. The last byte of each piece names the channel and the
// rest is the JSON body. A message without a final line feed is still processed but is also
// recorded as a failure.
void TestMaster::onMessage(const QByteArray& message)
{
    if (!message.endsWith('\n'))
        m_failures << QStringLiteral("message without its line feed: %1").arg(QString::fromUtf8(message));
    for (const QByteArray& piece : message.split('\n')) {
        if (piece.isEmpty())
            continue;
        const QByteArray body = piece.left(piece.size() - 1);
        if (piece.endsWith('S')) {
            onRequest(body);
        } else if (piece.endsWith('C')) {
            const QJsonDocument document = QJsonDocument::fromJson(body);
            if (!document.isObject())
                m_failures << QStringLiteral("reply is no JSON object: %1").arg(QString::fromUtf8(body));
            // Appended even when the body is not an object; in that case document.object() is
            // empty, so an empty object joins the replies.
            m_replies << document.object();
        } else {
            m_failures << QStringLiteral("piece without a channel: %1").arg(QString::fromUtf8(piece));
        }
    }
}

// Compactness is checked by writing the parsed object again in compact form and comparing bytes,
// so extra spaces fail. QJsonObject writes its members sorted by key, so members in any other
// order fail as well.
void TestMaster::onRequest(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        m_failures << QStringLiteral("request is no JSON object: %1").arg(QString::fromUtf8(body));
        return;
    }
    Request request;
    request.object = document.object();
    request.id = request.object.value(QStringLiteral("id"));
    request.method = request.object.value(QStringLiteral("method")).toString();
    request.params = request.object.value(QStringLiteral("params"));
    request.link = m_connections;
    if (!m_unrecorded.contains(request.method)) {
        if (document.toJson(QJsonDocument::Compact) != body)
            m_failures << QStringLiteral("request not compact: %1").arg(QString::fromUtf8(body));
        m_requests << request;
    }

    const auto found = m_script.find(request.method);
    // -32601 is JSON-RPC's "method not found" code. The request's id is echoed even when it is
    // null or absent.
    if (found == m_script.end()) {
        reply(request.id, {{QStringLiteral("error"),
                            QJsonObject{{QStringLiteral("code"), -32601},
                                        {QStringLiteral("message"),
                                         QStringLiteral("Method '%1' not found").arg(request.method)}}}});
        return;
    }
    const Script& script = found->second;
    switch (script.kind) {
    case Script::Result: reply(request.id, {{QStringLiteral("result"), script.value}}); break;
    case Script::Compute: reply(request.id, {{QStringLiteral("result"), script.compute(request.params)}}); break;
    case Script::Error:
        reply(request.id, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), script.code},
                                                                  {QStringLiteral("message"), script.text}}}});
        break;
    // The id is written inside an array and the brackets are cut off, which gives its compact JSON
    // form: 7 becomes "[7]" and then "7", while "a" becomes "\"a\"" with its quotes. That text
    // replaces %1 in the template, which then goes out on the "C" channel.
    case Script::Raw:
        send(script.text.arg(QString::fromUtf8(QJsonDocument(QJsonArray{request.id}).toJson(QJsonDocument::Compact))
                                 .mid(1)
                                 .chopped(1))
                 .toUtf8(),
             'C');
        break;
    case Script::Ignore: break;
    // Held ids queue per method; release answers them oldest first.
    case Script::Hold: m_held[request.method] << request.id; break;
    }
}

// id is inserted after the members, so it replaces any "id" already among them.
void TestMaster::reply(const QJsonValue& id, const QJsonObject& members)
{
    QJsonObject object = members;
    object.insert(QStringLiteral("id"), id);
    send(QJsonDocument(object).toJson(QJsonDocument::Compact), 'C');
}

// Frames one piece per binary message: body {"id":1,"result":null} with 'C' goes out as
// {"id":1,"result":null}C followed by a line feed.
void TestMaster::send(const QByteArray& body, char channel)
{
    sendRaw(body + channel + '\n');
}

// Each of these setters replaces whatever the script held for the method; earlier held ids stay
// queued.
void TestMaster::answer(const QString& method, const QJsonValue& result)
{
    m_script[method] = makeScript(Script::Result, result);
}

void TestMaster::answerWith(const QString& method, std::function<QJsonValue(const QJsonValue&)> compute)
{
    Script script = makeScript(Script::Compute);
    script.compute = std::move(compute);
    m_script[method] = script;
}

void TestMaster::answerError(const QString& method, int code, const QString& message)
{
    Script script = makeScript(Script::Error);
    script.code = code;
    script.text = message;
    m_script[method] = script;
}

void TestMaster::answerRaw(const QString& method, const QString& replyTemplate)
{
    Script script = makeScript(Script::Raw);
    script.text = replyTemplate;
    m_script[method] = script;
}

void TestMaster::ignore(const QString& method)
{
    m_script[method] = makeScript(Script::Ignore);
}

void TestMaster::hold(const QString& method)
{
    m_script[method] = makeScript(Script::Hold);
}

// The reply goes out on the current link, which may be a newer one than the link the call came on.
bool TestMaster::release(const QString& method, const QJsonValue& result)
{
    QList<QJsonValue>& held = m_held[method];
    if (held.isEmpty())
        return false;
    reply(held.takeFirst(), {{QStringLiteral("result"), result}});
    return true;
}

// A linear scan that keeps arrival order across all links. Methods left unrecorded are never found
// here.
QList<TestMaster::Request> TestMaster::requestsFor(const QString& method) const
{
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (request.method == method)
            found << request;
    }
    return found;
}

// Counts accumulate over every link, so count 2 waits for the second call of the method since the
// master was made.
bool TestMaster::waitForRequest(const QString& method, int count, int timeoutMs)
{
    return waitUntil([&] { return requestsFor(method).size() >= count; }, timeoutMs);
}

// Ids start at 1 and only increase. Without a link, sendRaw records a failure but the id is still
// returned, so waitForReply for it times out.
int TestMaster::call(const QString& method, const QJsonValue& params)
{
    const int id = m_nextId++;
    const QJsonObject request{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    send(QJsonDocument(request).toJson(QJsonDocument::Compact), 'S');
    return id;
}

// Returns the first stored reply whose id equals the given id, or an empty object when none
// arrives in time; the result of waitUntil is not needed because an empty object already means no
// reply.
QJsonObject TestMaster::waitForReply(int id, int timeoutMs)
{
    QJsonObject found;
    waitUntil(
        [&] {
            for (const QJsonObject& reply : m_replies) {
                if (reply.value(QStringLiteral("id")) == QJsonValue(id)) {
                    found = reply;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QJsonObject TestMaster::callAndWait(const QString& method, const QJsonValue& params, int timeoutMs)
{
    return waitForReply(call(method, params), timeoutMs);
}

// m_link is null before the first connection and after the socket has been deleted.
void TestMaster::sendRaw(const QByteArray& binaryMessage)
{
    if (!m_link) {
        m_failures << QStringLiteral("nothing to send on: no link");
        return;
    }
    m_link->sendBinaryMessage(binaryMessage);
}

// The payload is built from payloadSize 'p' bytes. Each pong the locker sends back raises m_pongs
// through the handler set in onConnection.
void TestMaster::ping(int count, int payloadSize)
{
    if (!m_link) {
        m_failures << QStringLiteral("nothing to ping on: no link");
        return;
    }
    const QByteArray payload(payloadSize, 'p');
    for (int i = 0; i < count; ++i)
        m_link->ping(payload);
}

QAbstractSocket* TestMaster::linkTransport() const
{
    // QWebSocket reads and writes a TCP socket that stays with the server;
    // the link's is the one of the link's port.
    if (!m_link)
        return nullptr;
    // findChildren searches the whole tree below the server. Only a connected socket whose peer
    // port matches the link's is taken.
    for (QAbstractSocket* candidate : m_server->findChildren<QAbstractSocket*>()) {
        if (candidate->peerPort() == m_link->peerPort() && candidate->state() == QAbstractSocket::ConnectedState)
            return candidate;
    }
    return nullptr;
}

void TestMaster::stopReading()
{
    QAbstractSocket* transport = linkTransport();
    if (!transport) {
        m_failures << QStringLiteral("nothing to stop reading: no socket beneath the link");
        return;
    }
    // Nobody takes the bytes from it any more, and it takes at most one
    // from the kernel, so the kernel's window closes on the locker.
    transport->setReadBufferSize(1);
    QObject::disconnect(transport, &QIODevice::readyRead, nullptr, nullptr);
}

// Returns 0 when no transport is found, which looks the same as an empty write buffer.
qint64 TestMaster::waitingToSend() const
{
    const QAbstractSocket* transport = linkTransport();
    return transport ? transport->bytesToWrite() : 0;
}

// abort() closes the TCP connection at once without a close frame, unlike closeLink, which sends
// one with the given code.
void TestMaster::dropLink()
{
    if (m_link)
        m_link->abort();
}

void TestMaster::closeLink(QWebSocketProtocol::CloseCode code)
{
    if (m_link)
        m_link->close(code);
}

// Only stops accepting connections; nothing here touches the current link.
void TestMaster::stopListening()
{
    m_server->close();
}

// Uses the address and port of the first listen, so a locker that remembers the port can
// reconnect. Returns false if the port was taken in the meantime.
bool TestMaster::resumeListening()
{
    return m_server->listen(m_address, quint16(m_port));
}

bool TestMaster::isConnected() const
{
    return m_link && m_link->state() == QAbstractSocket::ConnectedState;
}

// Both conditions must hold, so a count reached by links that have already ended does not satisfy
// the wait.
bool TestMaster::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return m_connections >= count && isConnected(); }, timeoutMs);
}

bool TestMaster::waitForDisconnections(int count, int timeoutMs)
{
    return waitUntil([&] { return m_disconnections >= count; }, timeoutMs);
}

// ---- SilentPeer -------------------------------------------------------------

SilentPeer::SilentPeer() : m_server(std::make_unique<QTcpServer>())
{
    // Each socket is drained on readyRead and never answered, so a TLS ClientHello or an upgrade
    // request waits forever on the other side. If listen fails, m_port stays 0 and isValid()
    // reports it.
    m_started = now();
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            m_connectionTimes << now() - m_started;
            // Read and dropped: nothing is ever answered.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                ++m_closed;
                socket->deleteLater();
            });
        }
    });
    if (m_server->listen(QHostAddress::LocalHost, 0))
        m_port = m_server->serverPort();
}

SilentPeer::~SilentPeer()
{
    // Its sockets go with it and report their end while this is whole.
    m_server.reset();
}

// Counts every accepted connection, including those already closed.
bool SilentPeer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

} // namespace TestSupport
