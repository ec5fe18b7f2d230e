#include "cluster/clusternetwork.h"

#include "cluster/clusternetwork_p.h"
#include "cluster/jsonaccessors.h"
#include "cluster/logredaction.h"

#include "db/keyvalue.h"
#include "db/manager.h"
#include "diagnostics/debugengine.h"
#include "diagnostics/smallfile.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ClusterNetwork {

std::unique_ptr<Private> g_private;
Manager* Manager::s_instance = nullptr;

namespace {

const char kNoConnection[] = "[ClusterNetwork] Could not send BinaryMessage: no available connections";

// Every link gets a new number, across managers, so that a stale handshake
// outcome can never be taken for the current link's.
quint64 g_lastLink = 0;

// Runs work that Qt started (a signal, a timer, a queued call). Its
// exceptions stop here: logged, and the event loop goes on.
template <typename Work> void guarded(const char* where, Work&& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        qCritical() << where << "failed:" << e.what();
    } catch (...) {
        qCritical() << where << "failed with an unknown exception";
    }
}

// Logs a line of the link's own life when the category "log" is enabled.
template <typename Compose> void log_state(Compose&& compose)
{
    if (auto info = DebugEngine::is_debug_enabled_for("log")) {
        auto context = info.set_context();
        compose();
    }
}

// The TLS files are a few kilobytes. Read through the reader of small
// regular files: a FIFO or a device of their name would block the program
// for good, a huge file would be read whole.
constexpr qint64 kMaxTlsFileSize = 256 * 1024;

// Whether the operator put a file of that name there (a dangling link
// counts).
bool present(const QString& name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

// The locker's own key or certificate; empty when the file is missing, or
// there and unreadable (which is logged): the attempt goes on without it.
QByteArray read_own_file(const QString& name, DebugEngine::RepeatedErrors& repeats)
{
    if (!present(name))
        return {};
    QString why;
    const std::optional<QByteArray> content = DebugEngine::readSmallFile(name, kMaxTlsFileSize, &why);
    if (content)
        return *content;
    const QString kind = QStringLiteral("[ClusterNetwork::Connection] cannot read %1:").arg(name);
    if (repeats.admit(kind))
        qCritical().noquote() << kind << why;
    return {};
}

// The master's certificate as pinned by the file "server.crt": null when
// there is no such file (the master is then verified like any server). A
// file that is there but holds no certificate (empty, garbled, unreadable)
// gives none: whoever put it there meant to pin, and trusting every CA
// instead would let any master with a bought certificate in.
std::optional<QSslCertificate> read_pin(DebugEngine::RepeatedErrors& repeats)
{
    const QString name = QStringLiteral("server.crt");
    if (!present(name))
        return QSslCertificate();
    QString why = QStringLiteral("no certificate in it");
    if (const std::optional<QByteArray> content = DebugEngine::readSmallFile(name, kMaxTlsFileSize, &why)) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(*content);
        if (!certificates.isEmpty())
            return certificates.first();
    }
    const QString kind =
        QStringLiteral("[ClusterNetwork::Connection] server.crt pins no certificate, no master is accepted until it does:");
    if (repeats.admit(kind))
        qCritical().noquote() << kind << why;
    return std::nullopt;
}

// The verification errors that the pinned master certificate may raise
// when it is the only certificate trusted: that nobody else vouches for it
// (self-signed, or its issuer unknown) and that it does not name the host.
// Any other error, or these for another certificate, refuses the link.
QList<QSslError> expected_errors(const std::optional<QSslCertificate>& pinned)
{
    if (!pinned || pinned->isNull())
        return {};
    QList<QSslError> expected;
    for (QSslError::SslError error :
         {QSslError::SelfSignedCertificate, QSslError::UnableToGetLocalIssuerCertificate,
          QSslError::UnableToVerifyFirstCertificate, QSslError::HostNameMismatch})
        expected << QSslError(error, *pinned);
    return expected;
}

class RpcResponseHandler : public RpcEngine::Client::MethodResponseHandler
{
public:
    explicit RpcResponseHandler(std::function<void(CallResult)> callback) : m_callback(std::move(callback)) {}

    void result(QJsonValue value) override
    {
        if (m_callback)
            m_callback(CallResult{std::move(value), nullptr});
    }
    void error(qint64 code, QString message) override
    {
        if (m_callback)
            m_callback(CallResult{QJsonValue(QJsonValue::Null),
                                  std::make_exception_ptr(MethodCallError(code, message.toUtf8().toStdString()))});
    }

private:
    std::function<void(CallResult)> m_callback;
};

