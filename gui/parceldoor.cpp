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
    connect(&m_openConfirmTimer, &QTimer::timeout, this, &ParcelDoor::onOpenConfirm);
    if (!door)
        return;
    connect(door, &Door::doorError, this, &ParcelDoor::onDoorError);
    connect(door, &Door::doorStateChanged, this, &ParcelDoor::onDoorOpenedChanged);
    connect(door, &Door::doorTemperatureChanged, this, &ParcelDoor::doorTemperatureChanged);
    connect(door, &Door::doorTemperatureErrorChanged, this, &ParcelDoor::doorTemperatureErrorChanged);
    connect(door, &Door::doorNumberChanged, this, &ParcelDoor::doorNumberChanged);
    // Told from the event loop: the manager drops a door while it rebuilds
    // its doors, which a page that asks for another door must not run into.
    connect(door, &QObject::destroyed, this, &ParcelDoor::onDoorGone, Qt::QueuedConnection);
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
    m_openedTooLongTimer.stop();
    // While the door takes the request it may tell the failure of the one
    // before (left to be told from the event loop) or this one's own at
    // once: neither is taken as this one's here. The door's request
    // afterwards says which it was.
    const bool wasOpening = isOpening();
    m_opening = Opening::None;
    m_openConfirmTimer.start();
    QPointer<ParcelDoor> self(this);
    m_door->open();
    if (!self)
        return;
    if (m_door && m_door->isOpenRequested()) {
        m_opening = Opening::Waiting;
        if (!wasOpening)
            emit openingChanged();
        return;
    }
    // Refused at once (no record, no locks), or the door went with it.
    m_openConfirmTimer.stop();
    if (wasOpening)
        emit openingChanged();
    emit error(this);
}

void ParcelDoor::setOpening(Opening opening)
{
    const bool was = isOpening();
    m_opening = opening;
    if (was != isOpening())
        emit openingChanged();
}

void ParcelDoor::onDoorError()
{
    // A failure the door tells while nothing of its opening is awaited
    // (after its outcome, or of another request) is no news to the page.
    if (m_opening == Opening::None)
        return;
    m_openConfirmTimer.stop();
    m_openedTooLongTimer.stop();
    setOpening(Opening::None);
    emit error(this);
}

void ParcelDoor::onDoorOpenedChanged(bool requested)
{
    if (!m_door)
        return;
    // Open: every reed reads open, or the door has none to say otherwise
    // (its opening is answered by its time-out). Closed: the door has reeds
    // and every one reads closed.
    const bool open = m_door->isDoorOpened();
    const bool shut = m_door->getState() == Door::Closed;
    switch (m_opening) {
    case Opening::None:
        return;
    case Opening::Waiting: {
        // Only a state settled while the door's request stands answers it:
        // one the door tells after its request ended unanswered comes
        // before that request's failure, and a closed door whose request
        // still stands has not opened yet.
        if (!requested)
            return;
        if (open) {
            tellOpened();
            return;
        }
        if (!shut || m_door->isOpenRequested())
            return;
        // The door opened for its request and was shut before it settled
        // open, which gave the request back: the page hears it shut.
        m_openConfirmTimer.stop();
        setOpening(Opening::None);
        emit closed(this);
        return;
    }
    case Opening::Opened:
        if (open) {
            tellOpened();
        } else if (shut) {
            m_openConfirmTimer.stop();
            m_openedTooLongTimer.stop();
            setOpening(Opening::None);
            emit closed(this);
        }
        return;
    }
}

void ParcelDoor::onOpenConfirm()
{
    // Only a door that stands open for its opening is reported again: the
    // check never answers an opening in the door's place.
    if (m_opening == Opening::Opened && m_door && m_door->isDoorOpened())
        tellOpened();
}

void ParcelDoor::onDoorGone()
{
    // The door left the cabinet (a re-layout removed its row) while it
    // stood open for this opening: no shutting will ever be told, so the
    // opening is over now, as once shut, and the page can go on. (An
    // opening not yet told opened has had its failure from the door as it
    // left.)
    if (m_opening != Opening::Opened)
        return;
    m_openConfirmTimer.stop();
    m_openedTooLongTimer.stop();
    setOpening(Opening::None);
    emit closed(this);
}

void ParcelDoor::tellOpened()
{
    setOpening(Opening::Opened);
    if (m_openedTooLongTimer.interval() > 0)
        m_openedTooLongTimer.start();
    emit opened(this);
}

void ParcelDoor::inhibit(bool inhibited, DB::InhibitedEventReason reason)
{
    // The page has decided about the door: nothing of its opening is
    // awaited any more, and the state the door announces with its new
    // inhibition is none of the opening's.
    m_openConfirmTimer.stop();
    setOpening(Opening::None);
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
