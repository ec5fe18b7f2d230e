#pragma once

// The calling half of the JSON remote calls: numbers each call, hands the
// encoded request to the transport through send_message, and ends every
// call exactly once: by its reply, by its deadline, or by disconnected().
// Outcomes are delivered from the event loop, never from inside
// send_method_message.

#include "diagnostics/debugengine.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace RpcEngine {
namespace Client {

// Receives the outcome of one call. The manager fills in the fields when the
// call is sent and owns the object from then on.
class MethodResponseHandler
{
public:
    virtual ~MethodResponseHandler() = 0;
    virtual void result(QJsonValue value) = 0;
    virtual void error(qint64 code, QString message) = 0;

    quint32 id = 0;
    QString method;
    // Whether the outcome is logged, decided when the call was sent (with the
    // labels active then).
    DebugEngine::LogInfo result_log;
    std::chrono::steady_clock::time_point deadline;
};

class Manager : public QObject
{
    Q_OBJECT
public:
    // The local failures, both with code -1.
    static constexpr qint64 LocalErrorCode = -1;
    static const char* const TimeoutMessage;      // "Timeout happened"
    static const char* const DisconnectedMessage; // "Disconnected"
    // A reply that names a pending call but carries neither a usable error
    // nor a result ends that call with this message.
    static const char* const InvalidResponseMessage;

    explicit Manager(QObject* parent = nullptr);
    // Releases pending calls without calling them.
    ~Manager() override;

    quint32 get_next_id();

    // A negative time-out is written into the request and expires at once.
    void send_method_message(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                             std::unique_ptr<MethodResponseHandler> handler);

    std::size_t pending_count() const { return m_pending.size(); }

signals:
    void send_message(QByteArray message);

public slots:
    // Hands a reply to its call. True when it ended a pending call with a
    // result or an error reply; false for a reply the client could not use
    // (no JSON, no id, no such call, neither result nor error), which is
    // logged through the repeated-error collector current on the thread.
    bool recved_message(const QByteArray& message);
    // Ends at most one expired call per run, earliest deadline first.
    void on_timeout_timer_expired();
    // Ends every pending call with -1 "Disconnected", lowest id first.
    void disconnected();

private:
    std::unique_ptr<MethodResponseHandler> take(quint32 id);
    void arm();

    quint32 m_counter = 0;
    std::map<quint32, std::unique_ptr<MethodResponseHandler>> m_pending;
    // Pending calls ordered by deadline; equal deadlines in the order sent.
    std::vector<MethodResponseHandler*> m_deadlines;
    QTimer m_timer;
};

} // namespace Client
} // namespace RpcEngine
