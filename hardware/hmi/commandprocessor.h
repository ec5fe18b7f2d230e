#pragma once

// The single gate to the HMI board. One request is in flight at a time; the
// others wait in a priority queue (a smaller number first, FIFO within a
// priority). Each request is stamped with the next sequence number when it
// is sent (1 ... 65535, 0, 1 ...), paired with its reply by that number,
// timed out, and re-sent a few times, each after a short pause, while the
// board answers busy. Every request ends in one call of its callback: with
// the decoded reply, or with an empty pointer when no usable reply came
// (time-out, busy register read, a board still busy after the last re-send, a
// reply of the wrong kind to a register read).
//
// The board needs a quiet gap between two register writes: a write goes out
// no sooner than the write pause after the last write was sent. A request
// answered busy, or a register read answered with an error, goes out again
// after its own pause. Whatever waits so lets the requests behind it go
// first, so that reads go on while a door's lock commands wait their gap;
// but register writes keep their order among themselves (a lock time goes
// before its lock command), and a stall keeps its place in the queue.
//
// Callbacks run synchronously inside the processor and may queue further
// requests, which then wait for the next send step. A callback that throws
// on a reply leaves its request in flight (the exception is caught and
// logged with the frame), and the request then ends by its time-out, whose
// callback call is made after the entry has left the processor.
//
// Unsolicited frames act through their own `process` (see replyframes.h):
// they emit the signals below or complete the Modbus request in flight. The
// board's restart only tells firmwareReset(): the queue waits for the board
// as it is now, and the request in flight, which it will not answer, ends by
// its time-out.

#include "hardware/hmi/claim.h"
#include "hardware/hmi/replyframes.h"
#include "hardware/hmi/requestframes.h"
#include "hardware/hmi/serialframetransport.h"

#include "diagnostics/repeatederrors.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace KV::HardwareInterface::HMI {

class CommandProcessor : public QObject
{
    Q_OBJECT
public:
    using ResponseCallback = std::function<void(std::unique_ptr<Response>)>;
    using ModbusCallback = std::function<void(std::unique_ptr<ModbusResponse>)>;

    // The processor's own intervals. Operation uses the defaults; tests
    // shorten them.
    struct Timing
    {
        std::chrono::milliseconds requestTimeout{500}; // entries that name no time-out
        std::chrono::milliseconds writePause{500};     // from one register write's sending to the next's
        std::chrono::milliseconds stallPause{600};     // the pause of stall()
        std::chrono::milliseconds retryPause{500};     // before re-sending a failed register read
        std::chrono::milliseconds busyPause{100};      // before re-sending a request answered busy
        std::chrono::milliseconds mismatchWait{500};   // renewed wait after a reply of another sequence
        // A bad frame of a kind already logged within this period is only
        // counted; the count is logged when the period ends.
        std::chrono::milliseconds repeatSummaryPeriod{60000};
    };

    // Sends nothing until a request is queued.
    explicit CommandProcessor(std::unique_ptr<ITransport> transport);
    // Drops queued and in-flight entries without calling their callbacks.
    ~CommandProcessor() override;

    void setTiming(const Timing& timing);
    const Timing& timing() const { return m_timing; }

    // The general entry point. `timeout` in milliseconds; 0 means the
    // default request time-out (500 ms).
    // A request queued under a claim is dropped unsent once the claim is
    // withdrawn.
    void sendRequest(std::unique_ptr<Request> request, ResponseCallback callback, uint8_t priority,
                     unsigned int timeout, Claim claim = {});

