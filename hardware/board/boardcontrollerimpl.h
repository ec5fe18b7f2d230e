#pragma once

// The process-wide state behind the board controller facade, reached through
// the global g_board. The device drivers and the device interface rely on
// three things of it: the global itself, the set of live devices and the
// signal new_device.

#include "hardware/board/pollingtask.h"
#include "hardware/devices/lockeraux.h"
#include "hardware/devices/modbuslocker.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <set>

namespace KV {
namespace HardwareInterface {

namespace HMI {
class CommandProcessor;
}
namespace Devices {
class IDevice;
}

class BoardController;

// The controller's intervals. Operation uses the defaults; tests shorten them.
struct BoardTimings
{
    std::chrono::milliseconds reedPollInterval{100};
    // Reed polling resumes this long after construction, a new device, a
    // discovery or the reload that follows a firmware reset.
    std::chrono::milliseconds reedPollStartDelay{2000};
    // One reload of a device this long after it enters ERROR.
    std::chrono::milliseconds deviceErrorReloadDelay{10000};
    std::chrono::milliseconds firmwareResetReloadDelay{10000};
    std::chrono::milliseconds buttonLongPress{2000};
    // The time-out of every request to a Modbus locker board.
    std::chrono::milliseconds modbusRequestTimeout{200};
};

class BoardControllerImpl : public QObject
{
    Q_OBJECT
public:
    explicit BoardControllerImpl(const BoardTimings& timings = BoardTimings());
    ~BoardControllerImpl() override;

    // Asks the control board for its firmware version (when a processor exists).
    void readPICVersion();

    const BoardTimings timings;

    // The facade that built this object; it may be gone before us.
    QPointer<BoardController> controller;
    QString version;
    bool operational = false;
    // From the board's reset frame until its devices are reloaded: nothing
    // reads the reeds meanwhile, so a reading taken then does not hold (see
    // IDevice::get_reed_holds).
    bool restarting = false;
    std::shared_ptr<HMI::CommandProcessor> processor;
    // Every live driver object, whoever created it; owns none of them.
    // Maintained by the IDevice constructor and destructor.
    std::set<Devices::IDevice*> devices;
    std::map<Devices::LockerAux::BusAddress, std::shared_ptr<Devices::LockerAux>> lockerAuxDevices;
    std::map<Devices::ModbusLocker::BusAddress, std::shared_ptr<Devices::ModbusLocker>> modbusLockers;
    PollingTask reedPoller;
    Button button;

signals:
    void new_device(KV::HardwareInterface::Devices::IDevice* device);
};

// Empty until the board controller is constructed; destroyed at exit.
extern std::unique_ptr<BoardControllerImpl> g_board;

} // namespace HardwareInterface
} // namespace KV
