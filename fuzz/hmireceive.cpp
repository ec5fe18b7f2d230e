// The HMI receive path as the board's bytes take it: cut into frames by the
// transport's frame buffer, decoded by the command processor, matched with
// the request in flight or acted on as asynchronous messages, and handed to
// the callbacks and signals that the drivers use.
//
// Input: one byte choosing the request in flight, one byte giving the size
// of each read (0: everything in one read), then the bytes on the line. The
// first request sent carries sequence 1.

#include "fuzzsupport.h"

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/lockerrequestsender.h"
#include "hardware/hmi/serialframetransport.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdint>

using namespace std::chrono_literals;
using namespace KV::HardwareInterface::HMI;
namespace Locker = KV::HardwareInterface::Modbus::Locker;

namespace {

// The serial transport's receiving half, fed from memory; writes go nowhere.
class MemoryLine : public ITransport
{
public:
    void write(const QByteArray&) override {}
    void receive(const QByteArray& bytes)
    {
        m_buffer.append(bytes);
        while (std::optional<QByteArray> frame = m_buffer.takeFrame())
            next(std::move(*frame));
    }

private:
    FrameBuffer m_buffer;
};

// Reads what a driver would read of a reply.
void use(const Response* reply)
{
    if (!reply)
        return;
    if (const auto* get = dynamic_cast<const GetResponse*>(reply)) {
        for (const QByteArray& field : get->dataFields)
            (void)field.toInt();
    }
    if (const auto* modbus = dynamic_cast<const ModbusResponse*>(reply))
        (void)QJsonDocument(modbus->modbusResponse.to_json()).toJson();
}

template <typename T> void sendLocker(CommandProcessor& processor, const T& request)
{
    sendModbusLockerRequest<T>(
        processor, 200ms, request,
        [](std::unique_ptr<typename T::ResponseType> reply) {
            if (reply)
                (void)QJsonDocument(reply->to_json()).toJson();
        },
        0);
}

void queueRequest(CommandProcessor& processor, uint8_t choice)
{
    const auto done = [](std::unique_ptr<Response> reply) { use(reply.get()); };
    switch (choice % 8) {
    case 0:
        break; // nothing in flight
    case 1:
        processor.readI2CRegister(5, 3, done);
        break;
    case 2:
        processor.writeI2CRegister(5, 2, {'1'}, done);
        break;
    case 3:
        processor.sendRequest(std::make_unique<BoardInfoRequest>(), done, 0, 500);
        break;
    case 4:
        sendLocker(processor, Locker::GetFirmwareVersionRequest(1, 2));
        break;
    case 5:
        sendLocker(processor, Locker::ReadTemperatureRequest(1, 2, 3));
        break;
    case 6:
        sendLocker(processor, Locker::ReadDoorRequest(1, 2, 0));
        break;
    case 7:
        processor.debugCommand(QStringLiteral("$0,7,0,2#"), done);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::initialise();
    if (size < 2)
        return 0;
    const uint8_t choice = data[0];
    const int readSize = data[1];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), int(size - 2));

    auto owned = std::make_unique<MemoryLine>();
    MemoryLine* line = owned.get();
    {
        CommandProcessor processor(std::move(owned));
        queueRequest(processor, choice);
        // A second request waits behind the first, so that callbacks and
        // busy re-sends meet a non-empty queue.
        queueRequest(processor, choice / 8);
        for (int at = 0; at < bytes.size();) {
            const int chunk = readSize == 0 ? bytes.size() - at : std::min(readSize, bytes.size() - at);
            line->receive(bytes.mid(at, chunk));
            at += chunk;
        }
    }
    // Queued calls left behind by the processor die with it; run them now
    // so nothing builds up from one input to the next.
    QCoreApplication::processEvents();
    return 0;
}
