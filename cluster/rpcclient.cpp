/*
 * Keeps the calls this side has sent, each a MethodResponseHandler owned by m_pending under its
 * id, and a second list of the same handlers sorted by deadline behind one single-shot timer.
 * send_method_message registers a call and emits its JSON text; recved_message matches a reply by
 * id, disconnected fails every open call, and the timer fails calls past their deadline. take is
 * the one way a handler leaves both containers, so each call gets at most one outcome, and deliver
 * runs it so that the handler's exceptions are logged and go no further.
 */
#include "cluster/rpcclient.h"

#include "cluster/logredaction.h"
#include "diagnostics/repeatederrors.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace RpcEngine {
namespace Client {

MethodResponseHandler::~MethodResponseHandler() = default;

const char* const Manager::TimeoutMessage = "Timeout happened";
const char* const Manager::DisconnectedMessage = "Disconnected";
const char* const Manager::InvalidResponseMessage = "Invalid response";

namespace {

const char kWhere[] = "[RpcEngine::Client::Manager::recved_message]";

// A reply the client cannot use: true when it is to be logged, false when
// the same complaint came lately and is only counted.
bool admit(const char* complaint)
{
    // The location and the complaint together make the key, so each kind of bad reply is counted
    // apart from the others.
    return DebugEngine::admit_repeated(QLatin1String(kWhere) + QLatin1Char(' ') + QLatin1String(complaint),
                                       QtWarningMsg);
}

// A value of the peer's for a log line: compact JSON, its start only.
QByteArray shown(const QJsonValue& value)
{
    // The value is wrapped in a one-element array, since a QJsonDocument holds only an array or
    // object, and the brackets are then cut off: a string id prints with its quotes.
    return DebugEngine::log_prefix(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// The outcome reaches the caller's code from a timer or a transport slot:
// its exception must stop here, where the call is already over.
template <typename Deliver> void deliver(MethodResponseHandler& handler, Deliver&& call)
{
    try {
        call(handler);
    } catch (const std::exception& e) {
        qCritical() << "[RpcEngine::Client::Manager] response handler of" << handler.method
                    << "failed:" << e.what();
    } catch (...) {
        qCritical() << "[RpcEngine::Client::Manager] response handler of" << handler.method
                    << "failed with an unknown exception";
    }
}

// A JSON number as a signed 64-bit integer, fraction dropped; out of range
// saturates rather than overflowing.
qint64 toInt64(double number)
{
    // NaN reads as 0 and a fraction is dropped toward zero: 3.9 becomes 3, -2.5 becomes -2, and
    // 1e30 saturates to the largest qint64.
    if (std::isnan(number))
        return 0;
    if (number >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

} // namespace

Manager::Manager(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Manager::on_timeout_timer_expired);
}

Manager::~Manager() = default;

quint32 Manager::get_next_id()
{
    return ++m_counter;
}

void Manager::send_method_message(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                                  std::unique_ptr<MethodResponseHandler> handler)
{
    // A negative time-out makes a deadline already past, so the call fails on the timer's next
    // turn unless its reply is handled first.
    handler->deadline = std::chrono::steady_clock::now() + timeout;
    handler->method = method;
    // Whether the result is logged is decided now, at the call, not when the reply arrives.
    handler->result_log = DebugEngine::is_debug_enabled_for("rpc_method_result");

    quint32 id = get_next_id();
    // Skips ids still in use, which can only happen once the counter has wrapped around.
    while (m_pending.count(id))
        id = get_next_id();
    handler->id = id;
    MethodResponseHandler* raw = handler.get();
    m_pending.emplace(id, std::move(handler));

    // upper_bound puts a handler after others with the same deadline, so equal deadlines expire in
    // the order sent; only a new earliest deadline needs the timer re-armed.
    const auto at = std::upper_bound(m_deadlines.begin(), m_deadlines.end(), raw,
                                     [](const MethodResponseHandler* a, const MethodResponseHandler* b) {
                                         return a->deadline < b->deadline;
                                     });
    const bool earliest = at == m_deadlines.begin();
    m_deadlines.insert(at, raw);
    if (earliest)
        arm();

    QJsonObject request{{QStringLiteral("id"), double(id)},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    // Only a negative time-out travels: the peer then knows the caller has
    // already given up.
    if (timeout.count() < 0)
        request.insert(QStringLiteral("timeout"), double(timeout.count()));
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact);
    if (auto info = DebugEngine::is_debug_enabled_for("rpc_method_call")) {
        auto context = info.set_context();
        qCritical() << "[RpcEngine::MethodCall]" << method << id << ":" << redacted_for_log(bytes);
    }
    // The handler is already in both containers when the bytes go out.
    emit send_message(bytes);
}

std::unique_ptr<MethodResponseHandler> Manager::take(quint32 id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return {};
    std::unique_ptr<MethodResponseHandler> handler = std::move(found->second);
    m_pending.erase(found);
    // The deadline list holds exactly the handlers of m_pending, so the handler is always found;
    // removing the front changes the earliest deadline and re-arms the timer.
    const auto position = std::find(m_deadlines.begin(), m_deadlines.end(), handler.get());
    const bool wasEarliest = position == m_deadlines.begin();
    m_deadlines.erase(position);
    if (wasEarliest)
        arm();
    return handler;
}

void Manager::arm()
{
    // The timer always stands for the earliest deadline; rounded down, so it
    // may fire a little early and re-arm for the rest.
    if (m_deadlines.empty()) {
        m_timer.stop();
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadlines.front()->deadline -
                                                                           std::chrono::steady_clock::now());
    // A deadline already past starts the timer at 0; one further off than the int range of
    // milliseconds, about 24.8 days, is capped, and the timer then fires early and re-arms.
    m_timer.start(int(std::clamp<qint64>(left.count(), 0, std::numeric_limits<int>::max())));
}

void Manager::on_timeout_timer_expired()
{
    if (m_deadlines.empty())
        return;
    const MethodResponseHandler* first = m_deadlines.front();
    // The timer fired before the deadline, as rounding or the cap allows: it is re-armed for what
    // remains.
    if (std::chrono::steady_clock::now() < first->deadline) {
        arm();
        return;
    }
    // take re-arms for the next deadline, and the zero start below replaces that, so a next call
    // already due still expires one turn later.
    std::unique_ptr<MethodResponseHandler> handler = take(first->id);
    // One expiry per turn of the event loop: the next one, if due, comes on
    // the next turn.
    if (!m_deadlines.empty())
        m_timer.start(0);
    // The handler is destroyed when this function returns, after its error callback has run.
    deliver(*handler, [](MethodResponseHandler& h) {
        h.error(LocalErrorCode, QString::fromLatin1(TimeoutMessage));
    });
}

void Manager::disconnected()
{
    // Both containers are emptied before any callback runs, so a call a handler sends from its
    // error callback lands in the new containers and is not failed by this loop.
    auto pending = std::move(m_pending);
    m_pending.clear();
    m_deadlines.clear();
    m_timer.stop();
    for (auto& entry : pending) {
        deliver(*entry.second, [](MethodResponseHandler& h) {
            h.error(LocalErrorCode, QString::fromLatin1(DisconnectedMessage));
        });
    }
}

bool Manager::recved_message(const QByteArray& message)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (admit("Parse error"))
            qWarning() << kWhere << "Parse error, doc:" << document
                       << "data:" << DebugEngine::log_prefix(message);
        return false;
    }
    if (!document.isObject()) {
        if (admit("Invalid Request"))
            qWarning() << kWhere << "Invalid Request";
        return false;
    }
    const QJsonObject reply = document.object();
    const auto idEntry = reply.constFind(QStringLiteral("id"));
    if (idEntry == reply.constEnd()) {
        if (admit("Message without 'id' field"))
            qWarning() << kWhere << "Message without 'id' field";
        return false;
    }
    // Any JSON number passes this check, fractions included; a string or null id does not.
    if (!idEntry.value().isDouble()) {
        if (admit("Message 'id' field isn't integer:"))
            qWarning() << kWhere << "Message 'id' field isn't integer:" << shown(idEntry.value());
        return false;
    }
    // Ids are whole numbers below 2^32; a fraction is dropped, and a number
    // outside that range names no call.
    const double number = std::trunc(idEntry.value().toDouble());
    const bool inRange = number >= 0 && number <= double(std::numeric_limits<quint32>::max());
    const quint32 id = inRange ? static_cast<quint32>(number) : 0;
    std::unique_ptr<MethodResponseHandler> handler = inRange ? take(id) : nullptr;
    if (!handler) {
        if (admit("Handler does not exist"))
            qWarning().nospace() << kWhere << " Handler[ id => " << qint64(number) << " ] does not exist";
        return false;
    }

    // From here the call is over: exactly one of result or error reaches it.
    const auto invalid = [&](const char* why) {
        if (admit(why))
            qWarning().nospace() << kWhere << " Response[ id => " << id << " ] " << why;
        deliver(*handler, [](MethodResponseHandler& h) {
            h.error(LocalErrorCode, QString::fromLatin1(InvalidResponseMessage));
        });
    };
    const auto errorEntry = reply.constFind(QStringLiteral("error"));
    if (errorEntry != reply.constEnd()) {
        // An "error" member takes precedence: a reply holding both "error" and "result" is read as
        // an error.
        if (!errorEntry.value().isObject()) {
            invalid("'error' field isn't an object");
            return false;
        }
        const QJsonObject error = errorEntry.value().toObject();
        const QJsonValue code = error.value(QStringLiteral("code"));
        if (!code.isDouble()) {
            invalid("Invalid 'error' object");
            return false;
        }
        const qint64 errorCode = toInt64(code.toDouble());
        const QJsonValue text = error.value(QStringLiteral("message"));
        // A missing or non-string message gives an empty text, and the error still reaches the
        // handler with its code.
        const QString message = text.isString() ? text.toString() : QString();
        if (handler->result_log) {
            auto context = handler->result_log.set_context();
            qCritical() << "[RpcEngine::MethodResult]" << id << ":" << errorCode << message;
        }
        deliver(*handler, [&](MethodResponseHandler& h) { h.error(errorCode, message); });
        // True means the reply was well formed and reached its handler as sent; every false return
        // is a reply that was malformed or matched no open call, even where the call was failed
        // with InvalidResponseMessage.
        return true;
    }
    const auto resultEntry = reply.constFind(QStringLiteral("result"));
    if (resultEntry == reply.constEnd()) {
        invalid("lacks 'error' or 'result' fields");
        return false;
    }
    if (handler->result_log) {
        auto context = handler->result_log.set_context();
        qCritical() << "[RpcEngine::MethodResult]" << handler->method << id << ":"
                    << redacted_for_log(resultEntry.value());
    }
    // The result is copied out of the reply first, and the handler receives that copy.
    const QJsonValue value = resultEntry.value();
    deliver(*handler, [&](MethodResponseHandler& h) { h.result(value); });
    return true;
}

} // namespace Client
} // namespace RpcEngine
