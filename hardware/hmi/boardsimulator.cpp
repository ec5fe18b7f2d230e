/*
 * Stands in for the HMI board in-process: a SimulatorTransport receives the frames the controller
 * writes and sends replies back after a delay. Impl parses each frame, keeps one simulated I2C
 * board per address in a map, and answers register reads and writes from that state. Opening a
 * door sets timers that flip the board's door flag open and later closed. Only one transport can
 * be handed out per simulator, and it reaches the simulator only through a guarded pointer.
 */
#include "hardware/hmi/boardsimulator.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace KV::HardwareInterface::HMI {

namespace {

// A Qt timer counts its interval in an int of milliseconds.
bool fitsTimer(std::chrono::milliseconds delay)
{
    // Qt timers take an int of milliseconds, so 3000 ms passes while a negative delay or one above
    // 2147483647 ms is refused.
    return delay.count() >= 0 && delay.count() <= std::numeric_limits<int>::max();
}

} // namespace

// ---- SimulatorTransport ---------------------------------------------------

SimulatorTransport::SimulatorTransport(std::function<void(const QByteArray&)> writeHandler)
    : ITransport(nullptr), m_writeHandler(std::move(writeHandler))
{}

// Without a handler the written bytes are dropped.
void SimulatorTransport::write(const QByteArray& bytes)
{
    if (m_writeHandler)
        m_writeHandler(bytes);
}

void SimulatorTransport::enqueue(QByteArray payload)
{
    // Each answer is delivered through next() after m_answerDelay; with this as context, a
    // transport destroyed first cancels its pending answers.
    QTimer::singleShot(m_answerDelay, Qt::PreciseTimer, this,
                       [this, payload = std::move(payload)] { next(payload); });
}

void SimulatorTransport::enqueue(QString payload)
{
    enqueue(payload.toUtf8());
}

// ---- CommandProcessorSimulator::Impl --------------------------------------

struct CommandProcessorSimulator::Impl
{
    // State of one simulated board; a board created on demand gets these defaults.
    struct I2cDevice
    {
        qint64 openDelay = 100;
        bool doorOpen = false;
        float temperature = -100.0f;
    };

    explicit Impl(CommandProcessorSimulator* owner) : owner(owner)
    {
        // Boards 1 to 20 exist from the start, so a register 9 read on address 0 answers 20 until
        // more are created.
        for (int address = 1; address <= 20; ++address)
            devices.emplace(address, I2cDevice{});
    }

    std::unique_ptr<SimulatorTransport> get_transport();
    void on_new_message(const QByteArray& frame);
    void enqueue_message(QByteArray payload);
    void enqueue_message(QString payload);

    // operator[] creates a default board for an unknown address, so reads and writes to any
    // address are answered and grow the map that registers 9 and 10 report.
    I2cDevice& device(int address) { return devices[address]; }
    void activate(int address);
    void answerRegisterWrite(int address, int reg, const QString& sequence, const QString& data);
    void answerRegisterRead(int address, int reg, const QString& sequence, const QStringList& fields);

    CommandProcessorSimulator* owner;
    // Becomes null once the transport is destroyed, after which enqueue_message drops replies.
    QPointer<SimulatorTransport> transport;
    std::map<int, I2cDevice> devices;
    bool transportHandedOut = false;
    std::chrono::milliseconds answerDelay{15};
    std::chrono::milliseconds doorCloseDelay{5000};
};

std::unique_ptr<SimulatorTransport> CommandProcessorSimulator::Impl::get_transport()
{
    // A second request throws, because replies go only to the one stored transport.
    if (transportHandedOut)
        throw std::runtime_error("cannot get multiple ITransport from a single simulator");
    transportHandedOut = true;
    // If the simulator is destroyed first, the transport's writes are ignored rather than reaching
    // a deleted Impl.
    QPointer<CommandProcessorSimulator> simulator(owner);
    auto made = std::make_unique<SimulatorTransport>([simulator](const QByteArray& bytes) {
        if (simulator)
            simulator->d->on_new_message(bytes);
    });
    // The delay is copied now; setAnswerDelay forwards later changes to this transport.
    made->setAnswerDelay(answerDelay);
    transport = made.get();
    return made;
}

void CommandProcessorSimulator::Impl::enqueue_message(QByteArray payload)
{
    if (transport)
        transport->enqueue(std::move(payload));
}

void CommandProcessorSimulator::Impl::enqueue_message(QString payload)
{
    enqueue_message(payload.toUtf8());
}

void CommandProcessorSimulator::Impl::on_new_message(const QByteArray& frame)
{
    const QString text = QString::fromUtf8(frame.constData());
    // The first and last characters are dropped before splitting, so "<0,2,7,5,3>" gives type 2,
    // sequence "7", address 5 and register 3.
    const QStringList fields = text.mid(1, text.size() - 2).split(QLatin1Char(','));
    // A field that is missing or not a number counts as 0.
    const auto number = [&](int i) {
        return fields.value(i).toInt();
    };
    const QString sequence = fields.value(2);
    const int address = number(3);
    const int reg = number(4);

    // Field 1 picks the message type; types not listed get no answer.
    switch (number(1)) {
    case 4:
        // Type 4 gets a fixed reply that echoes the sequence.
        enqueue_message(QStringLiteral("0,%1,%2,0,0.0.0").arg(QString::number(4), sequence));
        break;
    case 1:
        // Writes to address 0 are not answered.
        if (address != 0)
            answerRegisterWrite(address, reg, sequence, fields.value(5));
        break;
    case 2:
        answerRegisterRead(address, reg, sequence, fields);
        break;
    case 16:
        // As the board does: a relays request left unanswered would hold
        // every request behind it for its whole time-out.
        enqueue_message(QStringLiteral("0,%1,%2,0").arg(QString::number(16), sequence));
        break;
    case 20:
        qCritical() << "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD" << QString() << fields;
        break;
    default:
        break;
    }
}

