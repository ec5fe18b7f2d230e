/*
 * Renders outgoing HMI requests as "$...#" text frames of comma-separated fields: version, type of
 * frame and sequence, then fields specific to each request. Each subclass overrides bytes to lay
 * out its own fields, while the base version uses param1, param2 and an optional data block.
 * Constructors also set the awaitAsync flag for Modbus and the noSend flag for the stall request.
 */
#include "hardware/hmi/requestframes.h"

#include <cstring>

namespace KV::HardwareInterface::HMI {

Request::Request(short version, short type, int sequence, short param2, short param1)
    : version(version), type(type), param1(param1), param2(param2), sequence(sequence)
{}

Request::~Request() = default;

void Request::setData(const char* bytes, int size)
{
    if (size < 0)
        size = 0;
    // One extra byte holds a terminating zero: 3 input bytes make a 4-byte buffer, so bytes can
    // read data as a C string.
    data = std::make_unique<char[]>(size_t(size) + 1);
    if (size > 0)
        std::memcpy(data.get(), bytes, size_t(size));
    data[size] = '\0';
    dataSize = size;
}

QString Request::bytes() const
{
    if (noSend)
        return QString();
    // The frame puts param1 before param2 although the constructor takes param2 first: version 0,
    // type 1, sequence 7, param1 3 and param2 5 give "$0,1,7,3,5#".
    if (dataSize < 1)
        return QStringLiteral("$%1,%2,%3,%4,%5#")
            .arg(version)
            .arg(type)
            .arg(sequence)
            .arg(param1)
            .arg(param2);
    return QStringLiteral("$%1,%2,%3,%4,%5,%6#")
        .arg(version)
        .arg(type)
        .arg(sequence)
        .arg(param1)
        .arg(param2)
        .arg(QString::fromLatin1(data.get()));
}

BoardInfoRequest::BoardInfoRequest() : Request(0, 0, 0, 0, 0) {}

QString BoardInfoRequest::bytes() const
{
    // Sends type 4 with a single trailing 0 whatever type holds: sequence 5 gives "$0,4,5,0#".
    return QStringLiteral("$%1,%2,%3,0#").arg(version).arg(4).arg(sequence);
}

RelaysRequest::RelaysRequest(int value1, int value2, int value3, int value4)
    : Request(0, 16, 0, 0, 0), value1(value1), value2(value2), value3(value3), value4(value4)
{}

QString RelaysRequest::bytes() const
{
    return QStringLiteral("$%1,%2,%3,%4,%5,%6,%7#")
        .arg(version)
        .arg(type)
        .arg(sequence)
        .arg(value1)
        .arg(value2)
        .arg(value3)
        .arg(value4);
}

ModbusRequest::ModbusRequest(KV::HardwareInterface::Modbus::Request modbusRequest)
    : Request(0, 20, 0, 0, 0), modbusRequest(std::move(modbusRequest))
{
    // Marks the request to wait for the asynchronous answer, not only the direct reply.
    awaitAsync = true;
}

QString ModbusRequest::bytes() const
{
    // The ADU goes out as uppercase hex, two characters per byte.
    const QByteArray adu = KV::HardwareInterface::Modbus::encode_request_aplication_data_unit(modbusRequest);
    return QStringLiteral("$%1,%2,%3,%4#")
        .arg(version)
        .arg(type)
        .arg(sequence)
        .arg(QString::fromLatin1(adu.toHex().toUpper()));
}

DebugRequest::DebugRequest(QString text) : Request(0, 0, 0, 0, 0), text(std::move(text)) {}

QString DebugRequest::bytes() const
{
    return text;
}

StallRequest::StallRequest() : Request(0, 0, 0, 0, 0)
{
    noSend = true;
}

QString StallRequest::bytes() const
{
    return QStringLiteral("$%1,0,%2,0#").arg(version).arg(sequence);
}

DisplayMessageRequest::DisplayMessageRequest(short type, int value1, int value2, QString message, bool flag)
    : Request(0, type, 0, 0, 0), value1(value1), value2(value2), message(std::move(message)), flag(flag)
{}

QString DisplayMessageRequest::bytes() const
{
    return QStringLiteral("$%1,%2,%3,%4,%5,%6,%7#")
        .arg(version)
        .arg(type)
        .arg(sequence)
        .arg(value1)
        .arg(value2)
        .arg(flag ? QStringLiteral("0") : QStringLiteral("1"))
        .arg(QString::fromLatin1(message.toLatin1().toHex()));
}

DisplayContentRequest::DisplayContentRequest(short type, int value, QStringList lines)
    : Request(0, type, 0, 0, 0), value(value), lines(std::move(lines))
{}

QString DisplayContentRequest::bytes() const
{
    constexpr int LineWidth = 16;
    // The 1 and 2 after value are sent as constant fields.
    QString text = QStringLiteral("$%1,%2,%3,%4,1,2,").arg(version).arg(type).arg(sequence).arg(value);
    // There are always four lines: missing ones are blank, longer ones are cut to 16 characters
    // and shorter ones padded with spaces, giving 4 × 16 × 2 = 128 hex characters for Latin-1
    // text.
    for (int i = 0; i < 4; ++i) {
        const QString line = i < lines.size() ? lines.at(i) : QString();
        const QString padded = line.left(LineWidth).leftJustified(LineWidth, QLatin1Char(' '));
        text += QString::fromLatin1(padded.toLatin1().toHex());
    }
    text += QLatin1Char('#');
    return text;
}

} // namespace KV::HardwareInterface::HMI
