/*
 * Decodes one comma-separated frame payload from the HMI board into a Response subclass. decode
 * reads the version and the type of frame from the first two fields and looks the type up in a
 * static parser table. Each parser checks its field count and builds its object. Type 99 then goes
 * through a second table keyed by the kind in field 4, and type 100 is split by its own sub-kind.
 * Number conversion failures inside any parser surface as std::invalid_argument, which decode logs
 * and turns into InvalidMessageStructure.
 */
#include "hardware/hmi/replyframes.h"

#include "hardware/hmi/numberparsers.h"
#include "hardware/hmi/protocolerrors.h"

#include "diagnostics/repeatederrors.h"

#include <QDebug>

#include <stdexcept>

namespace KV::HardwareInterface::HMI {

// Shared by every decode; both tables stay empty until first use fills them.
QHash<int, Response::Parser> Response::msgParsers;
QHash<int, std::function<std::unique_ptr<AsyncResponse>(const QList<QByteArray>&)>>
    AsyncResponse::msgAsyncParsers;

namespace {

// A numeric field: its bytes up to the first zero byte, as decimal text.
int number(const QByteArray& field)
{
    // fromLatin1 on constData stops at the first zero byte, so "12\0x" converts as "12"; text that
    // is not a number throws std::invalid_argument.
    return getInt32(QString::fromLatin1(field.constData()), 10);
}

// A complaint about a frame from the board, unless the same one was logged
// lately (see CommandProcessor::onNextMessage).
void complain(const char* complaint)
{
    if (DebugEngine::admit_repeated(QString::fromLatin1(complaint)))
        qCritical() << complaint;
}

void requireFields(const QList<QByteArray>& fields, int minimum, const char* complaint)
{
    if (fields.size() >= minimum)
        return;
    // A null complaint throws without logging; UnknownCommandResponse::parse relies on this.
    if (complaint)
        complain(complaint);
    throw KV::nax::InvalidMessageStructure();
}

// Type 100: door state (10) or firmware reset (2).
std::unique_ptr<Response> parseBoardEvent(const QList<QByteArray>& fields)
{
    if (fields.size() < 5)
        throw KV::nax::InvalidMessageStructure();
    // Because toInt is called without ok, a non-numeric sub-kind ends at the
    // InvalidMessageStructure throw below, not on the invalid_argument path.
    const int subKind = fields.at(3).toInt(); // not a number counts as 0
    // The event's own fields start at index 4: "0,100,0,10,3,1" gives a DoorStateAsyncResponse
    // with fields {"3","1"}.
    QList<QByteArray> own = fields.mid(4);
    if (subKind == 10)
        return std::make_unique<DoorStateAsyncResponse>(std::move(own));
    if (subKind == 2)
        return std::make_unique<FirmwareResetAsyncResponse>(std::move(own));
    throw KV::nax::InvalidMessageStructure();
}

void fillParsers()
{
    auto& parsers = Response::msgParsers;
    parsers.insert(0, [](const QList<QByteArray>& f) { return UnknownCommandResponse::parse(f); });
    parsers.insert(1, [](const QList<QByteArray>& f) { return SetResponse::parse(f); });
    parsers.insert(2, [](const QList<QByteArray>& f) { return GetResponse::parse(f); });
    parsers.insert(4, [](const QList<QByteArray>& f) { return BoardInfoResponse::parse(f); });
    parsers.insert(16, [](const QList<QByteArray>& f) { return RelaysResponse::parse(f); });
    parsers.insert(18, [](const QList<QByteArray>& f) { return CharTerminalResponse::parse(f); });
    parsers.insert(20, [](const QList<QByteArray>& f) { return ModbusResponse::parse(f); });
    parsers.insert(99, [](const QList<QByteArray>& f) { return AsyncResponse::parse(f); });
    // Type 100 has no class parse of its own; parseBoardEvent dispatches on the sub-kind directly.
    parsers.insert(100, parseBoardEvent);
}

void fillAsyncParsers()
{
    auto& parsers = AsyncResponse::msgAsyncParsers;
    parsers.insert(15, [](const QList<QByteArray>& f) { return RFIDAsyncMessage::parse(f); });
    parsers.insert(17, [](const QList<QByteArray>& f) { return AsyncButtonResponse::parse(f); });
    parsers.insert(18, [](const QList<QByteArray>& f) { return CharTerminalAsyncMessage::parse(f); });
    parsers.insert(20, [](const QList<QByteArray>& f) { return ModbusAsyncMessage::parse(f); });
}

} // namespace

// ---- Response -------------------------------------------------------------

Response::Response(int type, int sequence, int kind, int status)
    : kind(kind), type(type), status(status), m_sequence(sequence)
{}

Response::~Response() = default;

std::unique_ptr<Response> Response::decode(const QByteArray& payload)
{
    // Filling on first use ensures the table is complete before the first lookup.
    if (msgParsers.isEmpty())
        fillParsers();
    // A payload with at least one comma splits into at least two fields, so reading indexes 0 and
    // 1 below cannot go out of range.
    if (!payload.contains(',')) {
        complain(":: error parsing message, invalid message message format");
        throw KV::nax::InvalidMessageStructure();
    }
    const QList<QByteArray> fields = payload.split(',');
    try {
        // Both fields are converted before the version check, so a non-numeric type is reported as
        // an invalid argument even when the version is also wrong.
        const int version = number(fields.at(0));
        const int type = number(fields.at(1));
        // Only version 0 is understood; UnsupportedVersionException is not a
        // std::invalid_argument, so the catch below lets it through.
        if (version != 0)
            throw KV::nax::UnsupportedVersionException(version);
        const auto parser = msgParsers.constFind(type);
        if (parser == msgParsers.constEnd()) {
            complain(":: error parsing message, type of frame is not a valid integer");
            throw KV::nax::TOFNotSupported();
        }
        // The parser may throw KV::nax errors, which pass through unchanged, or
        // std::invalid_argument from a number conversion, which is caught below.
        return (*parser)(fields);
    } catch (const std::invalid_argument&) {
        complain(":: invalid protocol message, unexpected argument value");
        throw KV::nax::InvalidMessageStructure();
    }
}

// ---- Replies --------------------------------------------------------------

UnknownCommandResponse::UnknownCommandResponse(int sequence, int status, QList<QByteArray> fields)
    : Response(0, sequence, 0, status), fields(std::move(fields))
{}

std::unique_ptr<UnknownCommandResponse> UnknownCommandResponse::parse(const QList<QByteArray>& fields)
{
    // Only version, type, sequence and status are required; the whole field list is stored as it
    // came.
    requireFields(fields, 4, nullptr);
    return std::make_unique<UnknownCommandResponse>(number(fields.at(2)), number(fields.at(3)), fields);
}

SetResponse::SetResponse(int sequence, int status) : Response(1, sequence, 1, status) {}

std::unique_ptr<SetResponse> SetResponse::parse(const QList<QByteArray>& fields)
{
    requireFields(fields, 4, "'set' message is not properly formatted");
    return std::make_unique<SetResponse>(number(fields.at(2)), number(fields.at(3)));
}

GetResponse::GetResponse(int sequence, int status, QList<QByteArray> dataFields)
    : Response(2, sequence, 2, status), dataFields(std::move(dataFields))
{}

std::unique_ptr<GetResponse> GetResponse::parse(const QList<QByteArray>& fields)
{
    requireFields(fields, 4, "'get' message is not properly formatted");
    // The data starts at index 5, so index 4 is skipped; with exactly four fields, mid(5) gives an
    // empty list.
    return std::make_unique<GetResponse>(number(fields.at(2)), number(fields.at(3)), fields.mid(5));
}

BoardInfoResponse::BoardInfoResponse(int sequence, int status, QString version)
    : Response(4, sequence, 0, status), version(std::move(version))
{}

std::unique_ptr<BoardInfoResponse> BoardInfoResponse::parse(const QList<QByteArray>& fields)
{
    // Five fields are needed because the version text sits at index 4; it is cut at the first zero
    // byte.
    requireFields(fields, 5, "'boardinfo' message is not properly formatted");
    return std::make_unique<BoardInfoResponse>(number(fields.at(2)), number(fields.at(3)),
                                               QString::fromLatin1(fields.at(4).constData()));
}

RelaysResponse::RelaysResponse(int sequence, int status) : Response(16, sequence, 0, status) {}

std::unique_ptr<RelaysResponse> RelaysResponse::parse(const QList<QByteArray>& fields)
{
    requireFields(fields, 4, "'boardinfo' message is not properly formatted");
    return std::make_unique<RelaysResponse>(number(fields.at(2)), number(fields.at(3)));
}

CharTerminalResponse::CharTerminalResponse(int sequence, int status) : Response(18, sequence, 18, status) {}

std::unique_ptr<CharTerminalResponse> CharTerminalResponse::parse(const QList<QByteArray>& fields)
{
    requireFields(fields, 4, "'get' message is not properly formatted");
    return std::make_unique<CharTerminalResponse>(number(fields.at(2)), number(fields.at(3)));
}

ModbusResponse::ModbusResponse(int sequence, int status,
                               KV::HardwareInterface::Modbus::Response modbusResponse)
    : Response(20, sequence, 20, status), modbusResponse(std::move(modbusResponse))
{}

std::unique_ptr<ModbusResponse> ModbusResponse::parse(const QList<QByteArray>& fields)
{
    requireFields(fields, 4, "'modbus' message is not properly formatted");
    // Fields after the status are not read, so modbusResponse keeps its default value in this
    // direct reply.
    return std::make_unique<ModbusResponse>(number(fields.at(2)), number(fields.at(3)));
}

// ---- Asynchronous messages ------------------------------------------------

AsyncResponse::AsyncResponse(int type, int kind, QList<QByteArray> fields)
    : Response(type, 0, kind, 0), fields(std::move(fields))
{}

std::unique_ptr<AsyncResponse> AsyncResponse::parse(const QList<QByteArray>& fields)
{
    // The same first-use filling as in decode, for the kind table.
    if (msgAsyncParsers.isEmpty())
        fillAsyncParsers();
    if (fields.size() < 5)
        throw KV::nax::InvalidMessageStructure();
    // The kind's own fields start at index 4: "0,99,0,17,3,1" passes {"3","1"} to
    // AsyncButtonResponse::parse, giving button 3 pressed.
    const int kind = number(fields.at(3));
    QList<QByteArray> own = fields.mid(4);
    const auto parser = msgAsyncParsers.constFind(kind);
    if (parser != msgAsyncParsers.constEnd())
        return (*parser)(own);
    // An unknown kind is not an error: it is logged and kept as a plain type-99 AsyncResponse
    // holding its fields.
    complain(":: error parsing message, type of frame for async message is not a valid integer");
    return std::make_unique<AsyncResponse>(99, kind, std::move(own));
}

RFIDAsyncMessage::RFIDAsyncMessage(qint64 cardNumber) : AsyncResponse(99, 15, {}), cardNumber(cardNumber) {}

std::unique_ptr<RFIDAsyncMessage> RFIDAsyncMessage::parse(const QList<QByteArray>& fields)
{
    if (fields.isEmpty())
        throw KV::nax::InvalidMessageStructure();
    const QByteArray& digits = fields.first();
    // An odd number of digits gives empty text, which fails the conversion below. hexToAscii's
    // "0x" prefix is accepted by base-16 toLongLong, so "3132" becomes "0x12" and card 18.
    const QString text = digits.size() % 2 == 0 ? hexToAscii(digits) : QString();
    bool ok = false;
    const qint64 card = text.toLongLong(&ok, 16);
    // Zero is rejected as well as non-hex text; "3030" becomes "0x00" and throws.
    if (!ok || card == 0)
        throw std::invalid_argument("invalid RFID card read message");
    return std::make_unique<RFIDAsyncMessage>(card);
}

AsyncButtonResponse::AsyncButtonResponse(int button, Status buttonStatus)
    : AsyncResponse(99, 17, {}), button(button), buttonStatus(buttonStatus)
{}

std::unique_ptr<AsyncButtonResponse> AsyncButtonResponse::parse(const QList<QByteArray>& fields)
{
    // Only the first two fields are read; any further ones are ignored.
    if (fields.size() < 2)
        throw KV::nax::InvalidMessageStructure();
    return std::make_unique<AsyncButtonResponse>(number(fields.at(0)), Status(number(fields.at(1))));
}

CharTerminalAsyncMessage::CharTerminalAsyncMessage(QByteArray address, QByteArray command, QByteArray payload)
    : AsyncResponse(99, 18, {}), address(std::move(address)), command(std::move(command)),
      payload(std::move(payload))
{}

std::unique_ptr<CharTerminalAsyncMessage> CharTerminalAsyncMessage::parse(const QList<QByteArray>& fields)
{
    const QByteArray text = fields.isEmpty() ? QByteArray() : fields.first();
    // At least six characters and an even length are required: "01023132" splits into address
    // "01", command "02" and payload "3132".
    if (text.size() <= 5 || text.size() % 2 != 0)
        throw std::invalid_argument("invalid async message");
    return std::make_unique<CharTerminalAsyncMessage>(text.left(2), text.mid(2, 2), text.mid(4));
}

ModbusAsyncMessage::ModbusAsyncMessage(KV::HardwareInterface::Modbus::Response modbusResponse)
    : AsyncResponse(99, 20, {}), modbusResponse(std::move(modbusResponse))
{}

std::unique_ptr<ModbusAsyncMessage> ModbusAsyncMessage::parse(const QList<QByteArray>& fields)
{
    // Exactly one field, the ADU as hex text; fromHex skips characters that are not hex digits
    // rather than failing.
    if (fields.size() != 1)
        throw std::invalid_argument("Invalid Modbus Async args count");
    const QByteArray adu = QByteArray::fromHex(fields.first());
    return std::make_unique<ModbusAsyncMessage>(
        KV::HardwareInterface::Modbus::decode_response_application_data_unit(adu));
}

DoorStateAsyncResponse::DoorStateAsyncResponse(QList<QByteArray> fields)
    : AsyncResponse(100, 10, std::move(fields))
{}

FirmwareResetAsyncResponse::FirmwareResetAsyncResponse(QList<QByteArray> fields)
    : AsyncResponse(100, 2, std::move(fields))
{}

} // namespace KV::HardwareInterface::HMI