Private& require_private()
{
    if (!g_private)
        throw std::logic_error("Using uncontructed ClusterNetwork component");
    return *g_private;
}

} // namespace

std::chrono::milliseconds reconnect_delay(int attempt, std::chrono::milliseconds unit, unsigned draw)
{
    const unsigned bound = (1u << unsigned(attempt)) * unsigned(unit.count());
    return std::chrono::milliseconds(bound == 0 ? 0 : draw % bound);
}

// ------------------------------------------------------------------ Private

Private::Private(Manager* owner, QString serial, QString masterHost, int masterPort, bool useSsl,
                 const Timings& intervals)
    : manager(owner), serialCode(std::move(serial)), host(std::move(masterHost)), port(masterPort),
      ssl(useSsl), timings(intervals), repeats(intervals.repeatSummaryPeriod)
{
    inboxTimer.setSingleShot(true);
    connect(&inboxTimer, &QTimer::timeout, this, [this] { deliver_inbox(); });
    remoteReconnectTimer.setSingleShot(true);
    connect(&remoteReconnectTimer, &QTimer::timeout, this, [this] {
        guarded("[ClusterNetwork::Connection] remote reconnect", [this] {
            log_state([] { qCritical() << "[ClusterNetwork::Connection] Starting remote reconnect"; });
            for (Connection& connection : connections)
                on_watchdog(connection);
        });
    });
}

Private::~Private()
{
    // Nothing may call back into a half-destroyed object.
    if (client)
        QObject::disconnect(client, nullptr, this, nullptr);
    if (server)
        QObject::disconnect(server, nullptr, this, nullptr);
    for (Connection& connection : connections) {
        connection.socket->disconnect(this);
        connection.reconnectTimer->disconnect(this);
        connection.pingTimer->disconnect(this);
        connection.watchdogTimer->disconnect(this);
        connection.openTimer->disconnect(this);
        connection.drainTimer->disconnect(this);
        for (const QPointer<QAbstractSocket>& transport : connection.transports) {
            if (transport)
                transport->disconnect(this);
        }
        connection.socket->abort();
    }
}

void Private::set_state(Manager::State next)
{
    if (state == next)
        return;
    const Manager::State old = state;
    state = next;
    switch (next) {
    case Manager::DISCONNECTED:
        log_state([] { qCritical() << "[ClusterNetwork::State] Disconnected"; });
        emit manager->disconnected();
        break;
    case Manager::CONNECTING:
        break;
    case Manager::CONNECTED:
        log_state([] { qCritical() << "[ClusterNetwork::State] Connected"; });
        emit manager->connected();
        break;
    case Manager::AUTH_ERROR:
        log_state([] { qCritical() << "[ClusterNetwork::State] Auth Error"; });
        emit manager->misconfigured();
        break;
    case Manager::DB_MISMATCH:
        log_state([] { qCritical() << "[ClusterNetwork::State] DB Mismatch"; });
        emit manager->misconfigured();
        break;
    case Manager::AUTHENTICATED:
        log_state([] { qCritical() << "[ClusterNetwork::State] Authenticated"; });
        emit manager->authenticated();
        break;
    }
    emit manager->stateUpdate(old, state);
    emit manager->connectionStateChanged();
}

void Private::open(Connection& connection)
{
    const QString scheme = ssl ? QStringLiteral("wss") : QStringLiteral("ws");
    log_state([&] {
        qCritical().noquote() << "[ClusterNetwork::Connection] socket->open() " + scheme + "://" + host + ":" +
                                     QString::number(port) + " ...";
    });
    const QUrl url(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port));
    // Until the new link has passed its checks.
    connection.accepted = false;
    if (ssl) {
        // Read on every attempt, so replaced files take effect without a
        // restart; a missing file leaves its part empty. Without a pin the
        // master is verified like any server, against the certificates the
        // process trusts (the system's).
        const std::optional<QSslCertificate> pinned = read_pin(repeats);
        if (!pinned) {
            back_off(connection, false);
            return;
        }
        connection.pinned = pinned;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const QSslKey key(read_own_file(QStringLiteral("client.key"), repeats), QSsl::Rsa, QSsl::Pem);
        configuration.setPrivateKey(key);
        const QList<QSslCertificate> own =
            QSslCertificate::fromData(read_own_file(QStringLiteral("client.crt"), repeats));
        configuration.setLocalCertificate(own.isEmpty() ? QSslCertificate() : own.first());
        // A certificate without its key gets the locker nowhere, and the
        // attempt says nothing of why: the operator is told which file.
        if (!own.isEmpty() && key.isNull()) {
            const QString kind = QStringLiteral("[ClusterNetwork::Connection] client.crt has no key:");
            if (repeats.admit(kind))
                qCritical().noquote() << kind
                                      << (present(QStringLiteral("client.key"))
                                              ? QStringLiteral("client.key holds no RSA key in PEM that can be read")
                                              : QStringLiteral("client.key is missing"));
        }
        // A pinned certificate is the only one trusted: one that a trusted
        // authority signed is refused all the same.
        if (!pinned->isNull())
            configuration.setCaCertificates({*pinned});
        connection.socket->setSslConfiguration(configuration);
        connection.socket->ignoreSslErrors(expected_errors(connection.pinned));
    }
    connection.openTimer->start(timings.openTimeout);
    connection.socket->open(url);
}

