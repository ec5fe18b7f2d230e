#include "hardware/hmi/commandprocessor.h"

#include "hardware/hmi/protocolerrors.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>

namespace KV::HardwareInterface::HMI {

namespace {

constexpr int BusyStatus = 240;
constexpr short RegisterWriteType = 1;
constexpr short RegisterReadType = 2;

// Exactly one frame: "$", printable ASCII without "$" or "#", "#".
bool isSingleFrame(const QString& text)
{
    if (text.size() < 2 || text.front() != QLatin1Char('$') || text.back() != QLatin1Char('#'))
        return false;
    for (int i = 1; i < text.size() - 1; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20 || c > 0x7E || c == '$' || c == '#')
            return false;
    }
    return true;
}

// A frame dropped with `complaint`: logged with the start of the frame,
// unless the same complaint was logged within the summary period.
void logDroppedFrame(const char* complaint, const QByteArray& frame)
{
    if (DebugEngine::admit_repeated(QString::fromLatin1(complaint)))
        qCritical() << complaint << DebugEngine::log_prefix(frame);
}

template <typename Callback, typename Argument>
void callGuarded(const Callback& callback, Argument argument, const char* where)
{
    try {
        callback(std::move(argument));
    } catch (const std::exception& e) {
        qCritical() << where << "callback failed:" << e.what();
    } catch (...) {
        qCritical() << where << "callback failed with an unknown exception";
    }
}

} // namespace

// Marks a stretch in which callbacks or signal receivers run: requests they
// queue wait for the send step that follows instead of going out at once.
class DispatchScope
{
public:
    explicit DispatchScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~DispatchScope() { --m_depth; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    int& m_depth;
};

CommandProcessor::CommandProcessor(std::unique_ptr<ITransport> transport) : m_transport(std::move(transport))
{
    if (!m_transport)
        throw std::invalid_argument("CommandProcessor needs a transport");
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(int(m_timing.requestTimeout.count()));
    m_holdTimer.setSingleShot(true);
    connect(m_transport.get(), &ITransport::nextMessage, this, &CommandProcessor::onNextMessage);
    connect(m_transport.get(), &ITransport::lineLost, this, &CommandProcessor::lineLost);
    connect(m_transport.get(), &ITransport::lineRestored, this, &CommandProcessor::lineRestored);
    connect(&m_timer, &QTimer::timeout, this, &CommandProcessor::onSendCommandTimeout);
    connect(&m_holdTimer, &QTimer::timeout, this, &CommandProcessor::kick);
}

CommandProcessor::~CommandProcessor()
{
    m_timer.stop();
    m_holdTimer.stop();
    m_transport->disconnect(this);
    m_queue.clear();
    m_current.reset();
}

void CommandProcessor::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_repeats.set_period(timing.repeatSummaryPeriod);
}

bool CommandProcessor::isIdle() const
{
    const bool nothingQueued = std::all_of(m_queue.begin(), m_queue.end(),
                                           [](const auto& entry) { return entry->claim.withdrawn(); });
    return !m_current && !m_timer.isActive() && nothingQueued;
}

int CommandProcessor::intervalOf(const QueueEntry& entry) const
{
    return entry.timeout > 0 ? entry.timeout : int(m_timing.requestTimeout.count());
}

// ---- Queuing --------------------------------------------------------------

void CommandProcessor::sendRequest(std::unique_ptr<Request> request, ResponseCallback callback,
                                   uint8_t priority, unsigned int timeout, Claim claim)
{
    if (!request)
        throw std::invalid_argument("CommandProcessor::sendRequest needs a request");
    auto entry = std::make_unique<QueueEntry>();
    entry->priority = priority;
    entry->timeout = int(std::min<unsigned int>(timeout, INT_MAX));
    entry->request = std::move(request);
    entry->callback = std::move(callback);
    entry->claim = std::move(claim);
    enqueue(std::move(entry));
}

void CommandProcessor::debugCommand(QString text, ResponseCallback callback)
{
    if (!isSingleFrame(text)) {
        qCritical() << "[CommandProcessor::debugCommand] refused, the text is not exactly one frame:" << text;
        if (callback)
            callback(nullptr);
        return;
    }
    sendRequest(std::make_unique<DebugRequest>(std::move(text)), std::move(callback), 0, 0);
}

