#pragma once

// The working state of the master link, for the link's own code and its
// tests. Nothing else includes this.

#include "cluster/clusternetwork.h"
#include "cluster/rpcclient.h"
#include "cluster/rpcserver.h"

#include "diagnostics/repeatederrors.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ClusterNetwork {

// The reconnect delay for an attempt count: draw modulo 2^attempt units
// (0 when the bound is 0).
std::chrono::milliseconds reconnect_delay(int attempt, std::chrono::milliseconds unit, unsigned draw);

class Private : public QObject
{
    Q_OBJECT
public:
    // One WebSocket to the master with its timers.
    struct Connection
    {
        enum LinkState { Resetting = 0, Opening = 1, Established = 2 };

        LinkState state = Opening;
        std::unique_ptr<QWebSocket> socket;
        std::unique_ptr<QTimer> reconnectTimer;
        int attempt = 0;
        std::unique_ptr<QTimer> pingTimer;
        std::unique_ptr<QTimer> watchdogTimer;
        // Runs while an opening attempt is under way.
        std::unique_ptr<QTimer> openTimer;
        // The current link reached AUTHENTICATED, and when: if it stayed so
        // long enough, the back-off starts again from its first step when it
        // ends.
        bool authenticated = false;
        std::chrono::steady_clock::time_point authenticatedSince;
        // The current link passed the checks of its opening (the pinned
        // certificate) and has not been refused since: only then are its
        // messages served.
        bool accepted = false;
        // What "server.crt" pinned for the current attempt, read once when
        // it began; none on a plain link. Held only when there is TLS: a
        // certificate, even a null one, loads and starts the TLS library,
        // megabytes and milliseconds at start-up that a plain link never
        // uses.
        std::optional<QSslCertificate> pinned;
        // The sockets the WebSocket writes through (TCP, and TLS over it),
        // whose send buffers hold what waits to go to the master; found when
        // the link is established.
        std::vector<QPointer<QAbstractSocket>> transports;
        // Runs while more than MaxWaitingToSend waits (the master's pieces
        // are not served meanwhile), or while the link closes.
        std::unique_ptr<QTimer> drainTimer;
        // What waited at the last look, and what the socket's own pongs
        // added since the link went over the bound.
        qint64 lastWaiting = 0;
        qint64 pongBacklog = 0;
    };

    // One message of the master waiting to be served, a piece after another.
    struct Incoming
    {
        Connection* connection = nullptr;
        QByteArray bytes;
        // Where each non-empty piece starts, and its length with the
        // channel byte.
        std::vector<std::pair<int, int>> pieces;
        std::size_t next = 0;
    };

    Private(Manager* manager, QString serialCode, QString host, int port, bool ssl, const Timings& timings);
    ~Private() override;

    void set_state(Manager::State state);

    void open(Connection& connection);
    // Schedules the next opening attempt: from the back-off's first step, or
    // as one more failed attempt.
    void back_off(Connection& connection, bool fromFirstStep);
    void on_connected(Connection& connection);
    void on_closed(Connection& connection);
    void on_open_timeout(Connection& connection);
    void on_ssl_errors(const Connection& connection, const QList<QSslError>& errors);
    void restart_liveness(Connection& connection);
    void on_ping_due(Connection& connection);
    void on_watchdog(Connection& connection);
    // Closes the link as a dead one (code 1006); the back-off reconnects.
    void force_close(Connection& connection);
    // Closes the link with code. The socket ends once what waits has gone
    // out: at once, what waits dropped, when that is more than the bound,
    // and after the drain time at the latest.
    void close_link(Connection& connection, QWebSocketProtocol::CloseCode code);
    // Serves nothing more of the link and closes it as a dead one.
    void drop_link(Connection& connection, const char* why);

    // Finds the sockets beneath the link's WebSocket and watches its reads.
    void watch_transports(Connection& connection);
    // What waits to be written to the master on the link.
    qint64 waiting_to_send(const Connection& connection) const;
    // Looks at what waits after a write, a drain or a read (afterRead: the
    // socket may have answered pings meanwhile): past the bound the
    // master's pieces wait and the drain time runs; back under it they are
    // served again.
    void check_waiting(Connection& connection, bool afterRead);
    // Over the bound: none of the master's pieces are served.
    bool held(const Connection& connection) const;
    // Ends a hold: what waited for the master has gone out.
    void release(Connection& connection);
    void on_drain_timeout(Connection& connection);

    // Frames one RPC message for the master: bytes, channel byte, line feed.
    void send_framed(const QByteArray& message, char channel);
    void on_binary_message(Connection& connection, const QByteArray& message);
    // Hands the received pieces to the RPC client ("C") and server ("S"), a
    // bounded number per turn of the event loop.
    void deliver_inbox();
    // One piece; false when it was refused.
    bool deliver_piece(char channel, const QByteArray& body);
    // Serves nothing more of the link and closes it with code; what of it
    // waits is dropped.
    void refuse(Connection& connection, QWebSocketProtocol::CloseCode code, const char* why);
    // Drops what waits of the link.
    void drop_waiting(const Connection& connection);

    void register_own_methods();
    void start_handshake();
    void on_master_key(quint64 link, const CallResult& outcome);
    void on_master_notified(quint64 link, const CallResult& outcome);
    void on_locker_accepted();
    void handshake_failed(const char* what);
    void authenticate_when_both_accepted();

    Manager* manager;
    RpcEngine::Client::Manager* client = nullptr;
    RpcEngine::Server::Manager* server = nullptr;
    bool enabled = false;
    bool masterAccepted = false;
    bool lockerAccepted = false;
    std::list<Connection> connections;
    Manager::State state = Manager::DISCONNECTED;
    QString serialCode;
    QString host;
    int port = 0;
    bool ssl = false;
    QString masterDatabaseKey;
    std::unique_ptr<DB::ClusterNode> masterNode;
    std::chrono::milliseconds defaultRpcTimeout{0};
    const Timings timings;
    // Names the current established link; outcomes of a handshake begun on
    // an earlier link are ignored.
    quint64 link = 0;
    QTimer remoteReconnectTimer;
    // Messages received and not yet served whole, in arrival order, and
    // how many pieces and bytes they hold.
    std::deque<Incoming> inbox;
    int waitingPieces = 0;
    qint64 waitingBytes = 0;
    QTimer inboxTimer;
    // Pieces refused in a row, in the message being served.
    int badRun = 0;
    // Pieces are being served: the replies they write go out together at
    // the end of the turn, not one flush each.
    bool serving = false;
    // What a bad master can make the link log, one line per kind and period.
    DebugEngine::RepeatedErrors repeats;
};

extern std::unique_ptr<Private> g_private;

} // namespace ClusterNetwork