void Private::on_connected(Connection& connection)
{
    connection.openTimer->stop();
    if (const std::optional<QSslCertificate>& pinned = connection.pinned) {
        if (!pinned->isNull() && connection.socket->sslConfiguration().peerCertificate() != *pinned) {
            // Trusting only the pin still lets through a certificate that the
            // pinned one signed; the master must present the pin itself.
            const QString refused =
                QStringLiteral("[ClusterNetwork::Connection] refused: the master's certificate is not "
                               "the pinned one");
            if (repeats.admit(refused))
                qCritical().noquote() << refused;
            // Not from inside the socket's own signal.
            QMetaObject::invokeMethod(connection.socket.get(), &QWebSocket::abort, Qt::QueuedConnection);
            return;
        }
    }
    log_state([] { qCritical() << "[ClusterNetwork::Connection] Connected"; });
    connection.accepted = true;
    connection.state = Connection::Established;
    connection.reconnectTimer->stop();
    watch_transports(connection);
    restart_liveness(connection);
    link = ++g_lastLink;
    set_state(Manager::CONNECTED);
    start_handshake();
}

void Private::on_closed(Connection& connection)
{
    // An aborted opening attempt may be reported twice, by the time-out and
    // by the socket; a running reconnect timer means it is handled.
    if (connection.state == Connection::Opening && connection.reconnectTimer->isActive())
        return;
    connection.openTimer->stop();
    connection.drainTimer->stop();
    connection.transports.clear();
    connection.lastWaiting = 0;
    connection.pongBacklog = 0;
    log_state([&] { qCritical() << "[ClusterNetwork::Connection] Closed!! " << connection.socket->closeCode(); });
    // Nothing that came on a link is served after its end: a request would
    // be answered on the next link, if at all.
    drop_waiting(connection);
    if (connection.state == Connection::Established) {
        connection.state = Connection::Resetting;
        connection.pingTimer->stop();
        connection.watchdogTimer->stop();
        masterNode.reset();
        masterAccepted = false;
        lockerAccepted = false;
        link = ++g_lastLink;
        set_state(Manager::DISCONNECTED);
    }
    if (connection.state == Connection::Resetting)
        connection.state = Connection::Opening;
    // Only a link that was of use starts the back-off again: one that never
    // got through its handshake, or was dropped soon after, is one more
    // failed attempt, or a master that refuses the locker (or accepts it
    // and drops it) at once would be called again and again.
    const bool stable = connection.authenticated &&
                        std::chrono::steady_clock::now() - connection.authenticatedSince >= timings.stableLink;
    connection.authenticated = false;
    back_off(connection, stable);
}

void Private::back_off(Connection& connection, bool fromFirstStep)
{
    connection.attempt = fromFirstStep ? 1 : std::min(connection.attempt + 1, timings.backoffAttemptCap);
    const auto delay = reconnect_delay(connection.attempt, timings.backoffUnit, unsigned(std::rand()));
    connection.reconnectTimer->start(delay);
    log_state([&] { qCritical() << "[ClusterNetwork::Connection] Connecting in" << delay.count() << "ms"; });
}

void Private::on_open_timeout(Connection& connection)
{
    const QString timedOut = QStringLiteral("[ClusterNetwork::Connection] opening timed out, trying again");
    if (repeats.admit(timedOut))
        qCritical().noquote() << timedOut;
    connection.socket->abort();
    // A socket still connecting reports nothing when aborted.
    on_closed(connection);
}