void CommandProcessor::writeI2CRegister(int address, int reg, const std::vector<char>& data,
                                        ResponseCallback callback)
{
    writeI2CRegister(address, reg, data, 100, std::move(callback));
}

void CommandProcessor::writeI2CRegister(int address, int reg, const std::vector<char>& data, int priority,
                                        ResponseCallback callback, Claim claim)
{
    auto request = std::make_unique<Request>(0, RegisterWriteType, 0, short(reg), short(address));
    request->setData(data.data(), int(data.size()));
    sendRequest(std::move(request), std::move(callback), uint8_t(priority), 0, std::move(claim));
}

void CommandProcessor::readI2CRegister(int address, int reg, ResponseCallback callback)
{
    readI2CRegister(address, reg, 100, std::move(callback));
}

void CommandProcessor::readI2CRegister(int address, int reg, int priority, ResponseCallback callback)
{
    sendRequest(std::make_unique<Request>(0, RegisterReadType, 0, short(reg), short(address)),
                std::move(callback), uint8_t(priority), 0);
}

void CommandProcessor::sendModbusRequest(uint8_t address, uint8_t function, std::chrono::milliseconds timeout,
                                         QByteArray data, ModbusCallback callback, uint8_t priority,
                                         Claim claim)
{
    if (!callback)
        throw std::invalid_argument("CommandProcessor::sendModbusRequest needs a callback");
    KV::HardwareInterface::Modbus::Request modbus{address, function, std::move(data)};
    // Rendering checks the data size now rather than at sending time.
    KV::HardwareInterface::Modbus::encode_request_aplication_data_unit(modbus);
    auto handler = [callback = std::move(callback)](std::unique_ptr<Response> reply) {
        std::unique_ptr<ModbusResponse> modbusReply;
        if (auto* typed = dynamic_cast<ModbusResponse*>(reply.get())) {
            reply.release();
            modbusReply.reset(typed);
        }
        callback(std::move(modbusReply));
    };
    sendRequest(std::make_unique<ModbusRequest>(std::move(modbus)), std::move(handler), priority,
                unsigned(std::max<qint64>(0, timeout.count())), std::move(claim));
}

void CommandProcessor::stall(int priority)
{
    enqueue(makePause(m_timing.stallPause, uint8_t(priority)));
}

std::unique_ptr<CommandProcessor::QueueEntry> CommandProcessor::makePause(std::chrono::milliseconds pause,
                                                                          uint8_t priority) const
{
    auto entry = std::make_unique<QueueEntry>();
    entry->priority = priority;
    entry->timeout = int(std::max<qint64>(1, pause.count()));
    entry->request = std::make_unique<StallRequest>();
    return entry;
}

void CommandProcessor::enqueue(std::unique_ptr<QueueEntry> entry)
{
    const auto found = std::find_if(m_queue.begin(), m_queue.end(),
                                    [&](const auto& queued) { return queued->priority > entry->priority; });
    m_queue.insert(found, std::move(entry));
    kick();
}

// ---- Sending and time-outs ------------------------------------------------

void CommandProcessor::sendNext()
{
    dropWithdrawn();
    for (;;) {
        std::chrono::milliseconds wait{0};
        const auto next = nextToSend(wait);
        if (next == m_queue.end()) {
            m_timer.stop();
            if (wait.count() > 0)
                m_holdTimer.start(int(wait.count()));
            else
                m_holdTimer.stop();
            return;
        }
        m_holdTimer.stop();
        m_current = std::move(*next);
        m_queue.erase(next);
        m_timer.start(intervalOf(*m_current));

        ++m_sequence;
        Request& request = *m_current->request;
        request.sequence = m_sequence;
        if (request.noSend)
            return;

        QByteArray frame;
        try {
            frame = request.bytes().toLatin1();
        } catch (const std::exception& e) {
            // Only a request that cannot be rendered (a Modbus message that is
            // too long) gets here: it ends without a reply, and the next goes out.
            qCritical() << "[CommandProcessor] dropping a request that cannot be sent:" << e.what();
            std::unique_ptr<QueueEntry> entry = std::move(m_current);
            if (entry->callback) {
                DispatchScope scope(m_dispatchDepth);
                callGuarded(entry->callback, std::unique_ptr<Response>(), "[CommandProcessor] send");
            }
            continue;
        }
        if (request.type == RegisterWriteType)
            m_sinceWrite.start();
        m_transport->writeMessage(frame);
        return;
    }
}

