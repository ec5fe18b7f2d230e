#pragma once

// The locker's one link to the master: a WebSocket client connection (plain,
// or TLS with the client key and certificate and the master's certificate
// pinned) that reconnects with a random doubling back-off, is kept alive by
// pings and a watchdog, and carries remote calls in both directions. The
// back-off starts again from its first step only after a link that was
// authenticated; a link that fails its handshake counts as a failed attempt.
//
//     ClusterNetwork::Manager link(serialCode, host, port, ssl);
//     link.enable_master_connect();
//     ClusterNetwork::register_method_handler("Component::method", [](auto request) {
//         request->send_result(QJsonValue());
//     }, "Component::RPC::method");
//     ClusterNetwork::call_method("Component::other", params, [](ClusterNetwork::CallResult r) {
//         if (r.exception) ... else use(r.result);
//     });
//
// The link is AUTHENTICATED once both sides have accepted each other: the
// locker has stored the master's database key and told it so, and the master
// has called "ClusterNetwork.notify_is_accepted".

#include "db/records/clusternode.h"
#include "db/types.h"

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace ClusterNetwork {

// Every interval of the link. Tests shorten them.
struct Timings
{
    // A ping after this much silence (no pong, no message).
    std::chrono::milliseconds ping{60000};
    // The link is forcibly closed after this much silence.
    std::chrono::milliseconds watchdog{120000};
    // From enable_master_connect to the first opening attempt.
    std::chrono::milliseconds firstAttempt{0};
    // Reconnect delays are drawn below 2^attempt times this unit ...
    std::chrono::milliseconds backoffUnit{100};
    // ... with the attempt counted up to this cap (51200 ms with the unit).
    int backoffAttemptCap = 9;
    // From the master's reconnect request to closing the link.
    std::chrono::milliseconds remoteReconnectDelay{1000};
    // The time-out of calls that name none, unless the setting
    // ClusterNetwork::default_rpc_timeout says otherwise.
    std::chrono::milliseconds defaultRpcTimeout{60000};
    // Calls made while no link is up fail after this.
    std::chrono::milliseconds unconnectedCallTimeout{1};
    // An opening attempt (TCP, TLS and the WebSocket upgrade) that has not
    // completed by then is aborted, and the back-off tries again.
    std::chrono::milliseconds openTimeout{30000};
    // An error of a kind already logged within this period (a bad message
    // from the master, the same failed handshake) is only counted; the
    // count is logged when the period ends.
    std::chrono::milliseconds repeatSummaryPeriod{60000};
    // A link must stay authenticated this long for its end to start the
    // back-off again from its first step; one that ends sooner counts as a
    // failed attempt, or a master that accepts the locker and drops it at
    // once would have it reconnect as fast as the first step allows.
    std::chrono::milliseconds stableLink{60000};
    // The most pieces of the master's messages handed to the RPC engines in
    // one turn of the event loop, and the most bytes (a larger piece goes
    // alone); the doors, the screen and the serial line are served before
    // the next ones. Both above 0.
    int piecesPerTurn = 32;
    int bytesPerTurn = 1024 * 1024;
    // What waits to be written to the master past MaxWaitingToSend must
    // fall back under it within this time, and a closing link must have
    // ended; otherwise the link is closed as a dead one, what waits dropped
    // with it, and the back-off reconnects. A master that takes nothing for as long as the
    // watchdog allows a silent link is as dead as a silent one.
    std::chrono::milliseconds drainTimeout{120000};
};

// The largest message (and frame) the master may send. A larger one closes
// the link with close code 1009 before it is read into memory.
constexpr quint64 MaxIncomingMessageSize = 8 * 1024 * 1024;
// The most pieces (RPC messages) one message of the master may carry: the
// size cap bounds the bytes, not the work, and a message of millions of
// tiny pieces is refused the same way (close code 1009) before any of them
// is served.
constexpr int MaxPiecesPerMessage = 10000;
// What may wait to be served, across messages that came faster than they
// are served: past it the message that would exceed it is refused alike.
constexpr int MaxWaitingPieces = 4 * MaxPiecesPerMessage;
constexpr qint64 MaxWaitingBytes = 4 * qint64(MaxIncomingMessageSize);
// A message whose pieces the locker refuses this many times in a row (no
// channel, no JSON, no such method or call, a handler that throws) is not
// served further: the link is closed with close code 1008.
constexpr int MaxBadPiecesInARow = 64;
// What may wait to be written to the master (the socket's send buffers):
// past it no more of the master's pieces are served until it drains, so a
// master that sends requests and reads no replies holds the locker's
// memory at this, not at what it asks. A reply is a few hundred bytes and
// a push of the locker's a few tens of kilobytes: 4 MiB is thousands of
// them, and a small part of the board's memory.
constexpr qint64 MaxWaitingToSend = 4 * 1024 * 1024;
// The socket answers each ping of the master by itself, with a pong of 6
// bytes or more, whether or not anything is served. While more than
// MaxWaitingToSend waits, pongs that add up to this are a flood (a master's
// keep-alive pings come seconds apart, these are some ten thousand): the
// link is dropped at once rather than after the drain time.
constexpr qint64 MaxPongBacklog = 64 * 1024;

// The outcome of one remote call: the result, or an exception (a
// MethodCallError) and a null result.
struct CallResult
{
    QJsonValue result;
    std::exception_ptr exception;
};

class BaseError : public std::exception
{
public:
    ~BaseError() override = default;
};

// A failed remote call: the master's error code and message, or -1 with
// "Timeout happened" / "Disconnected" for local failures.
class MethodCallError : public BaseError
{
public:
    MethodCallError(long long code, std::string message) : m_code(code), m_message(std::move(message)) {}
    long long code() const { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    long long m_code;
    std::string m_message;
};

// A call from the master to a registered method. Answer it once; later
// answers are dropped.
class MethodRequest
{
public:
    virtual QString get_method_name() const = 0;
    virtual const QJsonValue& get_params() const = 0;
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual void send_result(QJsonValue result) = 0;
    virtual void send_error(int code, QString message) = 0;

protected:
    ~MethodRequest() = default;
};

class Manager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool authenticated READ isAuthenticated NOTIFY connectionStateChanged)
public:
    enum State { DISCONNECTED = 0, CONNECTING = 1, CONNECTED = 2, AUTH_ERROR = 3, DB_MISMATCH = 4, AUTHENTICATED = 5 };
    Q_ENUM(State)

    // Takes over the process-wide instance. Registers the link's own methods,
    // reads the default call time-out and makes sure the master's node row
    // exists (database errors propagate). Opens nothing yet.
    Manager(QString serial_code, QString host, int port, bool ssl, const Timings& timings = Timings());
    ~Manager() override;

    // Null before construction.
    static Manager* instance();

    State getState() const;
    bool isAuthenticated() const { return getState() == AUTHENTICATED; }

    // Starts connecting (and keeps reconnecting). Throws std::runtime_error
    // when the serial code is not set.
    void enable_master_connect();
    // Only clears the enabled flag; the link stays as it is.
    void disable_master_connect();

    // The key of the master's node record held since the last key reply.
    DB::optional<DB::ClusterNodePk> getDBNodePk() const;

signals:
    void connected();
    void disconnected();
    void authenticated();
    void misconfigured();
    void stateUpdate(ClusterNetwork::Manager::State old_state, ClusterNetwork::Manager::State new_state);
    void connectionStateChanged();

private:
    static Manager* s_instance;
};

// Throw std::logic_error "Using uncontructed ClusterNetwork component" when
// no manager exists. While no link is up a call fails with -1 "Timeout
// happened" on a later turn of the event loop. The callback runs at most
// once, from the event loop; an empty callback is allowed.
void call_method(QString method, QJsonValue params, std::function<void(CallResult)> callback);
void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 std::function<void(CallResult)> callback);
// A name already registered keeps its first handler. The label (static text
// or null) is pushed as a diagnostics label while the handler runs.
void register_method_handler(QString name, std::function<void(std::shared_ptr<MethodRequest>)> handler,
                             const char* label);

} // namespace ClusterNetwork
