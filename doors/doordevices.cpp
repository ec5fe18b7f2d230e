// The maintenance device list of the door manager.

#include "doors/doormanager.h"

#include "doors/maintenancedevices.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/devices/idevice.h"

#include <QDebug>

#include <vector>

QmlListModelWrapper* DoorManager::getAllDevices()
{
    using KV::HardwareInterface::Devices::IDevice;
    auto list = std::make_unique<QmlListModelWrapper>();
    qCritical() << "Device count: " << m_board->devices().size();

    // Each device goes before the first one it does not sort after, so that
    // of two equal addresses the later one comes first.
    std::vector<IDevice*> sorted;
    for (IDevice* device : m_board->devices()) {
        auto position = sorted.begin();
        while (position != sorted.end() && addressSortsBefore((*position)->address(), device->address()))
            ++position;
        sorted.insert(position, device);
    }

    const BoardTemperatureTool tool(m_boardTemperatureTool, m_timings.boardToolOutputWait,
                                    m_timings.boardToolFinishWait);
    for (IDevice* device : sorted) {
        Door* door = doorByAddress(device->address());
        list->append(new LockDevice(door, device->weak_from_this(), list.get()));
    }
    list->append(new HMIDevice(m_board, tool, list.get()));
    return list.release();
}