void Private::on_ssl_errors(const Connection& connection, const QList<QSslError>& errors)
{
    const QList<QSslError> expected = expected_errors(connection.pinned);
    for (const QSslError& error : errors) {
        if (!expected.contains(error))
            qCritical() << "[ClusterNetwork::Manager::onSslErros] errors:" << int(error.error()) << error.errorString();
    }
}

void Private::restart_liveness(Connection& connection)
{
    connection.pingTimer->start(timings.ping);
    connection.watchdogTimer->start(timings.watchdog);
}

void Private::on_ping_due(Connection& connection)
{
    connection.socket->ping(QByteArray());
    check_waiting(connection, false);
}

void Private::on_watchdog(Connection& connection)
{
    qCritical() << "[ClusterNetwork::Connection] Connection timeout detected! Forcibly restarting connection.";
    force_close(connection);
}

void Private::force_close(Connection& connection)
{
    close_link(connection, QWebSocketProtocol::CloseCodeAbnormalDisconnection);
}

void Private::close_link(Connection& connection, QWebSocketProtocol::CloseCode code)
{
    const bool stalled = waiting_to_send(connection) > MaxWaitingToSend;
    connection.socket->close(code, QString());
    if (connection.socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // The socket ends once what waits has gone out, the close frame last:
    // a master that reads nothing would hold it, and what waits, for good.
    if (stalled)
        connection.socket->abort();
    else
        connection.drainTimer->start(timings.drainTimeout);
}

void Private::drop_link(Connection& connection, const char* why)
{
    connection.accepted = false;
    drop_waiting(connection);
    const QString dropped = QStringLiteral("[ClusterNetwork::Connection] dropping the link: ") + QLatin1String(why);
    if (repeats.admit(dropped))
        qCritical().noquote() << dropped;
    // Closed as a dead link is, but at once: what waits would never go
    // out, nor the close frame behind it.
    connection.drainTimer->stop();
    connection.socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QString());
    if (connection.socket->state() != QAbstractSocket::UnconnectedState)
        connection.socket->abort();
}

void Private::watch_transports(Connection& connection)
{
    // QWebSocket makes its TCP socket (a TLS one, with the TCP socket
    // beneath) as its own children, and tells nobody what they hold to
    // send. An earlier attempt's socket may not be deleted yet: it holds
    // nothing.
    connection.transports.clear();
    const QList<QAbstractSocket*> found = connection.socket->findChildren<QAbstractSocket*>();
    for (QAbstractSocket* transport : found) {
        connection.transports.emplace_back(transport);
        // The WebSocket reads what came on a later turn (a queued call):
        // each read looks at the pongs with which it answered the read
        // before. Not queued itself: a round trip would pay for one more
        // turn of the event loop.
        QObject::connect(transport, &QIODevice::readyRead, this, [this, record = &connection] {
            guarded("[ClusterNetwork::Connection] read", [&] { check_waiting(*record, true); });
        });
    }
    if (found.isEmpty() && repeats.admit(QStringLiteral("[ClusterNetwork::Connection] no socket beneath the link:")))
        qCritical() << "[ClusterNetwork::Connection] no socket beneath the link: what waits to go out is not bounded";
    connection.lastWaiting = waiting_to_send(connection);
    connection.pongBacklog = 0;
}

qint64 Private::waiting_to_send(const Connection& connection) const
{
    qint64 waiting = 0;
    for (const QPointer<QAbstractSocket>& transport : connection.transports) {
        if (transport)
            waiting += transport->bytesToWrite();
    }
    return waiting;
}

bool Private::held(const Connection& connection) const
{
    return connection.drainTimer->isActive();
}

