#pragma once

// The serving half of the JSON remote calls. The engine knows no transport:
// a message arrives with an opaque socket tag, and every encoded answer
// leaves through send_message with the same tag.
//
// Wire form (one compact JSON document per message):
//   request  {"id": any, "method": "name", "params": any, "timeout": ms}
//   result   {"id": <the request's id>, "result": any}
//   error    {"id": <the request's id>, "error": {"code": n, "message": "text"}}
// "id" is written exactly when the request had one (null included).

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace RpcEngine {
namespace Server {

// One incoming request, handed to its method handler. Answer it once with
// send_result or send_error, inside the handler or later from the event
// loop; later answers are ignored.
class RequestHandler
{
public:
    virtual void* get_socket_id() const = 0;
    virtual QString get_method_name() const = 0;
    virtual const QJsonValue& get_params() const = 0;
    // The caller's time-out, -1 ms when it sent none. Never enforced here.
    virtual std::chrono::milliseconds get_timeout() const = 0;
    virtual void send_result(QJsonValue result) = 0;
    virtual void send_error(int code, QString message) = 0;

protected:
    ~RequestHandler() = default;
};

class Manager : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(std::shared_ptr<RequestHandler>)>;

    // The errors the engine answers by itself.
    static constexpr int ParseError = -32700;
    static constexpr int InvalidRequest = -32600;
    static constexpr int MethodNotFound = -32601;
    static constexpr int UnknownServerError = -32000;

    struct Method
    {
        Handler handler;
        // Pushed as a diagnostics label while the handler runs; static text
        // or null.
        const char* label = nullptr;
    };

    class RequestHandlerData;

    explicit Manager(QObject* parent = nullptr);
    ~Manager() override;

    // A name already registered keeps its first handler.
    void register_method(QString name, Handler handler, const char* label);

    // Number of requests received and not yet answered.
    std::size_t pending_count() const { return m_pending.size(); }

    void m_send_result_message(void* socket_id, QJsonValue id, QJsonValue result);
    void m_send_error_message(void* socket_id, QJsonValue id, int code, QString message);

public slots:
    // Decodes one message and dispatches it. A handler's exception of the
    // standard family becomes an -32000 answer, logged through the
    // repeated-error collector current on the thread (one line per method
    // and period). True when a handler took the request without throwing;
    // false for a message the engine had to refuse, so that the transport
    // can tell a peer that sends nothing but garbage.
    bool received_message(void* socket_id, const QByteArray& message);
    // Notifications of the transport; a lost connection answers nothing.
    void new_connection(void* socket_id);
    void socket_disconnected(void* socket_id);

signals:
    void send_message(void* socket_id, QByteArray message);

private:
    friend class RequestHandlerData;

    std::map<QString, Method> m_methods;
    std::list<std::shared_ptr<RequestHandlerData>> m_pending;
};

} // namespace Server
} // namespace RpcEngine
