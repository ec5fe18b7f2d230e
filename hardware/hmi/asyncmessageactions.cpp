// What each asynchronous message of the HMI board does to the controller:
// it emits the command processor's matching signal, or, for a Modbus
// answer, completes the Modbus request in flight.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/replyframes.h"

#include "diagnostics/repeatederrors.h"

#include <QDebug>

namespace KV::HardwareInterface::HMI {

namespace {

// Qt's hexadecimal conversion of "0x" + text.
template <typename T> bool hexNumber(const QByteArray& text, T& value)
{
    // For 8-byte types the text is read as a long long, otherwise as an int; "1A" gives 26, and
    // text that is not hex sets ok false and value 0.
    bool ok = false;
    if constexpr (sizeof(T) > 4)
        value = T(QByteArray("0x" + text).toLongLong(&ok, 16));
    else
        value = T(QByteArray("0x" + text).toInt(&ok, 16));
    return ok;
}

} // namespace

void AsyncResponse::process(CommandProcessor*)
{
    // Logging passes through DebugEngine::admit_repeated under one fixed key for every unhandled
    // message type.
    if (DebugEngine::admit_repeated(QStringLiteral("Default: async message handler")))
        qCritical() << "Default: async message handler (type =" << type << "): " << fields;
}

void RFIDAsyncMessage::process(CommandProcessor* processor)
{
    emit processor->incomingRFIDCard(cardNumber);
}

void AsyncButtonResponse::process(CommandProcessor* processor)
{
    emit processor->buttonStatusChanged(button, buttonStatus);
}

void FirmwareResetAsyncResponse::process(CommandProcessor* processor)
{
    emit processor->firmwareReset();
}

// Field 0 gives the board address, of which only the low byte is kept ("258" gives 2); if it does
// not parse, 255 is used.
void DoorStateAsyncResponse::process(CommandProcessor* processor)
{
    bool ok = false;
    const int number = fields.value(0).toInt(&ok);
    const uint8_t address = ok ? uint8_t(number & 0xFF) : uint8_t(255);
    int state = 0;
    if (fields.size() > 1) {
        bool stateOk = false;
        // State is 1 only when field 1 parses as exactly 1; a missing field, other numbers or text
        // give 0.
        state = (fields.at(1).toInt(&stateOk) == 1 && stateOk) ? 1 : 0;
    }
    emit processor->lockerAuxStateChanged(address, state);
}

void CharTerminalAsyncMessage::process(CommandProcessor* processor)
{
    int terminal = 0;
    // Command "01" carries keys as pairs of hex digits, so "4142" emits 0x41 then 0x42; a pair
    // that does not parse is skipped, and an odd last digit is ignored.
    if (command == "01") {
        // If the terminal address is not hex, no key is emitted at all.
        if (!hexNumber(address, terminal))
            return;
        for (int i = 0; i + 1 < payload.size(); i += 2) {
            bool ok = false;
            const ushort key = QByteArray("0x" + payload.mid(i, 2)).toUShort(&ok, 16);
            if (ok)
                emit processor->charTerminalKeyPressed(terminal, char(key & 0xFF));
        }
    } else if (command == "02") {
        // A card number must have an even, non-zero count of hex digits; any other payload emits
        // nothing.
        const QByteArray cardText = payload.size() % 2 == 0 ? payload : QByteArray();
        qlonglong card = 0;
        bool cardOk = false;
        if (!cardText.isEmpty())
            cardOk = hexNumber(cardText, card);
        // Both the terminal address and the card must parse before the signal is emitted.
        if (hexNumber(address, terminal) && cardOk)
            emit processor->charTerminalIncomingCard(terminal, card);
    }
}

void ModbusAsyncMessage::process(CommandProcessor* processor)
{
    // An asynchronous Modbus answer carries no sequence, so it is matched to whatever request is
    // in flight.
    const Request* inFlight = processor->requestInFlight();
    if (!inFlight) {
        if (DebugEngine::admit_repeated(QStringLiteral("Received async modbus response for missing request"),
                                        QtWarningMsg))
            qWarning() << "Received async modbus response for missing request";
        return;
    }
    // Only a Modbus request can take this answer; any other pending request is left untouched.
    if (!dynamic_cast<const ModbusRequest*>(inFlight)) {
        if (DebugEngine::admit_repeated(
                QStringLiteral("Received async modbus response but pending request has wrong type"),
                QtWarningMsg))
            qWarning() << "Received async modbus response but pending request has wrong type";
        return;
    }
    // The raw answer is wrapped in a new ModbusResponse and completing the request is left to the
    // command processor.
    processor->completeModbusRequest(std::make_unique<ModbusResponse>(0, 0, modbusResponse));
}

} // namespace KV::HardwareInterface::HMI