void Private::check_waiting(Connection& connection, bool afterRead)
{
    if (connection.state != Connection::Established ||
        connection.socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 waiting = waiting_to_send(connection);
    const qint64 grown = waiting - connection.lastWaiting;
    connection.lastWaiting = waiting;
    if (waiting <= MaxWaitingToSend) {
        if (held(connection))
            release(connection);
        return;
    }
    if (!held(connection)) {
        connection.drainTimer->start(timings.drainTimeout);
        connection.pongBacklog = 0;
        return;
    }
    // Nothing is served while held: what a read adds are the socket's
    // answers to the master's pings.
    if (afterRead && grown > 0) {
        connection.pongBacklog += grown;
        if (connection.pongBacklog > MaxPongBacklog)
            drop_link(connection, "pings coming while the master reads nothing");
    }
}

void Private::release(Connection& connection)
{
    connection.drainTimer->stop();
    connection.pongBacklog = 0;
    // What the master asked meanwhile is served now.
    if (!inbox.empty() && !inboxTimer.isActive())
        inboxTimer.start(0);
}

void Private::on_drain_timeout(Connection& connection)
{
    // A close that what waits held up.
    if (connection.socket->state() != QAbstractSocket::ConnectedState) {
        connection.socket->abort();
        return;
    }
    // Drained, and the look that would have seen it not yet taken: the
    // time-out has ended the hold, so the look would find nothing held.
    if (waiting_to_send(connection) <= MaxWaitingToSend) {
        release(connection);
        return;
    }
    drop_link(connection, "the master takes nothing of what waits for it");
}

void Private::send_framed(const QByteArray& message, char channel)
{
    if (connections.empty()) {
        qCritical() << kNoConnection;
        return;
    }
    QByteArray frame = message;
    frame.append(channel);
    if (auto info = DebugEngine::is_debug_enabled_for("raw_msg")) {
        auto context = info.set_context();
        qCritical() << "[ClusterNetwork::BinaryMsg] Send:" << RpcEngine::redacted_for_log(message) + channel;
    }
    frame.append('\n');
    QWebSocket& socket = *connections.front().socket;
    // Nothing is queued for a later link: a socket that is down drops it.
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.sendBinaryMessage(frame);
        // Out now rather than on the next turn of the event loop: a call's
        // round trip is mostly waiting. The replies to the master's pieces
        // go out together when the turn that serves them ends, not one
        // write each.
        if (!serving)
            socket.flush();
        check_waiting(connections.front(), false);
    }
}

void Private::on_binary_message(Connection& connection, const QByteArray& message)
{
    // A link refused when it opened (or since) serves nothing, not even
    // what came in the same write as the upgrade.
    if (!connection.accepted)
        return;
    restart_liveness(connection);
    Incoming incoming;
    incoming.connection = &connection;
    for (int start = 0; start < message.size();) {
        int end = message.indexOf('\n', start);
        if (end < 0)
            end = message.size();
        if (end > start) {
            if (int(incoming.pieces.size()) == MaxPiecesPerMessage) {
                refuse(connection, QWebSocketProtocol::CloseCodeTooMuchData,
                       "a message of more pieces than one may carry");
                return;
            }
            incoming.pieces.emplace_back(start, end - start);
        }
        start = end + 1;
    }
    if (incoming.pieces.empty())
        return;
    const int pieces = int(incoming.pieces.size());
    if (waitingPieces + pieces > MaxWaitingPieces || waitingBytes + message.size() > MaxWaitingBytes) {
        refuse(connection, QWebSocketProtocol::CloseCodeTooMuchData,
               "messages coming faster than they are served");
        return;
    }
    waitingPieces += pieces;
    waitingBytes += message.size();
    incoming.bytes = message;
    inbox.push_back(std::move(incoming));
    // Served on later turns of the event loop, in arrival order, outside
    // the socket's own signal: a handler may close the link or end the
    // manager. A zero-delay timer needs no wake-up of the event loop.
    if (!inboxTimer.isActive())
        inboxTimer.start(0);
}

void Private::deliver_inbox()
{
    // The engines' complaints about bad messages are counted with the link's.
    const auto current = repeats.make_current();
    const QPointer<Private> self(this);
    serving = true;
    // A bounded number of pieces, then back to the event loop: one message
    // of many pieces must not keep the doors, the screen and the serial
    // line waiting until all of them are served.
    qint64 bytes = 0;
    for (int count = 0; count < timings.piecesPerTurn && bytes < timings.bytesPerTurn && !inbox.empty(); ++count) {
        Incoming& front = inbox.front();
        Connection& from = *front.connection;
        // Until what waits for the master drains: served then.
        if (held(from))
            break;
        const auto [start, length] = front.pieces[front.next];
        const char channel = front.bytes.at(start + length - 1);
        const QByteArray body = front.bytes.mid(start, length - 1);
        if (front.next == 0)
            badRun = 0;
        if (++front.next == front.pieces.size()) {
            waitingBytes -= front.bytes.size();
            inbox.pop_front();
        }
        --waitingPieces;
        bytes += length;
        const bool served = deliver_piece(channel, body);
        if (!self)
            return;
        badRun = served ? 0 : badRun + 1;
        if (badRun >= MaxBadPiecesInARow)
            refuse(from, QWebSocketProtocol::CloseCodePolicyViolated, "a message of nothing but bad pieces");
    }
    serving = false;
    if (!inbox.empty() && !held(*inbox.front().connection))
        inboxTimer.start(0);
}

