#pragma once

// Keeps an error that a peer can repeat at will (a babbling serial board, a
// master that sends garbage or fails the same way again and again) from
// filling the log. The first error of a kind is logged as it comes; the same
// kind again within the period that follows is only counted, and when that
// period ends one line says how many were held back. A flood of one kind
// thus costs at most two lines per period.
//
//     DebugEngine::RepeatedErrors repeats(std::chrono::seconds(60));
//     if (repeats.admit(":: got invalid message"))
//         qCritical() << ":: got invalid message, guilty message:" << DebugEngine::log_prefix(frame);
//
// Code deep in a decoder, which has no collector at hand, asks the one that
// the caller made current on the thread while it handles one input:
//
//     const auto current = repeats.make_current();
//     ... if (DebugEngine::admit_repeated(":: error parsing message")) qCritical() << ...;
//
// A kind is a fixed text of the caller's, never bytes of the peer's: kinds
// are few, and errors that differ only in the peer's data count as one.

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <map>

namespace DebugEngine {

class RepeatedErrors
{
public:
    explicit RepeatedErrors(std::chrono::milliseconds period);
    // Logs the counts still held back.
    ~RepeatedErrors();
    RepeatedErrors(const RepeatedErrors&) = delete;
    RepeatedErrors& operator=(const RepeatedErrors&) = delete;

    // Takes effect for kinds first seen from now on.
    void set_period(std::chrono::milliseconds period);
    std::chrono::milliseconds period() const { return m_period; }

    // True when the caller should log this error now; false when it was
    // counted instead. The count is reported at `type`.
    bool admit(const QString& kind, QtMsgType type = QtCriticalMsg);

    // While the returned scope lives, admit_repeated() on this thread asks
    // this collector. Scopes nest; the outer one is current again after.
    class Scope
    {
    public:
        explicit Scope(RepeatedErrors* collector);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RepeatedErrors* m_previous;
    };
    [[nodiscard]] Scope make_current() { return Scope(this); }

private:
    struct Kind
    {
        std::chrono::steady_clock::time_point periodEnd;
        qint64 held = 0;
        QtMsgType type = QtCriticalMsg;
    };

    void report(const QString& kind, const Kind& entry);
    // Reports and forgets every kind whose period is over; arms the timer
    // for the next one to end.
    void close_periods();

    std::chrono::milliseconds m_period;
    std::map<QString, Kind> m_kinds;
    QTimer m_timer;
};

// The verdict of the collector current on this thread, or true (log it)
// when there is none.
bool admit_repeated(const QString& kind, QtMsgType type = QtCriticalMsg);

// How much of a peer's bad message a log line shows.
constexpr int log_prefix_size = 96;

// The first `size` bytes of a peer's message for a log line, with the full
// length when it is longer: a bad message is never logged whole.
QByteArray log_prefix(const QByteArray& message, int size = log_prefix_size);

} // namespace DebugEngine
