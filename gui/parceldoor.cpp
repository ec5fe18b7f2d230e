#include "gui/parceldoor.h"

#include "doors/door.h"
#include "doors/guarded.h"
#include "hardware/devices/temperaturesensor.h"

#include <QDebug>

#include <utility>

namespace {

std::unique_ptr<DB::DoorAssignment> copyOf(const DB::DoorAssignment& assignment)
{
    return std::unique_ptr<DB::DoorAssignment>(static_cast<DB::DoorAssignment*>(assignment.m_clone()));
}

} // namespace

ParcelDoor::ParcelDoor(QObject* parent) : QObject(parent)
{
    m_openedTooLongTimer.setSingleShot(true);
    m_openConfirmTimer.setSingleShot(true);
}

ParcelDoor::ParcelDoor(std::unique_ptr<DB::DoorAssignment> assignment, Door* door, QObject* parent,
                       const ParcelDoorTimings& timings)
    : QObject(parent), m_assignment(std::move(assignment)), m_door(door)
{
    m_openedTooLongTimer.setSingleShot(true);
    m_openConfirmTimer.setSingleShot(true);
    m_openConfirmTimer.setInterval(int(timings.openConfirm.count()));

    connect(&m_openedTooLongTimer, &QTimer::timeout, this, [this] { emit openedTimeExceeded(this); });
    connect(&m_openConfirmTimer, &QTimer::timeout, this, [this] { onDoorOpenedChanged(false); });
    if (!door)
        return;
    // A failed opening is told once: the confirmation would later read a
    // door that cannot say it is closed as opened.
    connect(door, &Door::doorError, this, [this] {
        m_openConfirmTimer.stop();
        emit error(this);
    });
    connect(door, &Door::doorStateChanged, this, &ParcelDoor::onDoorOpenedChanged);
    connect(door, &Door::doorTemperatureChanged, this, &ParcelDoor::doorTemperatureChanged);
    connect(door, &Door::doorTemperatureErrorChanged, this, &ParcelDoor::doorTemperatureErrorChanged);
    connect(door, &Door::doorNumberChanged, this, &ParcelDoor::doorNumberChanged);
}

ParcelDoor::~ParcelDoor() = default;

std::unique_ptr<DB::Door> ParcelDoor::storedDoor() const
{
    return m_assignment ? m_assignment->getDoor() : std::unique_ptr<DB::Door>();
}

QString ParcelDoor::getNumber() const
{
    QString number;
    Doors::guarded("[ParcelDoor::number]", [&] {
        if (const std::unique_ptr<DB::Door> stored = storedDoor())
            number = stored->getNumber();
    });
    return number;
}

int ParcelDoor::getType() const
{
    int type = 0;
    Doors::guarded("[ParcelDoor::type]", [&] {
        if (const std::unique_ptr<DB::Door> stored = storedDoor())
            type = int(stored->getTemperature());
    });
    return type;
}

int ParcelDoor::getSize() const
{
    int size = 0;
    Doors::guarded("[ParcelDoor::size]", [&] {
        if (const std::unique_ptr<DB::Door> stored = storedDoor())
            size = int(stored->getSize());
    });
    return size;
}

void ParcelDoor::setModified(bool modified)
{
    m_modified = modified;
    emit modifiedChanged();
}

bool ParcelDoor::isDeleted() const
{
    return m_assignment && m_assignment->getIsDeleted();
}

std::unique_ptr<DB::DoorAssignment> ParcelDoor::deletionCopy(bool deleted, const QDateTime& when) const
{
    if (!m_assignment)
        return {};
    std::unique_ptr<DB::DoorAssignment> copy = copyOf(*m_assignment);
    copy->setIsDeleted(deleted);
    copy->setDeletedAt(deleted ? when : QDateTime());
    return copy;
}

void ParcelDoor::adoptAssignment(std::unique_ptr<DB::DoorAssignment> assignment)
{
    m_assignment = std::move(assignment);
    emit deletedChanged();
}

void ParcelDoor::setDeleted(bool deleted)
{
    if (!m_assignment) {
        qCritical() << "[ParcelDoor::setDeleted] a parcel door without assignment";
        return;
    }
    // The copy is saved and only then replaces the assignment: a refused
    // save leaves the object as the store still has it.
    std::unique_ptr<DB::DoorAssignment> copy = deletionCopy(deleted, QDateTime::currentDateTimeUtc());
    if (Doors::guarded("[ParcelDoor::setDeleted]", [&] { copy->save(); }))
        adoptAssignment(std::move(copy));
}

QString ParcelDoor::getTemperature() const
{
    const auto* sensor = m_door ? m_door->getTemperatureSensor() : nullptr;
    return sensor ? QString::number(double(sensor->value()), 'f', 1) : QString();
}

bool ParcelDoor::isInhibited() const
{
    return m_door ? m_door->isInhibited() : true;
}

bool ParcelDoor::isOpened() const
{
    return m_door && m_door->isDoorOpened();
}

Door* ParcelDoor::getExternalDoor() const
{
    return m_door ? m_door->externalDoor() : nullptr;
}

bool ParcelDoor::operator==(const ParcelDoor& other) const
{
    return getNumber() == other.getNumber();
}

void ParcelDoor::open(int timeout)
{
    if (!m_door) {
        emit error(this);
        return;
    }
    m_openedTooLongTimer.setInterval(timeout);
    // Armed first: an opening that fails at once stops it.
    m_openConfirmTimer.start();
    m_door->open();
}

void ParcelDoor::onDoorOpenedChanged(bool)
{
    if (!m_door)
        return;
    // By the reeds alone: a door without them reads neither open nor closed.
    switch (m_door->getState()) {
    case Door::Opened:
        if (m_openedTooLongTimer.interval() > 0)
            m_openedTooLongTimer.start();
        emit opened(this);
        break;
    case Door::Closed:
        m_openedTooLongTimer.stop();
        emit closed(this);
        break;
    case Door::Error:
        break;
    }
}

void ParcelDoor::inhibit(bool inhibited, DB::InhibitedEventReason reason)
{
    // The door stores the flag and the event in one transaction and then
    // announces its new inhibition and state; a refused store is logged
    // there and announces nothing.
    if (m_door && m_door->getDoorRecord())
        m_door->setInhibited(inhibited, reason);
    m_openedTooLongTimer.stop();
    emit doorInhibitedChanged();
}

void ParcelDoor::setInhibitedByClient(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyClientEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByClientEvent);
}

void ParcelDoor::setInhibitedByCourierDeposit(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtDepositEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtDepositEvent);
}

void ParcelDoor::setInhibitedByCourierModification(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtModificationEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtModificationEvent);
}

void ParcelDoor::setInhibitedByCourierPickup(bool inhibited, bool automatic)
{
    inhibit(inhibited, automatic ? DB::InhibitedEventReason::DoorInhibitedAutomaticallyCourierAtPickupEvent
                                 : DB::InhibitedEventReason::DoorInhibitedByCourierAtPickupEvent);
}

void ParcelDoor::setInhibitedByMaintenance(bool inhibited)
{
    inhibit(inhibited, DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
}