bool Private::deliver_piece(char channel, const QByteArray& body)
{
    if (auto info = DebugEngine::is_debug_enabled_for("raw_msg")) {
        auto context = info.set_context();
        qCritical() << "[ClusterNetwork::BinaryMsg] Recv:" << RpcEngine::redacted_for_log(body) + channel;
    }
    bool served = false;
    if (channel == 'C')
        guarded("[ClusterNetwork] reply", [&] { served = client->recved_message(body); });
    else if (channel == 'S')
        guarded("[ClusterNetwork] request", [&] { served = server->received_message(nullptr, body); });
    else if (repeats.admit(QStringLiteral("[ClusterNetwork::Manager::onBinaryMessage] channel not supported:"),
                           QtWarningMsg))
        qWarning() << "[ClusterNetwork::Manager::onBinaryMessage] channel not supported:"
                   << DebugEngine::log_prefix(body + channel);
    return served;
}

void Private::refuse(Connection& connection, QWebSocketProtocol::CloseCode code, const char* why)
{
    // Until it is closed, what more comes on it is dropped.
    connection.accepted = false;
    drop_waiting(connection);
    const QString refused = QStringLiteral("[ClusterNetwork::Connection] closing the link: ") + QLatin1String(why);
    if (repeats.admit(refused))
        qCritical().noquote() << refused;
    // Not from inside the socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, record = &connection, code] {
            guarded("[ClusterNetwork::Connection] close", [&] { close_link(*record, code); });
        },
        Qt::QueuedConnection);
}

void Private::drop_waiting(const Connection& connection)
{
    for (auto it = inbox.begin(); it != inbox.end();) {
        if (it->connection != &connection) {
            ++it;
            continue;
        }
        waitingPieces -= int(it->pieces.size() - it->next);
        waitingBytes -= it->bytes.size();
        it = inbox.erase(it);
    }
    badRun = 0;
}

void Private::register_own_methods()
{
    server->register_method(
        QStringLiteral("ClusterNetwork.get_serial_code"),
        [this](std::shared_ptr<RpcEngine::Server::RequestHandler> request) { request->send_result(serialCode); },
        "DatabaseSynchronization::RPC::Method::get_serial_code");
    server->register_method(
        QStringLiteral("ClusterNetwork.get_database_key"),
        [](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
            request->send_result(DB::Manager::instance().getDatabaseKey());
        },
        "DatabaseSynchronization::RPC::Method::get_database_key");
    server->register_method(
        QStringLiteral("ClusterNetwork.notify_is_accepted"),
        [this](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
            log_state([] { qCritical() << "[ClusterNetwork::State] I was accepted by Master node"; });
            lockerAccepted = true;
            request->send_result(QJsonValue(QJsonValue::Null));
            authenticate_when_both_accepted();
        },
        "DatabaseSynchronization::RPC::Method::notify_is_accepted");
    server->register_method(
        QStringLiteral("ClusterNetwork::reconnect"),
        [this](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
            log_state([] { qCritical() << "[ClusterNetwork::Connection] Received remote reconnect request"; });
            remoteReconnectTimer.start(timings.remoteReconnectDelay);
            request->send_result(QJsonValue(QJsonValue::Null));
        },
        nullptr);
}

void Private::start_handshake()
{
    const quint64 current = link;
    call_method(QStringLiteral("ClusterNetwork.get_database_key"), QJsonValue(QJsonValue::Null),
                [current](CallResult outcome) {
                    if (g_private)
                        g_private->on_master_key(current, outcome);
                });
}

void Private::on_master_key(quint64 handshakeLink, const CallResult& outcome)
{
    if (handshakeLink != link)
        return;
    try {
        if (outcome.exception)
            std::rethrow_exception(outcome.exception);
        masterDatabaseKey = getString(outcome.result);
        masterNode = DB::ClusterNode::findByPk(1);
        if (!masterNode)
            throw std::runtime_error("Missing DB::ClusterNode for Master");
        // Stored at first contact only: a re-provisioned master keeps working.
        if (masterNode->getDatabaseKey().isNull()) {
            masterNode->setDatabaseKey(masterDatabaseKey);
            masterNode->save(DB::SaveType::Default);
        }
    } catch (const std::exception& e) {
        handshake_failed(e.what());
        return;
    }
    call_method(QStringLiteral("ClusterNetwork.notify_is_accepted"), QJsonValue(QJsonValue::Null),
                [handshakeLink](CallResult next) {
                    if (g_private)
                        g_private->on_master_notified(handshakeLink, next);
                });
}