    // A whole raw frame ("$0,7,0,2#"), sent unchanged at priority 0. Only
    // exactly one well-formed frame of printable ASCII is accepted; any other
    // text is logged and refused, and the callback is called at once with an
    // empty pointer.
    virtual void debugCommand(QString text, ResponseCallback callback);
    // Priority 100 and the default time-out; `data` is sent as Latin-1 text.
    virtual void writeI2CRegister(int address, int reg, const std::vector<char>& data,
                                  ResponseCallback callback);
    virtual void writeI2CRegister(int address, int reg, const std::vector<char>& data, int priority,
                                  ResponseCallback callback, Claim claim = {});
    // Priority 100 and the default time-out. A non-empty reply handed to the
    // callback is always a GetResponse.
    virtual void readI2CRegister(int address, int reg, ResponseCallback callback);
    virtual void readI2CRegister(int address, int reg, int priority, ResponseCallback callback);
    // Completed by the asynchronous Modbus answer (whichever Modbus request is
    // in flight when it arrives) or by the time-out. `callback` must not be
    // empty.
    virtual void sendModbusRequest(uint8_t address, uint8_t function, std::chrono::milliseconds timeout,
                                   QByteArray data, ModbusCallback callback, uint8_t priority,
                                   Claim claim = {});

    // Holds the line idle for the stall pause (600 ms) at that place in the queue.
    void stall(int priority);

    // The last sequence number used (0 before the first send).
    uint16_t lastSequence() const { return m_sequence; }
    // Nothing in flight or held on the line, nothing queued but requests
    // withdrawn.
    bool isIdle() const;

signals:
    void newAsyncMessage(std::shared_ptr<KV::HardwareInterface::HMI::AsyncResponse> message);
    void lockerAuxStateChanged(uint8_t address, int state);
    void incomingRFIDCard(qlonglong cardNumber);
    void firmwareReset();
    void charTerminalKeyPressed(int address, char key);
    void charTerminalIncomingCard(int address, qlonglong card);
    void buttonStatusChanged(int button, KV::HardwareInterface::HMI::AsyncButtonResponse::Status status);
    // The transport's line failed, and works again after it was lost.
    void lineLost();
    void lineRestored();

protected slots:
    void onNextMessage(QByteArray frame);
    void onSendCommandTimeout();

private:
    friend class ModbusAsyncMessage;

    struct QueueEntry
    {
        uint8_t priority = 100;
        int timeout = 0; // ms; 0 means the default request time-out
        std::unique_ptr<Request> request;
        ResponseCallback callback;
        // Re-sendings left: a register read's after an error status, any
        // other request's after a busy reply.
        uint8_t retries = 4;
        Claim claim;
        // Not sent again before this: the pause of a busy or failed request.
        std::chrono::steady_clock::time_point notBefore{};
    };
    using Queue = std::deque<std::unique_ptr<QueueEntry>>;

    void enqueue(std::unique_ptr<QueueEntry> entry);
    std::unique_ptr<QueueEntry> makePause(std::chrono::milliseconds pause, uint8_t priority) const;
    void handleFrame(const QByteArray& frame);
    void handleReply(std::unique_ptr<Response> reply, const QByteArray& frame);
    void timeOutCurrent();
    void sendNext();
    void dropWithdrawn();
    Queue::iterator nextToSend(std::chrono::milliseconds& wait);
    std::chrono::milliseconds writeGapLeft() const;
    // Puts the entry in flight back at the head of the queue, to be sent
    // again once `pause` has passed.
    void sendAgainAfter(std::chrono::milliseconds pause);
    void kick();
    void finishCurrent(std::unique_ptr<Response> reply, bool restartTimer);
    int intervalOf(const QueueEntry& entry) const;

    // Used by the asynchronous Modbus answer.
    const Request* requestInFlight() const;
    void completeModbusRequest(std::unique_ptr<ModbusResponse> reply);

    std::unique_ptr<ITransport> m_transport;
    std::unique_ptr<QueueEntry> m_current;
    Queue m_queue;
    uint16_t m_sequence = 0;
    QTimer m_timer;
    // Runs while nothing can be sent yet but something waits in the queue.
    QTimer m_holdTimer;
    // Since the last register write was sent; invalid before the first.
    QElapsedTimer m_sinceWrite;
    Timing m_timing;
    // Bad frames of a babbling board: one line per kind and period.
    DebugEngine::RepeatedErrors m_repeats{m_timing.repeatSummaryPeriod};
    int m_dispatchDepth = 0;
};

} // namespace KV::HardwareInterface::HMI
