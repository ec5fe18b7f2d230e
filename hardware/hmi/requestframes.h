#pragma once

// Requests to the HMI board and the exact text of their frames. Every frame
// is "$" version "," type "," sequence ["," fields...] "#"; the command
// processor stamps the sequence just before sending and writes `bytes()` as
// Latin-1.

#include "hardware/modbus/rtuframing.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace KV::HardwareInterface::HMI {

class Request
{
public:
    // Note the order: the fifth field of the frame before the fourth. A
    // register write to I2C address A, register R is Request(0, 1, 0, R, A).
    Request(short version, short type, int sequence, short param2, short param1);
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Replaces the data by a copy of `size` bytes (sent up to the first zero).
    void setData(const char* bytes, int size);

    virtual QString bytes() const;

    short version = 0;
    short type = 0;
    short param1 = 0; // field 4: the I2C address of register requests
    short param2 = 0; // field 5: the register of register requests
    int sequence = 0;
    std::unique_ptr<char[]> data; // dataSize bytes and a zero byte, or none
    int dataSize = 0;
    bool noSend = false;     // pause entries: never written to the line
    bool awaitAsync = false; // Modbus requests: completed by the asynchronous answer
};

// "$0,4,<seq>,0#"; its own `type` stays 0.
class BoardInfoRequest : public Request
{
public:
    BoardInfoRequest();
    QString bytes() const override;
};

// "$0,16,<seq>,v1,v2,v3,v4#". The board controller fills the values as 1,
// the relay number, the state (1 on, 2 off) and 0.
class RelaysRequest : public Request
{
public:
    RelaysRequest(int value1, int value2, int value3, int value4);
    QString bytes() const override;

    int value1;
    int value2;
    int value3;
    int value4;
};

// "$0,20,<seq>,<ADU as upper-case hex>#", completed by the asynchronous
// Modbus answer rather than by its direct reply.
class ModbusRequest : public Request
{
public:
    explicit ModbusRequest(KV::HardwareInterface::Modbus::Request modbusRequest);
    QString bytes() const override;

    KV::HardwareInterface::Modbus::Request modbusRequest;
};

// A raw frame text, sent unchanged.
class DebugRequest : public Request
{
public:
    explicit DebugRequest(QString text);
    QString bytes() const override;

    QString text;
};

// A pause entry: holds the line idle for its time-out and is never written.
class StallRequest : public Request
{
public:
    StallRequest();
    QString bytes() const override;
};

// Layout only; nothing in the system sends it. The type is the sender's.
class DisplayMessageRequest : public Request
{
public:
    DisplayMessageRequest(short type, int value1, int value2, QString message, bool flag);
    QString bytes() const override;

    int value1;
    int value2;
    QString message;
    bool flag;
};

// Layout only; nothing in the system sends it. Four lines of 16 characters.
class DisplayContentRequest : public Request
{
public:
    DisplayContentRequest(short type, int value, QStringList lines);
    QString bytes() const override;

    int value;
    QStringList lines;
};

} // namespace KV::HardwareInterface::HMI
