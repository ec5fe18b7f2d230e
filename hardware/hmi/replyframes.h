#pragma once

// Frames the HMI board sends: replies carrying the sequence number of the
// request they answer (types 0, 1, 2, 4, 16, 18, 20), and asynchronous
// messages the board sends on its own (types 99 and 100). `Response::decode`
// turns one frame payload (without "$" and "#") into the object of its class.

#include "hardware/modbus/rtuframing.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

namespace KV::HardwareInterface::HMI {

class CommandProcessor;

class Response
{
public:
    using Parser = std::function<std::unique_ptr<Response>(const QList<QByteArray>& fields)>;

    Response(int type, int sequence, int kind, int status);
    virtual ~Response();

    // Decodes one frame payload. Throws the KV::nax protocol errors on a
    // malformed frame; the runtime errors of the Modbus decoding (a bad CRC
    // in an asynchronous Modbus answer) pass unchanged.
    static std::unique_ptr<Response> decode(const QByteArray& payload);

    int sequence() const { return m_sequence; }
    bool isAsync() const { return type == 99 || type == 100; }

    int kind;   // sub-kind: 1 set, 2 get, 18 terminal, 20 Modbus, 0 other replies; async: its kind
    int type;   // type of frame, field 2
    int status; // field 4 of a reply: 0 success, 240 busy; 0 in asynchronous messages

    // Type of frame to parser; filled on first use.
    static QHash<int, Parser> msgParsers;

private:
    int m_sequence;
};

// Type 0: the board did not know the command.
class UnknownCommandResponse : public Response
{
public:
    UnknownCommandResponse(int sequence, int status, QList<QByteArray> fields);
    static std::unique_ptr<UnknownCommandResponse> parse(const QList<QByteArray>& fields);

    QList<QByteArray> fields; // every field of the frame, version and type included
};

// Type 1: register write reply.
class SetResponse : public Response
{
public:
    SetResponse(int sequence, int status);
    static std::unique_ptr<SetResponse> parse(const QList<QByteArray>& fields);
};

// Type 2: register read reply.
class GetResponse : public Response
{
public:
    GetResponse(int sequence, int status, QList<QByteArray> dataFields);
    static std::unique_ptr<GetResponse> parse(const QList<QByteArray>& fields);

    QList<QByteArray> dataFields; // fields 6 on
};

// Type 4: board information reply.
class BoardInfoResponse : public Response
{
public:
    BoardInfoResponse(int sequence, int status, QString version);
    static std::unique_ptr<BoardInfoResponse> parse(const QList<QByteArray>& fields);

    QString version; // firmware version text, such as 1.2.3
};

// Type 16: relays reply.
class RelaysResponse : public Response
{
public:
    RelaysResponse(int sequence, int status);
    static std::unique_ptr<RelaysResponse> parse(const QList<QByteArray>& fields);
};

// Type 18: character-terminal reply.
class CharTerminalResponse : public Response
{
public:
    CharTerminalResponse(int sequence, int status);
    static std::unique_ptr<CharTerminalResponse> parse(const QList<QByteArray>& fields);
};

// Type 20: the direct reply to a Modbus request (its `modbusResponse` empty),
// or, built from the asynchronous Modbus answer, the answer itself.
class ModbusResponse : public Response
{
public:
    ModbusResponse(int sequence, int status, KV::HardwareInterface::Modbus::Response modbusResponse = {});
    static std::unique_ptr<ModbusResponse> parse(const QList<QByteArray>& fields);

    KV::HardwareInterface::Modbus::Response modbusResponse;
};

// Base of the messages of types 99 and 100 (sequence and status 0). A plain
// AsyncResponse stands for a type-99 kind without a class of its own; its
// `process` only logs.
class AsyncResponse : public Response
{
public:
    AsyncResponse(int type, int kind, QList<QByteArray> fields);

    // Acts on the message through the processor: emits the processor's
    // matching signal, or completes the Modbus request in flight.
    virtual void process(CommandProcessor* processor);

    static std::unique_ptr<AsyncResponse> parse(const QList<QByteArray>& fields);

    QList<QByteArray> fields; // the message's own fields (field 5 on)

    // Kind of a type-99 message to parser of its own fields; filled on first use.
    static QHash<int, std::function<std::unique_ptr<AsyncResponse>(const QList<QByteArray>&)>>
        msgAsyncParsers;
};

// 99/15: a card at the RFID reader.
class RFIDAsyncMessage : public AsyncResponse
{
public:
    explicit RFIDAsyncMessage(qint64 cardNumber);
    static std::unique_ptr<RFIDAsyncMessage> parse(const QList<QByteArray>& fields);
    void process(CommandProcessor* processor) override;

    qint64 cardNumber;
};

// 99/17: a button changed.
class AsyncButtonResponse : public AsyncResponse
{
public:
    // The number the board sends; the service button reports 1 pressed and
    // 0 released, other values pass through unchanged.
    enum Status : int
    {
        RELEASED = 0,
        PRESSED = 1,
    };
    AsyncButtonResponse(int button, Status buttonStatus);
    static std::unique_ptr<AsyncButtonResponse> parse(const QList<QByteArray>& fields);
    void process(CommandProcessor* processor) override;

    int button;
    Status buttonStatus;
};

// 99/18: keys ("01") or a card ("02") at a character terminal; the three
// parts of field 5 as text.
class CharTerminalAsyncMessage : public AsyncResponse
{
public:
    CharTerminalAsyncMessage(QByteArray address, QByteArray command, QByteArray payload);
    static std::unique_ptr<CharTerminalAsyncMessage> parse(const QList<QByteArray>& fields);
    void process(CommandProcessor* processor) override;

    QByteArray address;
    QByteArray command;
    QByteArray payload;
};

// 99/20: the answer of a Modbus locker board; completes the Modbus request
// in flight.
class ModbusAsyncMessage : public AsyncResponse
{
public:
    explicit ModbusAsyncMessage(KV::HardwareInterface::Modbus::Response modbusResponse);
    static std::unique_ptr<ModbusAsyncMessage> parse(const QList<QByteArray>& fields);
    void process(CommandProcessor* processor) override;

    KV::HardwareInterface::Modbus::Response modbusResponse;
};

// 100/10: the door of an auxiliary board changed; fields: address [, state].
class DoorStateAsyncResponse : public AsyncResponse
{
public:
    explicit DoorStateAsyncResponse(QList<QByteArray> fields);
    void process(CommandProcessor* processor) override;
};

// 100/2: the HMI board restarted.
class FirmwareResetAsyncResponse : public AsyncResponse
{
public:
    explicit FirmwareResetAsyncResponse(QList<QByteArray> fields);
    void process(CommandProcessor* processor) override;
};

} // namespace KV::HardwareInterface::HMI

Q_DECLARE_METATYPE(std::shared_ptr<KV::HardwareInterface::HMI::AsyncResponse>)
Q_DECLARE_METATYPE(KV::HardwareInterface::HMI::AsyncButtonResponse::Status)