// Withdrawn requests leave unsent and unanswered: their senders have
// given them up.
void CommandProcessor::dropWithdrawn()
{
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [](const auto& entry) { return entry->claim.withdrawn(); }),
                  m_queue.end());
}

// The gap is kept at sending time, so that it holds whatever is queued or
// sent between two writes.
std::chrono::milliseconds CommandProcessor::writeGapLeft() const
{
    if (!m_sinceWrite.isValid())
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(
        std::max<qint64>(0, qint64(m_timing.writePause.count()) - m_sinceWrite.elapsed()));
}

// The first entry in queue order that may go out now; when there is none,
// `wait` is how long until one may (0 when the queue is empty).
CommandProcessor::Queue::iterator CommandProcessor::nextToSend(std::chrono::milliseconds& wait)
{
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    const milliseconds gapLeft = writeGapLeft();
    std::optional<milliseconds> soonest;
    bool writeWaits = false;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        const QueueEntry& entry = **it;
        // A stall holds the line at its place: nothing waiting before it
        // goes after it, and nothing after it goes first.
        if (entry.request->noSend) {
            if (soonest)
                break;
            return it;
        }
        const bool isWrite = entry.request->type == RegisterWriteType;
        if (isWrite && writeWaits)
            continue;
        milliseconds left = std::chrono::ceil<milliseconds>(entry.notBefore - now);
        if (isWrite)
            left = std::max(left, gapLeft);
        if (left.count() <= 0)
            return it;
        writeWaits = writeWaits || isWrite;
        soonest = std::min(soonest.value_or(left), left);
    }
    wait = soonest.value_or(milliseconds(0));
    return m_queue.end();
}

void CommandProcessor::sendAgainAfter(std::chrono::milliseconds pause)
{
    m_current->notBefore = std::chrono::steady_clock::now() + pause;
    m_queue.push_front(std::move(m_current));
    sendNext();
}

void CommandProcessor::kick()
{
    if (m_dispatchDepth == 0 && !m_current && !m_timer.isActive() && !m_queue.empty())
        sendNext();
}

void CommandProcessor::onSendCommandTimeout()
{
    // A dead line times out every request: its senders' complaints are
    // counted with the processor's own.
    const auto repeats = m_repeats.make_current();
    {
        DispatchScope scope(m_dispatchDepth);
        if (m_current)
            timeOutCurrent();
    }
    sendNext();
}

void CommandProcessor::timeOutCurrent()
{
    // The entry leaves the processor before its callback runs, so a callback
    // that throws cannot keep it in flight.
    std::unique_ptr<QueueEntry> entry = std::move(m_current);
    if (entry->request->noSend)
        qCritical() << "[CommandProcessor] command timeout: " << QStringLiteral("stalling communication");
    else if (DebugEngine::admit_repeated(QStringLiteral("[CommandProcessor] command timeout")))
        qCritical() << "[CommandProcessor] command timeout: " << "bytes " + entry->request->bytes();
    if (entry->callback)
        callGuarded(entry->callback, std::unique_ptr<Response>(), "[CommandProcessor] time-out");
}

// ---- Receiving ------------------------------------------------------------

void CommandProcessor::onNextMessage(QByteArray frame)
{
    // Everything a frame makes the decoder and the processor complain about
    // is counted here, so a board that babbles does not flood the log.
    const auto repeats = m_repeats.make_current();
    // Nothing may unwind into the transport's signal code: a frame that
    // fails is logged and dropped, and the request in flight keeps waiting.
    try {
        DispatchScope scope(m_dispatchDepth);
        handleFrame(frame);
    } catch (const KV::nax::UnsupportedVersionException& e) {
        if (DebugEngine::admit_repeated(QStringLiteral(":: unsupported CommandProcessor version")))
            qCritical() << "::" << e.what() << ", guilty message:" << DebugEngine::log_prefix(frame);
    } catch (const KV::nax::NoEnoughData&) {
        logDroppedFrame(":: got invalid message, there's no enough data, guilty message:", frame);
    } catch (const KV::nax::InvalidMessageStructure&) {
        logDroppedFrame(":: got invalid message, guilty message:", frame);
    } catch (const KV::nax::TOFNotSupported&) {
        logDroppedFrame(":: type of frame not supported, guilty message:", frame);
    } catch (const KV::nax::MessageTypeNotSupported&) {
        logDroppedFrame(":: message type not supported, guilty message:", frame);
    } catch (const std::exception& e) {
        if (DebugEngine::admit_repeated(
                QStringLiteral("[CommandProcessor::onNextMessage] dropping message after error")))
            qCritical() << "[CommandProcessor::onNextMessage] dropping message after error:" << e.what()
                        << ", guilty message:" << DebugEngine::log_prefix(frame);
    } catch (...) {
        logDroppedFrame("[CommandProcessor::onNextMessage] dropping message after an unknown exception, "
                        "guilty message:",
                        frame);
    }
    kick();
}

