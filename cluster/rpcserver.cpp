#include "cluster/rpcserver.h"

#include "cluster/logredaction.h"
#include "diagnostics/debugengine.h"
#include "diagnostics/repeatederrors.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace RpcEngine {
namespace Server {

class Manager::RequestHandlerData final : public RequestHandler
{
public:
    RequestHandlerData(Manager* manager, void* socket, QString method, QJsonValue id, QJsonValue params,
                       qint64 timeout)
        : m_manager(manager), m_socket(socket), m_method(std::move(method)), m_id(std::move(id)),
          m_params(std::move(params)), m_timeout(timeout)
    {
    }

    void* get_socket_id() const override { return m_socket; }
    QString get_method_name() const override { return m_method; }
    const QJsonValue& get_params() const override { return m_params; }
    std::chrono::milliseconds get_timeout() const override { return std::chrono::milliseconds(m_timeout); }

    void send_result(QJsonValue result) override
    {
        if (!take_answer())
            return;
        if (auto info = DebugEngine::is_debug_enabled_for("rpc_method_response")) {
            auto context = info.set_context();
            qCritical() << "[RpcEngine::MethodResponse]" << m_method << m_id << ":" << redacted_for_log(result);
        }
        m_manager->m_send_result_message(m_socket, m_id, std::move(result));
    }

    void send_error(int code, QString message) override
    {
        if (!take_answer())
            return;
        if (auto info = DebugEngine::is_debug_enabled_for("rpc_method_response")) {
            auto context = info.set_context();
            qCritical() << "[RpcEngine::MethodResponse]" << m_method << m_id << ":" << code << message;
        }
        m_manager->m_send_error_message(m_socket, m_id, code, std::move(message));
    }

    // The request's place in the manager's pending list, for its removal.
    std::list<std::shared_ptr<RequestHandlerData>>::iterator position;

    // The manager is going away: later answers have nowhere to go.
    void orphan() { m_manager = nullptr; }

private:
    // True for the first answer only: a request leaves the pending list
    // once, and its caller gets one reply.
    bool take_answer()
    {
        if (m_answered) {
            qWarning() << "[RpcEngine::Server] request" << m_method << m_id
                       << "was already answered; further answer dropped";
            return false;
        }
        if (!m_manager) {
            m_answered = true;
            return false;
        }
        m_answered = true;
        // The handler may hold the last reference besides the list: keep
        // this object alive until the answer has been sent.
        const auto self = *position;
        m_manager->m_pending.erase(position);
        (void)self;
        return true;
    }

    Manager* m_manager;
    void* m_socket;
    QString m_method;
    QJsonValue m_id;
    QJsonValue m_params;
    qint64 m_timeout;
    bool m_answered = false;
};

namespace {

QByteArray encode(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

Manager::Manager(QObject* parent) : QObject(parent) {}

Manager::~Manager()
{
    // Unanswered requests are released without a word; their handlers may
    // still hold them, so they must not reach back into this manager.
    for (const auto& request : m_pending)
        request->orphan();
    m_pending.clear();
    m_methods.clear();
}

void Manager::register_method(QString name, Handler handler, const char* label)
{
    m_methods.emplace(std::move(name), Method{std::move(handler), label});
}

void Manager::new_connection(void*) {}

void Manager::socket_disconnected(void*) {}

void Manager::m_send_result_message(void* socket_id, QJsonValue id, QJsonValue result)
{
    QJsonObject reply;
    if (!id.isUndefined())
        reply.insert(QStringLiteral("id"), id);
    reply.insert(QStringLiteral("result"), result);
    emit send_message(socket_id, encode(reply));
}

void Manager::m_send_error_message(void* socket_id, QJsonValue id, int code, QString message)
{
    QJsonObject reply;
    if (!id.isUndefined())
        reply.insert(QStringLiteral("id"), id);
    reply.insert(QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
    emit send_message(socket_id, encode(reply));
}

bool Manager::received_message(void* socket_id, const QByteArray& message)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_send_error_message(socket_id, QJsonValue(QJsonValue::Undefined), ParseError, QStringLiteral("Parse error"));
        return false;
    }
    if (!document.isObject()) {
        m_send_error_message(socket_id, QJsonValue(QJsonValue::Undefined), InvalidRequest,
                             QStringLiteral("Invalid request"));
        return false;
    }
    const QJsonObject request = document.object();
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    if (!methodValue.isString()) {
        m_send_error_message(socket_id, id, InvalidRequest, QStringLiteral("Invalid request"));
        return false;
    }
    const QString name = methodValue.toString();
    const auto found = m_methods.find(name);
    if (found == m_methods.end()) {
        m_send_error_message(socket_id, id, MethodNotFound, QStringLiteral("Method '%1' not found").arg(name));
        return false;
    }

    const QJsonValue timeoutValue = request.value(QStringLiteral("timeout"));
    // Truncated toward zero, as a signed 64-bit number of milliseconds.
    qint64 timeout = -1;
    if (timeoutValue.isDouble()) {
        const double ms = std::trunc(timeoutValue.toDouble());
        timeout = ms >= 9223372036854775807.0    ? std::numeric_limits<qint64>::max()
                  : ms <= -9223372036854775808.0 ? std::numeric_limits<qint64>::min()
                                                 : static_cast<qint64>(ms);
    }
    QJsonValue params = request.value(QStringLiteral("params"));
    if (params.isUndefined())
        params = QJsonValue(QJsonValue::Null);

    auto data = std::make_shared<RequestHandlerData>(this, socket_id, name, id, std::move(params), timeout);
    m_pending.push_back(data);
    data->position = std::prev(m_pending.end());

    // A copy: the handler may register methods while it runs.
    const Method method = found->second;
    const auto call = [&] {
        if (auto info = DebugEngine::is_debug_enabled_for("rpc_method_request")) {
            auto context = info.set_context();
            qCritical() << "[RpcEngine::MethodRequest]" << name << id << ":"
                        << redacted_params_for_log(name, data->get_params());
        }
        if (!method.handler)
            throw std::bad_function_call();
        method.handler(data);
    };
    try {
        if (method.label) {
            const auto label = DebugEngine::add_label(method.label);
            call();
        } else {
            call();
        }
    } catch (const std::exception& e) {
        // A peer can make a handler throw as often as it likes: the same
        // method failing again is only counted. Its name is one of the
        // table's, so the kinds are few.
        if (DebugEngine::admit_repeated(QStringLiteral("[RPC] Unknown Server Error: ") + name))
            qCritical() << "[RPC] Unknown Server Error:" << e.what();
        data->send_error(UnknownServerError, QStringLiteral("Unknown Server Error"));
        return false;
    }
    return true;
}

} // namespace Server
} // namespace RpcEngine