void Private::on_master_notified(quint64 handshakeLink, const CallResult& outcome)
{
    if (handshakeLink != link)
        return;
    if (outcome.exception) {
        try {
            std::rethrow_exception(outcome.exception);
        } catch (const std::exception& e) {
            handshake_failed(e.what());
        }
        return;
    }
    log_state([] { qCritical() << "[ClusterNetwork::State] Master node was accepted by me"; });
    masterAccepted = true;
    authenticate_when_both_accepted();
}

void Private::authenticate_when_both_accepted()
{
    if (!masterAccepted || !lockerAccepted)
        return;
    for (Connection& connection : connections) {
        if (connection.state == Connection::Established) {
            connection.authenticated = true;
            connection.authenticatedSince = std::chrono::steady_clock::now();
        }
    }
    set_state(Manager::AUTHENTICATED);
}

void Private::handshake_failed(const char* what)
{
    // A link that cannot authenticate is of no use: closing it lets the
    // back-off try again. The master's own words may be anything: only
    // their start is logged, and any failure again within the period only
    // counted, whatever its words (a kind is a text of the locker's).
    const QByteArray reason = DebugEngine::log_prefix(QByteArray(what));
    if (repeats.admit(QStringLiteral("[ClusterNetwork::Handshake] failed:")))
        qCritical() << "[ClusterNetwork::Handshake] failed:" << reason.constData()
                    << "- restarting connection";
    for (Connection& connection : connections) {
        if (connection.state == Connection::Established)
            force_close(connection);
    }
}

// ------------------------------------------------------------------ Manager

Manager::Manager(QString serial_code, QString host, int port, bool ssl, const Timings& timings)
{
    qRegisterMetaType<Manager::State>();
    s_instance = this;
    g_private = std::make_unique<Private>(this, std::move(serial_code), std::move(host), port, ssl, timings);
    Private& d = *g_private;
    emit connectionStateChanged();

    d.server = new RpcEngine::Server::Manager(this);
    d.client = new RpcEngine::Client::Manager(this);
    QObject::connect(d.server, &RpcEngine::Server::Manager::send_message, &d,
                     [&d](void*, const QByteArray& message) { d.send_framed(message, 'C'); });
    QObject::connect(d.client, &RpcEngine::Client::Manager::send_message, &d,
                     [&d](const QByteArray& message) { d.send_framed(message, 'S'); });

    try {
        d.register_own_methods();
        bool numeric = false;
        const qint64 timeout =
            DB::Settings::getValue(QStringLiteral("ClusterNetwork::default_rpc_timeout"),
                                   QString::number(timings.defaultRpcTimeout.count()))
                .toLongLong(&numeric, 10);
        d.defaultRpcTimeout = std::chrono::milliseconds(numeric ? timeout : 0);
        if (!DB::ClusterNode::findByPk(1)) {
            auto node = DB::ClusterNode::create();
            node->setId(1);
            node->save(DB::SaveType::Default);
        }
    } catch (...) {
        // Leave no instance behind that points at a half-built manager.
        g_private.reset();
        s_instance = nullptr;
        throw;
    }
}

Manager::~Manager()
{
    // A later manager may have taken over; its state is not ours to end.
    if (g_private && g_private->manager == this)
        g_private.reset();
    if (s_instance == this)
        s_instance = nullptr;
}

Manager* Manager::instance()
{
    return s_instance;
}

Manager::State Manager::getState() const
{
    return g_private && g_private->manager == this ? g_private->state : DISCONNECTED;
}

