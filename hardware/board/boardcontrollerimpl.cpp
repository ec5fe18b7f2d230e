/*
 * Defines the process-wide board state and reads the control board's firmware version. The
 * destructor empties both driver registries first, and readPICVersion stores the reported version
 * and signals versionChanged through the controller, if it still exists.
 */
#include "hardware/board/boardcontrollerimpl.h"

#include "hardware/board/boardcontroller.h"
#include "hardware/hmi/commandprocessor.h"

#include <QDebug>

namespace KV {
namespace HardwareInterface {

std::unique_ptr<BoardControllerImpl> g_board;

BoardControllerImpl::BoardControllerImpl(const BoardTimings& timings)
    : timings(timings), reedPoller(PollingTask::Mode::PERIODIC, timings.reedPollInterval)
{
    button.set_timeout(timings.buttonLongPress);
}

BoardControllerImpl::~BoardControllerImpl()
{
    // Drivers leave `devices` in their destructors: drop them while the set
    // is still whole.
    lockerAuxDevices.clear();
    modbusLockers.clear();
}

void BoardControllerImpl::readPICVersion()
{
    if (!processor)
        return;
    // The reply may arrive after this object was replaced in g_board; the guard then drops it.
    QPointer<BoardControllerImpl> self(this);
    processor->sendRequest(
        std::make_unique<HMI::BoardInfoRequest>(),
        [self](std::unique_ptr<HMI::Response> reply) {
            if (!self)
                return;
            // A reply of any other type, or none, leaves the previous version in place.
            const auto* info = dynamic_cast<const HMI::BoardInfoResponse*>(reply.get());
            if (!info) {
                qCritical() << "[BoardController] error: unable to get firmware version";
                return;
            }
            self->version = info->version;
            if (self->controller)
                emit self->controller->versionChanged();
        },
        0, 500);
}

} // namespace HardwareInterface
} // namespace KV
