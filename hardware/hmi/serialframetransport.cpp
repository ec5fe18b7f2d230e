#include "hardware/hmi/serialframetransport.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QTextStream>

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
    m_buffer.append(bytes);
    dropBeforeStart();
}

void FrameBuffer::dropBeforeStart()
{
    const int start = m_buffer.indexOf('$');
    if (start < 0)
        m_buffer.clear();
    else if (start > 0)
        m_buffer.remove(0, start);
}

std::optional<QByteArray> FrameBuffer::takeFrame()
{
    for (;;) {
        dropBeforeStart();
        if (m_buffer.isEmpty())
            return std::nullopt;
        const int end = m_buffer.indexOf('#');
        if (end >= 0 && end <= MaxFrameSize) {
            QByteArray payload = m_buffer.mid(1, end - 1);
            m_buffer.remove(0, end + 1);
            return payload;
        }
        if (end < 0 && m_buffer.size() <= MaxFrameSize)
            return std::nullopt;
        // No frame is this long: give it up and look for the next start.
        const int restart = m_buffer.indexOf('$', 1);
        if (restart < 0)
            m_buffer.clear();
        else
            m_buffer.remove(0, restart);
    }
}

// ---- RS232 ----------------------------------------------------------------

namespace Transport {

RS232::RS232(const QString& portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
             QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
             QObject* parent)
    : ITransport(parent)
{
    m_port.setPortName(portName);
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port.setDataBits(dataBits);
    m_port.setFlowControl(flowControl);
    m_port.setStopBits(stopBits);
    m_port.setParity(parity);
    connect(&m_port, &QSerialPort::readyRead, this, &RS232::onDataRead);
    m_port.open(QIODevice::ReadWrite);
    if (!m_port.isOpen())
        qCritical() << ":: failed to open serial port" << portName;
}

RS232::~RS232()
{
    m_port.disconnect(this);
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
