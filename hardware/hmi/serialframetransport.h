#pragma once

// The byte layer under the HMI frame protocol: every frame is "$", a payload
// and "#". A transport writes whole frames and reports every received frame,
// without its "$" and "#", through `nextMessage`.

#include "diagnostics/repeatederrors.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace KV::HardwareInterface::HMI {

class ITransport : public QObject
{
    Q_OBJECT
public:
    explicit ITransport(QObject* parent = nullptr);
    ~ITransport() override = 0;

    // What the command processor calls with one whole frame.
    void writeMessage(const QByteArray& frame);

    virtual void write(const QByteArray& bytes) = 0;

signals:
    // One emission per received frame, carrying the bytes between "$" and "#".
    void nextMessage(QByteArray payload);
    // The line failed and was closed: nothing goes out or comes in until
    // lineRestored.
    void lineLost();
    // The line works again after it was lost; what was in flight is gone.
    void lineRestored();

protected:
    void next(QByteArray payload);
};

// Cuts "$...#" frames out of a byte stream. A frame runs from the first "$"
// to the first "#" after it (a "$" inside does not restart it); bytes outside
// frames are dropped as they arrive. The buffer is bounded: a frame that has
// not ended within `MaxFrameSize` bytes is given up, and the search for the
// next frame resumes at the next "$" after its start.
//
// Whatever arrives, each byte is looked at a bounded number of times: the
// search for "#" and the search for the next "$" only ever move forward, and
// bytes already consumed are discarded in bulk, not one start at a time.
class FrameBuffer
{
public:
    static constexpr int MaxFrameSize = 4096;

    void append(const QByteArray& bytes);
    // The next complete frame's payload, or nothing until more bytes come.
    std::optional<QByteArray> takeFrame();
    // The bytes held from the current frame start on.
    int size() const { return m_buffer.size() - m_start; }

private:
    // Moves the frame start to the first "$" at or after `from`, or empties
    // the buffer when there is none.
    void restartAt(int from);
    void discardConsumed();

    QByteArray m_buffer;
    // Where the current frame's "$" is; everything before it is consumed.
    int m_start = 0;
    // No "#" lies between the current "$" and this position.
    int m_scanned = 0;
};

namespace Transport {

// The serial line to the HMI board (in operation 115200 8N1, no flow
// control). A port that fails to open is logged with its name and the
// system's reason (no such file, permission denied, busy); writes are then
// dropped and no frame arrives until it opens.
//
// A line that fails once open (its peer gone: a USB adapter unplugged or
// re-enumerated, a board link dropped) would fail every read and write at
// once, for ever. It is logged once and closed, so that writes are dropped as
// for a port that failed to open. A port that failed to open, at start-up or
// after such a loss, is opened again under the same name on a slow timer
// until a line stands behind it; `lineLost` is emitted when the line is
// closed, and `lineRestored` once it is open again. Each reason
// for failing is logged when it first comes; the same reason again within
// the summary period is only counted, and told in one line when the period
// ends, as the line's other repeated errors are.
//
// A read that finds nothing although the line said it had bytes is no such
// failure (another opener of the line took them, or the input was flushed):
// Qt reports it as a read error all the same. The line is lost only when it
// reports a hang-up or an error itself; otherwise it stays open, unlogged.
class RS232 : public ITransport
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultReopenInterval{3000};

    struct Timing
    {
        // Between two attempts to open the port again.
        std::chrono::milliseconds reopenInterval = DefaultReopenInterval;
        // How long the same reason for failing to open is only counted: the
        // command processor's summary period of the line's other errors.
        std::chrono::milliseconds repeatSummaryPeriod{60000};
    };

    RS232(const QString& portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
          QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
          QObject* parent = nullptr);
    RS232(const QString& portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
          QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
          const Timing& timing, QObject* parent = nullptr);
    ~RS232() override;

    void write(const QByteArray& bytes) override;

    // Between two attempts to open the port again.
    void setReopenInterval(std::chrono::milliseconds interval);
    // Bytes written but not yet taken by the line.
    qint64 bytesToWrite() const { return m_port.bytesToWrite(); }

    // Appends one line to "serial.txt" in the working directory.
    void debug(QString a, QString b);

protected slots:
    void onDataRead();

private:
    void onPortError(QSerialPort::SerialPortError error);
    // Whether the open line's peer is gone, as opposed to a read that merely
    // found nothing.
    bool lineHungUp() const;
    void reopen();
    void logOpenFailure();

    // As the operator named it: the port's own name drops a "/dev/".
    const QString m_name;
    QSerialPort m_port;
    FrameBuffer m_buffer;
    QTimer m_reopenTimer;
    DebugEngine::RepeatedErrors m_openFailures;
};

} // namespace Transport
} // namespace KV::HardwareInterface::HMI