// Both timers start at activation, so with the defaults the door reads open from 100 ms to 5000 ms
// after it; the close is not measured from the opening.
void CommandProcessorSimulator::Impl::activate(int address)
{
    I2cDevice& board = device(address);
    // Precise: Qt would otherwise choose a coarse timer, which may fire 5%
    // early or late, for the delays of two seconds and more.
    QTimer::singleShot(std::chrono::milliseconds(board.openDelay), Qt::PreciseTimer, owner,
                       [this, address] { device(address).doorOpen = true; });
    QTimer::singleShot(doorCloseDelay, Qt::PreciseTimer, owner,
                       [this, address] { device(address).doorOpen = false; });
}

void CommandProcessorSimulator::Impl::answerRegisterWrite(int address, int reg, const QString& sequence,
                                                          const QString& data)
{
    // Creates the board if needed, even when the register is neither 2 nor 4 and no answer
    // follows.
    device(address);
    const QString ack = QStringLiteral("0,%1,%2,0").arg(QString::number(1), sequence);
    if (reg == 2) {
        activate(address);
        enqueue_message(ack);
    } else if (reg == 4) {
        // Text that is not a number counts as 0; a number too long for 64
        // bits is as much out of range as one that fits them.
        bool isNumber = false;
        // toLongLong fails on text that is not a number and on numbers too big for 64 bits; the
        // pattern tells them apart, so "abc" is accepted as 0 while "99999999999999999999" and
        // "-5" are refused.
        const qint64 delay = data.toLongLong(&isNumber);
        static const QRegularExpression decimal(QStringLiteral("^\\s*[-+]?[0-9]+\\s*$"));
        const bool tooLong = !isNumber && decimal.match(data).hasMatch();
        if (tooLong || !fitsTimer(std::chrono::milliseconds(delay))) {
            // Refused like a write the board does not act on: no change, no answer.
            qCritical() << "[SIMULATOR] refused opening delay" << data << "of board" << address
                        << "(not between 0 and" << std::numeric_limits<int>::max() << "ms)";
            return;
        }
        device(address).openDelay = delay;
        enqueue_message(ack);
    }
}

void CommandProcessorSimulator::Impl::answerRegisterRead(int address, int reg, const QString& sequence,
                                                         const QStringList& fields)
{
    // One pass over the format, so that a sequence field holding "%3" (a raw
    // debug frame can carry anything) is copied, not substituted.
    const QString head =
        QStringLiteral("0,%1,%2,0,%3,").arg(QString::number(2), sequence, QString::number(reg));
    // Address 0 answers register 9 with the board count and register 10 with the board addresses
    // in ascending order; other registers go unanswered.
    if (address == 0) {
        if (reg == 9) {
            enqueue_message(head + QString::number(devices.size()));
        } else if (reg == 10) {
            QStringList addresses;
            for (const auto& [boardAddress, board] : devices)
                addresses << QString::number(boardAddress);
            enqueue_message(head + addresses.join(QLatin1Char(',')));
        }
        return;
    }

    I2cDevice& board = device(address);
    switch (reg) {
    case 8:
        enqueue_message(head + QStringLiteral("0.0.0"));
        break;
    case 3:
        // The door state is sent as "1" for open and "0" for closed.
        enqueue_message(head + (board.doorOpen ? QStringLiteral("1") : QStringLiteral("0")));
        break;
    case 11: {
        // Sent as the boards do: sixteenths of a degree, low byte first.
        const uint16_t raw = uint16_t(int(board.temperature * 16));
        enqueue_message(head + QStringLiteral("%1%2")
                                   .arg(raw & 0xFF, 2, 16, QLatin1Char('0'))
                                   .arg(raw >> 8, 2, 16, QLatin1Char('0')));
        break;
    }
    default:
        qCritical() << "=============================> [SIMULATOR] Msg" << QString() << fields;
        break;
    }
}

// ---- CommandProcessorSimulator --------------------------------------------

CommandProcessorSimulator::CommandProcessorSimulator() : d(std::make_unique<Impl>(this)) {}

CommandProcessorSimulator::~CommandProcessorSimulator() = default;

std::unique_ptr<SimulatorTransport> CommandProcessorSimulator::get_transport()
{
    return d->get_transport();
}

void CommandProcessorSimulator::setAnswerDelay(std::chrono::milliseconds delay)
{
    // Kept for a transport handed out later and passed on to the current one.
    d->answerDelay = delay;
    if (d->transport)
        d->transport->setAnswerDelay(delay);
}

void CommandProcessorSimulator::setDoorCloseDelay(std::chrono::milliseconds delay)
{
    // An out-of-range delay throws here instead of being stored for a timer that cannot hold it.
    if (!fitsTimer(delay))
        throw std::invalid_argument("door close delay of " + std::to_string(delay.count()) +
                                    " ms is not between 0 and " +
                                    std::to_string(std::numeric_limits<int>::max()) + " ms");
    d->doorCloseDelay = delay;
}

} // namespace KV::HardwareInterface::HMI
