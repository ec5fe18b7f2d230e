#pragma once

// A simulated HMI board with locker-aux boards behind it (addresses 1 to 20
// at the start). It hands out a transport that takes the place of the serial
// line: the command processor writes its frames into it and the answers come
// back through the transport's `nextMessage` 15 ms later. It answers board
// information, relays requests, register writes and register reads, and
// sends nothing on its own. An opening delay written to register 4 that is below 0 or beyond the
// int range of Qt's timers is refused: logged, left unchanged, not answered.
//
// Register 11 (temperature) is answered as the real boards do: four
// hexadecimal digits, low byte first, of the temperature times 16 (the
// initial -100.0 reads "c0f9").

#include "hardware/hmi/serialframetransport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace KV::HardwareInterface::HMI {

class SimulatorTransport : public ITransport
{
    Q_OBJECT
public:
    explicit SimulatorTransport(std::function<void(const QByteArray&)> writeHandler);

    void write(const QByteArray& bytes) override;

    // Delivers `payload` through nextMessage after the answer delay.
    void enqueue(QByteArray payload);
    void enqueue(QString payload);

    void setAnswerDelay(std::chrono::milliseconds delay) { m_answerDelay = delay; }

private:
    std::function<void(const QByteArray&)> m_writeHandler;
    std::chrono::milliseconds m_answerDelay{15};
};

class CommandProcessorSimulator : public QObject
{
    Q_OBJECT
public:
    CommandProcessorSimulator();
    ~CommandProcessorSimulator() override;

    // The transport for the command processor, owned by the caller. A second
    // call throws std::runtime_error.
    std::unique_ptr<SimulatorTransport> get_transport();

    // Answer delay of the transport (15 ms); 0 answers on the next pass of
    // the event loop.
    void setAnswerDelay(std::chrono::milliseconds delay);
    // When an activated door reads closed again, counted from the activation
    // (5000 ms). A delay below 0 or beyond the int range of Qt's timers throws
    // std::invalid_argument.
    void setDoorCloseDelay(std::chrono::milliseconds delay);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace KV::HardwareInterface::HMI
