#pragma once

// A board controller on a real serial line for the device and controller
// tests: a pseudo-terminal whose scripted peer plays the HMI control board
// with its locker-aux boards (register reads and writes) and Modbus locker
// boards (Modbus messages answered by the asynchronous Modbus frame).
//
//     BoardRig rig;                          // sends "$0,4,1,0#" at once
//     rig.hmi.auxFirmware[5] = "2.1";
//     rig.hmi.silence = [](const Frame& f) { return f.isRead(5, 3); };
//     auto device = LockerAux::create(rig.processor(), "i2c", 5, 0);
//
// Every answer can be changed per test: a field list, a status, silence, or
// a delay. `frames()` lists what the code under test sent.

#include "hardware/board/boardcontroller.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/serialframetransport.h"
#include "hardware/modbus/rtuframing.h"
#include "support/hardware/ptypeer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QTest>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace TestRig {

using namespace std::chrono_literals;
namespace HW = KV::HardwareInterface;

// One frame the controller sent, split into fields.
struct Frame
{
    QByteArray payload;
    QList<QByteArray> fields;

    explicit Frame(QByteArray p) : payload(std::move(p)), fields(payload.split(',')) {}
    int number(int i) const { return fields.value(i).toInt(); }
    int type() const { return number(1); }
    int sequence() const { return number(2); }
    bool isRead(int address, int reg) const
    {
        return type() == 2 && number(3) == address && number(4) == reg;
    }
    bool isWrite(int address, int reg) const
    {
        return type() == 1 && number(3) == address && number(4) == reg;
    }
    // The frame without its sequence field: "0,1,_,5,2,1".
    QByteArray withoutSequence() const
    {
        QList<QByteArray> copy = fields;
        if (copy.size() > 2)
            copy[2] = "_";
        return copy.join(',');
    }
    // The Modbus ADU of a type-20 frame.
    QByteArray modbusAdu() const { return QByteArray::fromHex(fields.value(3)); }
    // The locker-board payload (ADU without address, function and CRC).
    QByteArray lockerPayload() const
    {
        const QByteArray adu = modbusAdu();
        return adu.size() >= 4 ? adu.mid(2, adu.size() - 4) : QByteArray();
    }
};

struct ModbusBoard
{
    std::uint8_t hwType = 0; // LOCKER_PCB
    std::uint8_t major = 1, minor = 4, revision = 0;
    QByteArray doors = QByteArray(18, '\0'); // status byte per door
    QList<std::int16_t> temps = QList<std::int16_t>()
                                << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    int temperatureIndexOffset = 0; // answer another t_index than asked
};

// The HMI board as the peer plays it.
struct HmiModel
{
    QByteArray boardVersion = "1.2.3";
    QList<QByteArray> discoveryList = {"1", "2"};
    int countStatus = 0;                          // status of the register-9 reply
    int discoveryStatus = 0;                      // status of the register-10 reply
    std::map<int, QList<QByteArray>> auxFirmware; // default: {"2.1"}
    std::map<int, QList<QByteArray>> auxReed;     // default: {"0"}
    std::map<int, QList<QByteArray>> auxTemp;     // default: {"9001"} (25.0)
    std::map<int, int> auxReadStatus;             // status of reads, per address
    std::map<int, int> auxWriteStatus;            // status of writes, per address
    std::map<std::pair<int, int>, ModbusBoard> modbus;
    std::function<bool(const Frame&)> silence;
    std::function<int(const Frame&)> delayMs;

    QList<QByteArray> answer(const QByteArray& payload)
    {
        const Frame frame(payload);
        if (silence && silence(frame))
            return {};
        const QByteArray seq = frame.fields.value(2);
        switch (frame.type()) {
        case 4:
            return {"$0,4," + seq + ",0," + boardVersion + "#"};
        case 16:
            return {"$0,16," + seq + ",0#"};
        case 1: {
            if (frame.number(3) == 0)
                return {};
            return {"$0,1," + seq + "," + QByteArray::number(auxWriteStatus[frame.number(3)]) + "#"};
        }
        case 2:
            return {readReply(frame, seq)};
        case 20:
            return modbusReply(frame, seq);
        default:
            return {};
        }
    }

    QByteArray readReply(const Frame& frame, const QByteArray& seq)
    {
        const int address = frame.number(3);
        const int reg = frame.number(4);
        QList<QByteArray> data;
        int status = 0;
        if (address == 0 && reg == 9) {
            data = {QByteArray::number(discoveryList.size())};
            status = countStatus;
        } else if (address == 0 && reg == 10) {
            data = discoveryList;
            status = discoveryStatus;
        } else if (reg == 8) {
            data = auxFirmware.count(address) ? auxFirmware[address] : QList<QByteArray>{"2.1"};
        } else if (reg == 3) {
            data = auxReed.count(address) ? auxReed[address] : QList<QByteArray>{"0"};
        } else if (reg == 11) {
            data = auxTemp.count(address) ? auxTemp[address] : QList<QByteArray>{"9001"};
        }
        if (address != 0 && auxReadStatus.count(address))
            status = auxReadStatus[address];
        QByteArray reply = "$0,2," + seq + "," + QByteArray::number(status) + "," + QByteArray::number(reg);
        for (const QByteArray& field : data)
            reply += "," + field;
        return reply + "#";
    }

