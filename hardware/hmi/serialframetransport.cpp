#include "hardware/hmi/serialframetransport.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace KV::HardwareInterface::HMI {

ITransport::ITransport(QObject* parent) : QObject(parent) {}

ITransport::~ITransport() = default;

void ITransport::writeMessage(const QByteArray& frame)
{
    write(frame);
}

void ITransport::next(QByteArray payload)
{
    emit nextMessage(std::move(payload));
}

// ---- FrameBuffer ----------------------------------------------------------

void FrameBuffer::append(const QByteArray& bytes)
{
    if (size() > 0) {
        m_buffer.append(bytes);
        return;
    }
    // Nothing held: only a "$" can begin something worth keeping.
    const int start = bytes.indexOf('$');
    m_buffer = start < 0 ? QByteArray() : bytes.mid(start);
    m_start = 0;
    m_scanned = 1;
}

void FrameBuffer::restartAt(int from)
{
    const int start = m_buffer.indexOf('$', from);
    if (start < 0) {
        m_buffer.clear();
        m_start = 0;
        m_scanned = 0;
        return;
    }
    m_start = start;
    m_scanned = std::max(m_scanned, start + 1);
}

void FrameBuffer::discardConsumed()
{
    // Only once the consumed part is at least as large as what is kept, so
    // that every byte is moved a bounded number of times in all.
    if (m_start == 0 || m_start < size())
        return;
    m_buffer.remove(0, m_start);
    m_scanned -= m_start;
    m_start = 0;
}

std::optional<QByteArray> FrameBuffer::takeFrame()
{
    while (size() > 0) {
        const int end = m_buffer.indexOf('#', m_scanned);
        // The frame, or what has come of it, reaches up to here.
        const int reach = end < 0 ? m_buffer.size() : end;
        m_scanned = reach;
        if (reach - m_start <= MaxFrameSize) {
            if (end < 0)
                break;
            QByteArray payload = m_buffer.mid(m_start + 1, end - m_start - 1);
            restartAt(end + 1);
            discardConsumed();
            return payload;
        }
        // No frame is this long: the starts given up one after another end
        // at the first "$" that is close enough to `reach`, if there is one
        // before it; otherwise everything up to `reach` goes.
        const int start = m_buffer.indexOf('$', reach - MaxFrameSize);
        if (start >= 0 && start < reach)
            restartAt(start);
        else if (end >= 0)
            restartAt(end + 1);
        else
            restartAt(m_buffer.size());
    }
    discardConsumed();
    return std::nullopt;
}

// ---- RS232 ----------------------------------------------------------------

namespace Transport {

RS232::RS232(const QString& portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
             QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
             QObject* parent)
    : RS232(portName, baudRate, dataBits, flowControl, stopBits, parity, Timing(), parent)
{}

RS232::RS232(const QString& portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
             QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
             const Timing& timing, QObject* parent)
    : ITransport(parent), m_name(portName), m_openFailures(timing.repeatSummaryPeriod)
{
    m_port.setPortName(portName);
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port.setDataBits(dataBits);
    m_port.setFlowControl(flowControl);
    m_port.setStopBits(stopBits);
    m_port.setParity(parity);
    connect(&m_port, &QSerialPort::readyRead, this, &RS232::onDataRead);
    // Queued: the port is closed only once it has left its own notifier code.
    connect(&m_port, &QSerialPort::errorOccurred, this, &RS232::onPortError, Qt::QueuedConnection);
    m_reopenTimer.setSingleShot(true);
    setReopenInterval(timing.reopenInterval);
    connect(&m_reopenTimer, &QTimer::timeout, this, &RS232::reopen);
    m_port.open(QIODevice::ReadWrite);
    if (!m_port.isOpen()) {
        // Tried again as a lost line is: the adapter may not be there yet.
        logOpenFailure();
        m_reopenTimer.start();
    }
}

RS232::~RS232()
{
    m_port.disconnect(this);
}

void RS232::setReopenInterval(std::chrono::milliseconds interval)
{
    m_reopenTimer.setInterval(int(std::max<qint64>(1, interval.count())));
}

void RS232::logOpenFailure()
{
    // The system's reason: what the operator mends (the device's name, the
    // service user's groups, another program holding the line).
    const QString line =
        QStringLiteral(":: failed to open serial port \"%1\": %2").arg(m_name, m_port.errorString());
    if (m_openFailures.admit(line))
        qCritical().noquote() << line;
}

void RS232::onPortError(QSerialPort::SerialPortError error)
{
    const bool lineFailed = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                            error == QSerialPort::WriteError;
    if (!lineFailed || !m_port.isOpen())
        return;
    if (error != QSerialPort::WriteError && !lineHungUp()) {
        // A read that found nothing (the bytes it was told of were flushed
        // or taken by another reader): Qt reports it as a read error with
        // whatever errno a call before left, and stops reading on a resource
        // error. The line stands; read on (which also restarts reading).
        onDataRead();
        return;
    }
    qCritical() << ":: serial port" << m_name << "failed:" << error << m_port.errorString()
                << "- closed, opening it again every" << m_reopenTimer.interval() << "ms";
    // What was written for the lost line must not go out on the next one
    // (closing keeps it), nor may a frame cut off by the loss swallow the
    // first one of the next line.
    m_port.clear();
    m_port.close();
    m_buffer = FrameBuffer();
    m_reopenTimer.start();
    emit lineLost();
}

bool RS232::lineHungUp() const
{
    // A line whose peer is gone (a pseudo-terminal's master closed, a USB
    // adapter unplugged) reports a hang-up or an error for ever.
    pollfd line{int(m_port.handle()), POLLIN, 0};
    int ready;
    do
        ready = ::poll(&line, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void RS232::reopen()
{
    if (!m_port.open(QIODevice::ReadWrite)) {
        logOpenFailure();
        m_reopenTimer.start();
        return;
    }
    qCritical() << ":: serial port" << m_name << "open again";
    emit lineRestored();
}

void RS232::write(const QByteArray& bytes)
{
    if (!m_port.isOpen())
        return;
    m_port.write(bytes);
    m_port.flush();
}

void RS232::onDataRead()
{
    m_buffer.append(m_port.readAll());
    while (std::optional<QByteArray> frame = m_buffer.takeFrame())
        next(std::move(*frame));
}

void RS232::debug(QString a, QString b)
{
    QFile file(QStringLiteral("serial.txt"));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << QStringLiteral("[%1][%2]: %3\r\n")
               .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")), a, b);
    out.flush();
    file.close();
}

} // namespace Transport
} // namespace KV::HardwareInterface::HMI