void Manager::enable_master_connect()
{
    Private& d = require_private();
    if (d.serialCode.isNull())
        throw std::runtime_error("[ClusterNetwork] Can not connect to the master server because SerialCode is not set");
    d.enabled = true;

    d.connections.emplace_back();
    Private::Connection& connection = d.connections.back();
    Private::Connection* record = &connection;
    connection.socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
    connection.reconnectTimer = std::make_unique<QTimer>();
    connection.pingTimer = std::make_unique<QTimer>();
    connection.watchdogTimer = std::make_unique<QTimer>();
    connection.openTimer = std::make_unique<QTimer>();
    connection.drainTimer = std::make_unique<QTimer>();
    for (QTimer* timer : {connection.reconnectTimer.get(), connection.pingTimer.get(),
                          connection.watchdogTimer.get(), connection.openTimer.get(),
                          connection.drainTimer.get()})
        timer->setSingleShot(true);

    QWebSocket* socket = connection.socket.get();
    // Refused before it is read: a message of any size would otherwise be
    // held whole in memory, several times over while it is decoded.
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageSize);
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);
    QObject::connect(socket, &QWebSocket::connected, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] connected", [&] { d.on_connected(*record); });
    });
    QObject::connect(socket, &QWebSocket::disconnected, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] closed", [&] { d.on_closed(*record); });
    });
    QObject::connect(socket, &QWebSocket::pong, &d, [&d, record](quint64, const QByteArray&) {
        guarded("[ClusterNetwork::Connection] pong", [&] { d.restart_liveness(*record); });
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, &d, [&d, record](const QByteArray& message) {
        guarded("[ClusterNetwork::Connection] message", [&] { d.on_binary_message(*record, message); });
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, &d, [&d, record](qint64) {
        guarded("[ClusterNetwork::Connection] written", [&] { d.check_waiting(*record, false); });
    });
    QObject::connect(socket, &QWebSocket::sslErrors, &d, [&d, record](const QList<QSslError>& errors) {
        guarded("[ClusterNetwork::Manager::onSslErros]", [&] { d.on_ssl_errors(*record, errors); });
    });
    QObject::connect(connection.reconnectTimer.get(), &QTimer::timeout, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] open", [&] { d.open(*record); });
    });
    QObject::connect(connection.pingTimer.get(), &QTimer::timeout, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] ping", [&] { d.on_ping_due(*record); });
    });
    QObject::connect(connection.watchdogTimer.get(), &QTimer::timeout, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] watchdog", [&] { d.on_watchdog(*record); });
    });
    QObject::connect(connection.openTimer.get(), &QTimer::timeout, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] open time-out", [&] { d.on_open_timeout(*record); });
    });
    QObject::connect(connection.drainTimer.get(), &QTimer::timeout, &d, [&d, record] {
        guarded("[ClusterNetwork::Connection] drain time-out", [&] { d.on_drain_timeout(*record); });
    });

    connection.state = Private::Connection::Opening;
    connection.attempt = 0;
    connection.reconnectTimer->start(d.timings.firstAttempt);
    d.set_state(CONNECTING);
}

void Manager::disable_master_connect()
{
    require_private().enabled = false;
}

DB::optional<DB::ClusterNodePk> Manager::getDBNodePk() const
{
    if (!g_private || !g_private->masterNode)
        return {};
    return g_private->masterNode->getPk();
}

// ------------------------------------------------------------ free functions

void call_method(QString method, QJsonValue params, std::function<void(CallResult)> callback)
{
    const Private& d = require_private();
    call_method(std::move(method), std::move(params), d.defaultRpcTimeout, std::move(callback));
}

void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 std::function<void(CallResult)> callback)
{
    Private& d = require_private();
    // Calls are never queued for a later link.
    if (d.state == Manager::DISCONNECTED || d.state == Manager::CONNECTING)
        timeout = d.timings.unconnectedCallTimeout;
    d.client->send_method_message(std::move(method), std::move(params), timeout,
                                  std::make_unique<RpcResponseHandler>(std::move(callback)));
}

void register_method_handler(QString name, std::function<void(std::shared_ptr<MethodRequest>)> handler,
                             const char* label)
{
    Private& d = require_private();

    class RequestData final : public MethodRequest
    {
    public:
        explicit RequestData(std::shared_ptr<RpcEngine::Server::RequestHandler> request)
            : m_request(std::move(request))
        {
        }
        QString get_method_name() const override { return m_request->get_method_name(); }
        const QJsonValue& get_params() const override { return m_request->get_params(); }
        std::chrono::milliseconds get_timeout() const override { return m_request->get_timeout(); }
        void send_result(QJsonValue result) override { m_request->send_result(std::move(result)); }
        void send_error(int code, QString message) override { m_request->send_error(code, std::move(message)); }

    private:
        std::shared_ptr<RpcEngine::Server::RequestHandler> m_request;
    };

    d.server->register_method(
        std::move(name),
        [handler = std::move(handler)](std::shared_ptr<RpcEngine::Server::RequestHandler> request) {
            handler(std::make_shared<RequestData>(std::move(request)));
        },
        label);
}

} // namespace ClusterNetwork