void CommandProcessor::handleFrame(const QByteArray& frame)
{
    std::unique_ptr<Response> decoded = Response::decode(frame);
    if (decoded->isAsync()) {
        if (auto* message = dynamic_cast<AsyncResponse*>(decoded.get()))
            message->process(this);
        return;
    }
    handleReply(std::move(decoded), frame);
}

void CommandProcessor::handleReply(std::unique_ptr<Response> reply, const QByteArray& frame)
{
    if (!m_current) {
        logDroppedFrame(
            "[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no longer "
            "applicable. Message: ",
            frame);
        return;
    }
    Request& request = *m_current->request;
    if (reply->sequence() != request.sequence) {
        if (DebugEngine::admit_repeated(
                QStringLiteral("[CommandProcessor::onNextMessage] ERROR: response mismatch "
                               "sequence")))
            qCritical() << "[CommandProcessor::onNextMessage] ERROR: response mismatch sequence, got"
                        << reply->sequence() << QStringLiteral("expected %1").arg(request.sequence);
        m_timer.start(int(m_timing.mismatchWait.count()));
        return;
    }
    if (request.noSend) {
        // A pause ends on its own timer; the next entry goes out when it expires.
        m_current.reset();
        return;
    }

    const bool isRead = request.type == RegisterReadType;
    const bool isGetReply = dynamic_cast<const GetResponse*>(reply.get()) != nullptr;
    if (isRead && !isGetReply) {
        // The readers take any reply to a read as a register-read reply.
        logDroppedFrame(
            "[CommandProcessor::onNextMessage] unexpected reply to a register read, taken as no reply:",
            frame);
        finishCurrent(nullptr, true);
        return;
    }

    if (reply->status == BusyStatus) {
        if (isGetReply) {
            finishCurrent(nullptr, true);
            return;
        }
        if (m_current->retries == 0) {
            // Still busy after every re-send: the request ends as one that
            // timed out, and the queue goes on.
            timeOutCurrent();
            sendNext();
            return;
        }
        qCritical() << "[CommandProcessor::onNextMessage] pic is busy, retrying: " << request.bytes();
        --m_current->retries;
        sendAgainAfter(m_timing.busyPause);
        return;
    }

    if (m_current->retries > 0 && isGetReply && reply->status != 0) {
        qCritical() << "[CommandProcessor::onNextMessage] retrying last request because PIC is busy command:"
                    << request.bytes() << "response: " << frame;
        --m_current->retries;
        sendAgainAfter(m_timing.retryPause);
        return;
    }

    if (request.awaitAsync)
        return; // completed by the asynchronous Modbus answer, or by its time-out
    finishCurrent(std::move(reply), true);
}

void CommandProcessor::finishCurrent(std::unique_ptr<Response> reply, bool restartTimer)
{
    if (restartTimer)
        m_timer.start();
    QueueEntry* entry = m_current.get();
    // The entry stays in flight while its callback runs: one that throws
    // leaves it to its time-out.
    if (entry->callback)
        entry->callback(std::move(reply));
    if (m_current.get() == entry)
        m_current.reset();
    sendNext();
}

const Request* CommandProcessor::requestInFlight() const
{
    return m_current ? m_current->request.get() : nullptr;
}

void CommandProcessor::completeModbusRequest(std::unique_ptr<ModbusResponse> reply)
{
    // The time-out keeps running from the sending: a handler that throws
    // leaves the request to end by it.
    if (m_current)
        finishCurrent(std::move(reply), false);
}

} // namespace KV::HardwareInterface::HMI