    QList<QByteArray> modbusReply(const Frame& frame, const QByteArray& seq)
    {
        const QByteArray adu = frame.modbusAdu();
        const QByteArray request = frame.lockerPayload();
        if (adu.size() < 4 || request.size() < 4)
            return {};
        const auto high = std::uint8_t(request[1]);
        const auto low = std::uint8_t(request[2]);
        const auto tof = std::uint8_t(request[3]);
        const auto found = modbus.find({high, low});
        if (found == modbus.end())
            return {"$0,20," + seq + ",0#"};
        ModbusBoard& board = found->second;
        QByteArray payload = request.left(4);
        const auto index = request.size() > 4 ? std::uint8_t(request[4]) : std::uint8_t(0);
        switch (tof) {
        case 0x11:
            payload += char(board.major);
            payload += char(board.minor);
            payload += char(board.revision);
            break;
        case 0x10:
            payload += char(board.hwType);
            payload += char(1);
            payload += char(0);
            break;
        case 0x20:
            break;
        case 0x30:
            payload += board.doors.at(index);
            break;
        case 0x31: {
            payload += char(index + board.temperatureIndexOffset);
            payload += QByteArray::fromHex("0102030405060708");
            const auto raw = std::uint16_t(board.temps.value(index));
            payload += char(raw >> 8);
            payload += char(raw & 0xff);
            break;
        }
        default:
            return {};
        }
        KV::HardwareInterface::Modbus::Request reply;
        reply.addr = std::uint8_t(adu[0]);
        reply.func = std::uint8_t(adu[1]);
        reply.data = payload;
        const QByteArray hex =
            KV::HardwareInterface::Modbus::encode_request_aplication_data_unit(reply).toHex().toUpper();
        return {"$0,20," + seq + ",0#", "$0,99,0,20," + hex + "#"};
    }
};

// The intervals of operation, but for the reed poll, which stays off until a
// test starts it: most tests count the frames of what they do, and the
// poll's reads would mix with them. A test that needs another interval
// changes it alone and says why.
inline HW::BoardTimings operationTimings()
{
    HW::BoardTimings timings;
    timings.reedPollStartDelay = std::chrono::hours(1);
    return timings;
}

// For tests of the one reload after a device error: that delay alone is
// shortened, to a second. It is only waited out, and stays longer than every
// interval of the line, so that nothing runs against it otherwise than in
// operation.
inline HW::BoardTimings shortErrorReload()
{
    HW::BoardTimings timings = operationTimings();
    timings.deviceErrorReloadDelay = std::chrono::seconds(1);
    return timings;
}

// The old name of operationTimings(), still used elsewhere.
inline HW::BoardTimings fastTimings()
{
    return operationTimings();
}

class BoardRig
{
public:
    explicit BoardRig(const HW::BoardTimings& timings = operationTimings())
    {
        peer.respond([this](const QByteArray& payload) { return reply(payload); });
        auto transport = std::make_unique<HW::HMI::Transport::RS232>(
            peer.slavePath(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
            QSerialPort::OneStop, QSerialPort::NoParity);
        controller = std::make_unique<HW::BoardController>(std::move(transport), nullptr, timings);
    }

    ~BoardRig()
    {
        controller.reset();
        HW::g_board.reset();
    }

    std::shared_ptr<HW::HMI::CommandProcessor> processor() const { return controller->processor(); }

    QList<Frame> frames() const
    {
        QList<Frame> result;
        for (const QByteArray& payload : peer.frames())
            result << Frame(payload);
        return result;
    }

    // Frames sent from `from` on that satisfy `pred`.
    template <typename Pred> QList<Frame> framesWhere(Pred pred, int from = 0) const
    {
        QList<Frame> result;
        const QList<Frame> all = frames();
        for (int i = from; i < all.size(); ++i) {
            if (pred(all.at(i)))
                result << all.at(i);
        }
        return result;
    }

    int frameCount() const { return peer.frames().size(); }

    // Waits until the processor has nothing in flight or queued.
    bool waitIdle(int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!processor()->isIdle() && clock.elapsed() < timeoutMs)
            QTest::qWait(5);
        return processor()->isIdle();
    }

    TestSupport::ScriptedPeer peer;
    HmiModel hmi;
    std::unique_ptr<HW::BoardController> controller;

private:
    QObject m_context; // bounds late answers to the rig's life

    QList<QByteArray> reply(const QByteArray& payload)
    {
        QList<QByteArray> chunks = hmi.answer(payload);
        const int delay = hmi.delayMs ? hmi.delayMs(Frame(payload)) : 0;
        if (delay <= 0 || chunks.isEmpty())
            return chunks;
        // A late answer: sent from a timer so the peer's own chunk pacing
        // stays untouched.
        QTimer::singleShot(delay, &m_context, [this, chunks] {
            for (const QByteArray& chunk : chunks)
                peer.send(chunk);
        });
        return {};
    }
};

// The text of a failed future, "" while it has none.
inline QString failure(const QtFuture<void>& future)
{
    try {
        future.rethrow_if_failed();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

inline bool waitDone(const QtFuture<void>& future, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (future.is_pending() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return !future.is_pending();
}

} // namespace TestRig
