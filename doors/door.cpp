// The door's hardware, its opening sequence and the settling of its state.
// Its supervision (unrequested openings, left open, inhibition) is in
// doorsupervision.cpp.

#include "doors/door.h"

#include "db/keyvalue.h"
#include "db/records/doorassignment.h"
#include "db/records/opendoorevent.h"
#include "doors/guarded.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/devices/lock.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"

#include <QDebug>
#include <QMetaType>

#include <algorithm>
#include <utility>

namespace {

constexpr int FirstReedRecheckPriority = 21;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// A time setting in milliseconds, read once when a stored door is built. A
// time that is not positive would keep its timer from ever running (an
// opening that never fails) or make it fire at once, so it is refused like
// text that is no number.
int timeSetting(const char* key, int defaultValue, const char* notAnInteger)
{
    const QString text = DB::Settings::getValue(QString::fromLatin1(key), QString::number(defaultValue));
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value <= 0) {
        qCritical() << notAnInteger;
        return defaultValue;
    }
    return value;
}

void registerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<DB::InhibitedEventReason>("DB::InhibitedEventReason");
        qRegisterMetaType<Door*>("Door*");
        return true;
    }();
    Q_UNUSED(registered)
}

int milliseconds(std::chrono::milliseconds interval)
{
    return static_cast<int>(interval.count());
}

} // namespace

// ---- hardware pairs -------------------------------------------------------

Door::DoorLock::DoorLock(Door* door, QString address, std::unique_ptr<KV::HardwareInterface::Interface::Lock> lock)
    : m_door(door), m_address(std::move(address)), m_lock(std::move(lock))
{
}

Door::DoorLock::DoorLock(DoorLock&& other) noexcept
    : m_door(other.m_door), m_address(std::move(other.m_address)), m_lock(std::move(other.m_lock))
{}

Door::DoorLock& Door::DoorLock::operator=(DoorLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_address = std::move(other.m_address);
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

Door::DoorLock::~DoorLock()
{
    release();
}

void Door::DoorLock::release()
{
    if (m_lock) {
        // A lock that leaves the door takes no pulse of the door's with it.
        m_lock->withdraw();
        QObject::disconnect(m_lock.get(), nullptr, m_door, nullptr);
    }
    m_lock.reset();
}

Door::DoorReed::DoorReed(Door* door, QString address, std::unique_ptr<KV::HardwareInterface::Interface::Reed> reed)
    : m_door(door), m_address(std::move(address)), m_reed(std::move(reed))
{
    if (!m_reed)
        return;
    using KV::HardwareInterface::Interface::Reed;
    QObject::connect(m_reed.get(), &Reed::valueChanged, m_door, &Door::onDoorOpenedChanged);
    // Every reading, changed or not, and every failed one.
    const auto read = [door = m_door, reed = m_reed.get()] { door->onReedRead(reed); };
    QObject::connect(m_reed.get(), &Reed::valueUpdated, m_door, read);
    QObject::connect(m_reed.get(), &Reed::errorChanged, m_door, read);
}

Door::DoorReed::DoorReed(DoorReed&& other) noexcept
    : m_door(other.m_door), m_address(std::move(other.m_address)), m_reed(std::move(other.m_reed))
{}

Door::DoorReed& Door::DoorReed::operator=(DoorReed&& other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_address = std::move(other.m_address);
        m_reed = std::move(other.m_reed);
    }
    return *this;
}

Door::DoorReed::~DoorReed()
{
    release();
}

void Door::DoorReed::release()
{
    if (m_reed)
        QObject::disconnect(m_reed.get(), nullptr, m_door, nullptr);
    m_reed.reset();
}

Door::DoorTemp::DoorTemp(Door* door, QString address,
                         std::unique_ptr<KV::HardwareInterface::Interface::TemperatureSensor> sensor)
    : m_door(door), m_address(std::move(address)), m_sensor(std::move(sensor))
{
    if (!m_sensor)
        return;
    using Sensor = KV::HardwareInterface::Interface::TemperatureSensor;
    QObject::connect(m_sensor.get(), &Sensor::valueChanged, m_door, &Door::doorTemperatureChanged);
    QObject::connect(m_sensor.get(), &Sensor::errorChanged, m_door, &Door::doorTemperatureErrorChanged);
}

Door::DoorTemp::DoorTemp(DoorTemp&& other) noexcept
    : m_door(other.m_door), m_address(std::move(other.m_address)), m_sensor(std::move(other.m_sensor))
{}

Door::DoorTemp& Door::DoorTemp::operator=(DoorTemp&& other) noexcept
{
    if (this != &other) {
        release();
        m_door = other.m_door;
        m_address = std::move(other.m_address);
        m_sensor = std::move(other.m_sensor);
    }
    return *this;
}

Door::DoorTemp::~DoorTemp()
{
    release();
}

void Door::DoorTemp::release()
{
    if (m_sensor && m_door)
        QObject::disconnect(m_sensor.get(), nullptr, m_door, nullptr);
    m_sensor.reset();
}

// ---- construction -----------------------------------------------------------

Door::Door(QObject* parent) : QObject(parent)
{
    registerTypes();
    m_openTimeoutTimer.setSingleShot(true);
    m_openTimeoutTimer.setInterval(milliseconds(m_timings.recordlessOpenTimeout));
    connect(&m_openTimeoutTimer, &QTimer::timeout, this, &Door::onOpenDoorTimeout);
}

Door::Door(std::unique_ptr<DB::Door> record, QObject* parent, const DoorTimings& timings)
    : QObject(parent), m_record(std::move(record)), m_timings(timings)
{
    registerTypes();
    const int openTimeout = timeSetting("door.assumed_closed_time", 500,
                                        "[Door]: failed to get setting door.get_closed_timeout: expects integer");
    const int checkTime = timeSetting("door.get_check_time", 250,
                                      "[Door]: failed to get setting door.get_check_timeout: expects integer");
    const int openExceed = timeSetting("door.open_exceed_time", 180000,
                                       "[Door]: failed to get setting door.open_exceed_time: expects integer");

    // The three handlers of the open-exceed timer run in this order: the
    // signal, its alarm handler, then the left-open event.
    connect(&m_openExceedTimer, &QTimer::timeout, this, &Door::doorOpenedAlarm);
    connect(this, &Door::doorOpenedAlarm, this, &Door::onOpenedAlarm);
    connect(&m_openExceedTimer, &QTimer::timeout, this, &Door::onLeftOpen);
    connect(&m_checkTimer, &QTimer::timeout, this, &Door::onReedRecheck);
    connect(&m_openTimeoutTimer, &QTimer::timeout, this, &Door::onOpenDoorTimeout);
    connect(&m_stabilityTimer, &QTimer::timeout, this, &Door::onStabilityTimeout);
    connect(this, &Door::rawDoorStateChanged, this, &Door::analyseRawState);
    connect(&m_groupingTimer, &QTimer::timeout, this, &Door::onGroupingTimeout);

    m_groupingTimer.setInterval(milliseconds(m_timings.eventGrouping));
    m_openExceedTimer.setInterval(openExceed);
    m_openTimeoutTimer.setInterval(openTimeout);
    m_checkTimer.setInterval(checkTime);
    m_stabilityTimer.setInterval(milliseconds(m_timings.stability));
    for (QTimer* timer : {&m_groupingTimer, &m_openExceedTimer, &m_openTimeoutTimer, &m_checkTimer, &m_stabilityTimer})
        timer->setSingleShot(true);
}

Door::~Door()
{
    // The handles go first, so none of their signals reaches a half-destroyed
    // door; a pending event is dropped unsaved.
    m_locks.clear();
    m_reeds.clear();
    m_temperature = DoorTemp();
    if (m_externalDoor)
        m_externalDoor->disconnect(this);
}

// ---- hardware -------------------------------------------------------------

namespace {

// Moves into `kept` the first entry of `aside` made from `address`.
template <typename Entry> bool reuse(std::vector<Entry>& aside, std::vector<Entry>& kept, const QString& address)
{
    for (Entry& entry : aside) {
        if (entry.handle() && entry.hardwareAddress() == address) {
            kept.push_back(std::move(entry));
            return true;
        }
    }
    return false;
}

} // namespace

void Door::setLocks(KV::HardwareInterface::BoardController& board, const std::vector<QString>& addresses)
{
    // Handles are matched by the address they were made from: the handle's
    // own address names only its board, not the lock on it.
    std::vector<DoorLock> aside = std::move(m_locks);
    m_locks.clear();
    bool joined = false;
    for (const QString& address : addresses) {
        if (reuse(aside, m_locks, address))
            continue;
        m_locks.emplace_back(this, address, board.get_lock_with_address(address));
        joined = true;
    }
    const bool dropped = std::any_of(aside.begin(), aside.end(), [](const DoorLock& lock) { return lock.handle(); });
    aside.clear();
    if (m_locks.empty())
        advance(OpeningEvent::LocksRemoved);
    else if (joined)
        advance(OpeningEvent::LocksJoined);
    else if (dropped)
        advance(OpeningEvent::LocksChanged);
}

void Door::setReeds(KV::HardwareInterface::BoardController& board, const std::vector<QString>& addresses)
{
    const bool hadReeds = !m_reeds.empty();
    const State before = getState();
    std::vector<DoorReed> aside = std::move(m_reeds);
    m_reeds.clear();
    for (const QString& address : addresses) {
        if (!reuse(aside, m_reeds, address))
            m_reeds.emplace_back(this, address, board.get_reed_with_address(address));
    }
    aside.clear();
    // Other reeds may tell another state without any of them moving: that
    // is a change of the door's state like any other, which an opening
    // under way hears and the door settles again. (A door that gets its
    // first reeds, or loses its last, tells no opening by it.)
    if (hadReeds && !m_reeds.empty() && getState() != before)
        onDoorOpenedChanged();
}

void Door::setTemperatureSensor(KV::HardwareInterface::BoardController& board, const QString& address)
{
    if (address.isNull()) {
        m_temperature = DoorTemp(this, QString(), nullptr);
        return;
    }
    // A reading on its way keeps its sensor across a reload.
    if (m_temperature.handle() && m_temperature.hardwareAddress() == address)
        return;
    DoorTemp sensor(this, address, board.get_temp_with_address(address));
    m_temperature = std::move(sensor);
}

void Door::setExternalDoor(Door* door)
{
    if (door == m_externalDoor)
        return;
    advance(OpeningEvent::OuterDoorReplaced);
    if (m_externalDoor)
        m_externalDoor->disconnect(this);
    m_externalDoor = door;
    if (m_externalDoor) {
        connect(m_externalDoor, &Door::doorStateChanged, this, &Door::onExternalDoorStateChanged);
        connect(m_externalDoor, &Door::doorError, this, &Door::onExternalDoorError);
        connect(m_externalDoor, &QObject::destroyed, this, &Door::onExternalDoorGone);
    }
}

Door* Door::externalDoor() const
{
    return m_externalDoor;
}

bool Door::containsLock(const QString& address) const
{
    for (const DoorLock& lock : m_locks) {
        if (lock.handle() && lock.handle()->address() == address)
            return true;
    }
    return false;
}

KV::HardwareInterface::Interface::TemperatureSensor* Door::getTemperatureSensor() const
{
    return m_temperature.handle();
}

// ---- reads ----------------------------------------------------------------

bool Door::isDoorOpened() const
{
    for (const DoorReed& reed : m_reeds) {
        if (!reed.handle() || !reed.handle()->value())
            return false;
    }
    return true;
}

bool Door::reedsReadOpen() const
{
    return !m_reeds.empty() && isDoorOpened();
}

bool Door::reedsHoldOpen() const
{
    return reedsReadOpen() && std::all_of(m_reeds.begin(), m_reeds.end(), [](const DoorReed& reed) {
               return reed.handle()->holds();
           });
}

bool Door::isDoorClosed() const
{
    for (const DoorReed& reed : m_reeds) {
        if (!reed.handle() || reed.handle()->value())
            return false;
    }
    return true;
}

Door::State Door::getState() const
{
    if (m_reeds.empty())
        return Error;
    if (isDoorOpened())
        return Opened;
    if (isDoorClosed())
        return Closed;
    return Error;
}

QString Door::getNumber() const
{
    return m_record ? m_record->getNumber() : QStringLiteral("--");
}

QString Door::getTemperature() const
{
    const auto* sensor = m_temperature.handle();
    return sensor ? QString::number(double(sensor->value()), 'f', 1) : QString();
}

QString Door::getTemperatureAddress() const
{
    const auto* sensor = m_temperature.handle();
    return sensor ? sensor->address() : QString();
}

Door::Climatization Door::climatization() const
{
    if (!m_record)
        return Climatization_Unknown;
    switch (m_record->getTemperature()) {
    case DB::TemperatureType::Ambient:
        return Ambient;
    case DB::TemperatureType::Cold:
        return Cold;
    case DB::TemperatureType::Frozen:
        return Frozen;
    }
    return Climatization_Unknown;
}

bool Door::temperatureError() const
{
    const auto* sensor = m_temperature.handle();
    return sensor && sensor->error() != KV::HardwareInterface::Interface::TemperatureSensor::Error::NO_ERROR;
}

Door::Type Door::type() const
{
    if (!m_record)
        return Type_Unknown;
    switch (m_record->getType()) {
    case DB::DoorType::Internal:
        return Internal;
    case DB::DoorType::External:
        return External;
    case DB::DoorType::Controller:
        return Controller;
    }
    return Type_Unknown;
}

bool Door::isInhibited() const
{
    return m_record ? m_record->getIsInhibited() : true;
}

void Door::setDoorRecord(std::unique_ptr<DB::Door> record)
{
    m_record = std::move(record);
}

int Door::recordId() const
{
    return m_record ? m_record->getId() : 0;
}

// ---- assignments ----------------------------------------------------------

std::unique_ptr<DB::DoorAssignment> Door::getDoorAssignment() const
{
    if (!m_record)
        return {};
    using Field = DB::DoorAssignment::Field;
    return DB::DoorAssignmentQueryBuilder()
        .where_eq(false, Field::DoorId, m_record->getId())
        .where_eq(false, Field::IsDeleted, 0)
        .order(Field::Id, DB::order::ASC)
        .exec()
        .next();
}

bool Door::isAssigned() const
{
    bool assigned = false;
    Doors::guarded("[Door::isAssigned]", [&] { assigned = bool(getDoorAssignment()); });
    return assigned;
}

void Door::terminate()
{
    if (!m_record)
        return;
    Doors::guarded("[Door::terminate]", [&] {
        while (std::unique_ptr<DB::DoorAssignment> assignment = getDoorAssignment())
            assignment->remove();
    });
    emit doorAssignedChanged();
}

void Door::reloadFromDatabase()
{
    if (!m_record)
        return;
    const Type typeBefore = type();
    const QString numberBefore = getNumber();
    const bool inhibitedBefore = isInhibited();
    const Climatization climatizationBefore = climatization();
    m_record = DB::Door::findByPk(m_record->getId());

    // Only what the row changed is announced. The manager's "doors opened"
    // properties read every door again and are notified by a change of
    // inhibition: announcing one at every read would make each binding on
    // them re-evaluate itself for ever. The assignments are not part of the
    // row, so they are always announced as possibly changed.
    QPointer<Door> self(this);
    if (type() != typeBefore)
        emit typeChanged();
    if (self && getNumber() != numberBefore)
        emit doorNumberChanged();
    if (self)
        emit doorAssignedChanged();
    if (self && isInhibited() != inhibitedBefore)
        emit doorInhibitedChanged();
    if (self && climatization() != climatizationBefore)
        emit climatizationChanged();
}

// ---- opening --------------------------------------------------------------
//
// An opening runs through these steps:
//
//   None ──open()──> Asked ──> AwaitingOuterDoor ──outer settled open──> AwaitingActivation
//                       │                                                      │ delay
//                       └──────────────────────────────────────────────> (a try) Firing
//   (a try) ──the door stands open──> Answered
//   Firing ──every lock command out──> Activated ──reeds open──> Answered
//   Answered ──settled open──> StandsOpen ──settled closed──> None
//   Answered ──settled closed──> None;  Answered ──reeds disagree──> None (failed)
//   Firing ──a lock command failed──> a try again, or None (failed)
//   Activated ──open time-out──> a try again, or None (failed); judged on
//              the re-read's reading: a time-out that comes before it (the
//              program held past both) waits for it, one time-out more
//   Answered, StandsOpen ──the door leaves the cabinet──> None (failed
//              unless told opened)
//
// "Open" is what every reed reads, on readings that still hold (see
// reedsHoldOpen): a door is answered, or judged open at its time-out, only
// on those. A reading from before the board restarted or the line was lost,
// or one whose last read failed, may be of a door shut since: it is fired.
//
// advance() below is the one place that decides, for each event in each
// step, the next step, the outcome told (opened by the settling, or
// doorError) and the alarm. The handlers of timers, locks, reeds and the
// outer door only tell it what happened; the helpers after it only act
// (queue lock commands, schedule the activation, end a try, tell a failure
// left for later) and never choose a step.
//
// An opening ends exactly once: answered (the door reads open for it),
// failed (doorError), or replaced by a new request. Whatever belongs to it
// ends with it: the open time-out and the re-read stop, the delayed
// activation and the outcome of its lock commands are ignored (both carry
// the number of their try), and lock commands that have not gone out are
// withdrawn. A request stands from open() until its opening failed or the
// door it opened settled closed again: while it stands, what the reeds
// report is the request's, never an alarm.

void Door::open()
{
    advance(OpeningEvent::Asked);
}

void Door::retire()
{
    advance(OpeningEvent::Retired);
}

bool Door::openingUnderWay() const
{
    return m_opening != Opening::None && m_opening != Opening::Answered && m_opening != Opening::StandsOpen;
}

bool Door::awaitingOuterDoor() const
{
    return m_opening == Opening::AwaitingOuterDoor || m_opening == Opening::AwaitingActivation;
}

void Door::advance(OpeningEvent event)
{
    // A failure left to be told from the event loop is told before anything
    // else the door does or tells: nothing about the door comes between a
    // request's end and its outcome, and a new request's outcome cannot be
    // taken for the last one's.
    QPointer<Door> self(this);
    tellPendingFailure();
    if (!self)
        return;

    switch (event) {
    // ---- a request, and its way to the locks ----
    case OpeningEvent::Asked:
        // A new request takes the place of whatever stood before it.
        endTry();
        m_opening = Opening::Asked;
        m_retryCount = 0;
        qCritical() << "[Door::open] Open Requested: " << boolText(true);
        emit openCommandIssued();
        if (!self || m_opening != Opening::Asked)
            return;
        if (!m_record) {
            qCritical() << "[Door::open]: invalid door configuration, check database";
            advance(OpeningEvent::Failed);
            return;
        }
        if (m_locks.empty()) {
            qCritical() << "[Door::open] door number " << getNumber()
                        << "cannot be open, missing hardware locks or not ready to operate";
            advance(OpeningEvent::Failed);
            return;
        }
        // An opening on request ends the grouping of unrequested ones. Should
        // the store refuse, the event stays pending and the door opens anyway.
        if (m_pendingOpenEvent) {
            if (Doors::guarded("[Door::open] storing the pending open event",
                               [&] { m_pendingOpenEvent->save(); }))
                m_pendingOpenEvent.reset();
        }
        // A door that already stands open needs no outer door opened for it:
        // it is answered at once, as a door without one. An outer door that
        // reads open on a reading that no longer holds may have been shut
        // unseen: it is opened first, as one that reads closed.
        if (m_externalDoor && !reedsHoldOpen()) {
            if (m_externalDoor->isDoorClosed() ||
                (m_externalDoor->reedsReadOpen() && !m_externalDoor->reedsHoldOpen())) {
                qCritical() << "[Door::open] door number " << getNumber()
                            << " has external door, opening that one first";
                m_opening = Opening::AwaitingOuterDoor;
                m_externalDoor->open();
                return;
            }
            m_opening = Opening::AwaitingActivation;
            activateAfter(m_timings.innerAfterOuterNotClosed);
            return;
        }
        advance(OpeningEvent::TryDue);
        return;
    case OpeningEvent::OuterDoorSettled:
        if (m_opening != Opening::AwaitingOuterDoor)
            return;
        qCritical() << "[Door] number" << getNumber()
                    << ": external door state changed, continue with opening process";
        if (m_externalDoor && m_externalDoor->isDoorOpened()) {
            m_opening = Opening::AwaitingActivation;
            activateAfter(m_timings.innerAfterOuterOpened);
        } else if (!m_externalDoor || !m_externalDoor->isOpenRequested()) {
            // Pushed open and shut before it settled: the outer door's
            // opening is over, and it will not open for this one.
            qCritical() << "[Door] failed to open door number" << getNumber()
                        << " external door closed before it was open";
            advance(OpeningEvent::Failed);
        }
        return;
    case OpeningEvent::OuterDoorFailed:
        // Only an opening that still waits for the outer door fails with it:
        // a door already open on request stays as it is.
        if (!awaitingOuterDoor())
            return;
        qCritical() << "[Door] failed to open door number" << getNumber() << " external door failed to open";
        advance(OpeningEvent::Failed);
        return;
    case OpeningEvent::OuterDoorReplaced:
        // An opening that waits for the outer door it had would otherwise go
        // on behind one it never asked. The manager replaces it while it
        // rebuilds its doors: the failure is told once that is over.
        if (!awaitingOuterDoor())
            return;
        qCritical() << "[Door] failed to open door number" << getNumber() << " its external door was replaced";
        advance(OpeningEvent::FailedInCabinetChange);
        return;
    case OpeningEvent::OuterDoorGone:
        if (!awaitingOuterDoor())
            return;
        qCritical() << "[Door] failed to open door number" << getNumber() << " external door was removed";
        advance(OpeningEvent::FailedInCabinetChange);
        return;
    case OpeningEvent::ActivationDue:
        if (m_opening == Opening::AwaitingActivation)
            advance(OpeningEvent::TryDue);
        return;

    // ---- the tries ----
    case OpeningEvent::TryDue:
        // A try takes the place of the one before it: whatever of that one
        // has not gone out is withdrawn, so only one pulse per lock is ever
        // on its way.
        endTry();
        if (!m_record || m_locks.empty()) {
            qCritical() << "[Door::open] door number " << getNumber()
                        << ": failed to open, missing hardware locks or locks not ready";
            advance(OpeningEvent::Failed);
            return;
        }
        // A door that already stands open is answered as it is: a pulse
        // would open nothing. No reed will move to tell it, so the door
        // settles now. Only a reading that still holds says it stands open:
        // one from before the board's restart or a lost line, or left by a
        // failed read, may be of a door shut since, which the locks must
        // open; the time-out then judges on the re-read after the pulse.
        if (reedsHoldOpen()) {
            m_opening = Opening::Answered;
            m_stabilityTimer.start();
            return;
        }
        qCritical() << "[Door::open] opening door " << getNumber();
        m_opening = Opening::Firing;
        m_lastActivation = QDateTime::currentDateTimeUtc();
        m_lastCommand = QDateTime();
        if (queueLockCommands() == 0)
            advance(OpeningEvent::TryFailed);
        return;
    case OpeningEvent::LockFired:
        if (m_opening != Opening::Firing || --m_locksToFire > 0)
            return;
        // The time the door has to open counts from the last pulse on the
        // line, not from when the commands were queued behind others.
        m_opening = Opening::Activated;
        m_checkTimer.start();
        m_openTimeoutTimer.start();
        return;
    case OpeningEvent::LockFailed:
        if (m_opening == Opening::Firing)
            advance(OpeningEvent::TryFailed);
        return;
    case OpeningEvent::OpenTimeout:
        if (m_opening != Opening::Activated)
            return;
        // Open on a reading that holds (a door without reeds cannot tell
        // otherwise): answered. No reed will move to tell it, so the door
        // settles now: its request has its outcome and is given back. A
        // re-read that failed leaves a reading that says nothing of this
        // try: the door is tried again.
        if (m_reeds.empty() || reedsHoldOpen()) {
            endTry();
            m_opening = Opening::Answered;
            m_stabilityTimer.start();
        } else if (!m_timeoutWaits && !reread()) {
            // The time-out came before the re-read's reading (the program
            // was held past both, as a loaded machine or a slow disk holds
            // it): the reeds as read before the door had its time to open
            // say nothing of this try, and another pulse would fire at a
            // door that may stand open. The next time-out judges, on that
            // reading once it has come back (a door it finds open is
            // answered as the reeds change).
            m_timeoutWaits = true;
            m_openTimeoutTimer.start();
        } else {
            advance(OpeningEvent::TryFailed);
        }
        return;
    case OpeningEvent::TryFailed:
        qCritical() << "Door Retries: " << m_retryCount;
        if (m_retryCount <= 2) {
            ++m_retryCount;
            advance(OpeningEvent::TryDue);
            return;
        }
        qCritical() << "[Door::onOpenDoorTimeout] Error, could not open door with number" << getNumber()
                    << "door timeout";
        m_stabilityTimer.stop();
        advance(OpeningEvent::Failed);
        if (self && m_record) {
            Doors::guarded("[Door::onOpenDoorTimeout]",
                           [this] { storeOpenEvent(int(DB::OpenDoorEventReason::DoorDidNotOpen)); });
        }
        return;

    // ---- the reeds ----
    case OpeningEvent::ReedsChanged: {
        m_stabilityTimer.start();
        qCritical() << "[Door::onDoorOpenedChanged] Open Requested: " << boolText(isOpenRequested());
        // The door answered its request: a time-out, re-read or queued
        // pulse left over would fire the locks again at a door the customer
        // may have shut. A door opened by hand while its opening still
        // waits for the outer door stands open as asked: nothing is left to
        // fire for it.
        if (openingUnderWay() && reedsHoldOpen()) {
            endTry();
            m_opening = Opening::Answered;
        }
        // Requested or forced. Whatever the reeds do while a request stands
        // is the request's. An opening after its end still belongs to it
        // within the command validity after its last requested reed change
        // or its failure, provided its locks fired (a bolt that opened
        // late); past that, or once the door settled closed with no request,
        // the door was forced, and it is alarmed until it reads closed. An
        // opening on request leaves the alarm of an earlier forced one as
        // it is.
        const bool opened = isDoorOpened();
        const QDateTime now = QDateTime::currentDateTime();
        bool requested = isOpenRequested();
        if (opened && !requested) {
            const qint64 validity = commandValidity();
            requested = m_lastActivation.isValid() &&
                        (!m_lastCommand.isValid() || m_lastCommand.msecsTo(now) <= validity);
        }
        // A change on request, or one that leaves the door not open, is the
        // request's latest word: the validity counts from it.
        if (isOpenRequested() || !opened)
            m_lastCommand = now;
        if (opened && !requested) {
            m_alarmed = true;
            emit doorAlarmChanged(true);
        } else if (isDoorClosed()) {
            m_alarmed = false;
            emit doorAlarmChanged(false);
        }
        if (self)
            emit rawDoorStateChanged(requested);
        return;
    }
    case OpeningEvent::SettledOpen:
        // An opening under way that finds its door open at the settling is
        // answered by it, as by a reed change, when the reading holds. One
        // that does not hold (read before the board restarted or the line
        // was lost) tells nothing: the try's re-read and time-out judge.
        if (openingUnderWay()) {
            if (!reedsHoldOpen())
                return;
            endTry();
            m_opening = Opening::Answered;
        }
        qCritical() << "[Door::isDoorOpened] Open Requested: " << boolText(isOpenRequested());
        // The settling tells the request's outcome: opened.
        if (m_opening == Opening::Answered)
            m_opening = Opening::StandsOpen;
        m_openExceedTimer.start();
        emit doorStateChanged(isOpenRequested());
        return;
    case OpeningEvent::SettledClosed: {
        const bool requested = isOpenRequested();
        qCritical() << "[Door::isDoorClosed] Open Requested: " << boolText(requested);
        // Only a door that opened for its request gives the request back by
        // closing: one asked again since (shut and asked within the
        // stability interval) still has to open.
        if (m_opening == Opening::Answered || m_opening == Opening::StandsOpen)
            m_opening = Opening::None;
        // A door that settled closed with no request standing owes nothing
        // to the last one: an opening from now on was forced.
        if (m_opening == Opening::None) {
            m_lastActivation = QDateTime();
            m_lastCommand = QDateTime();
        }
        m_openExceedTimer.stop();
        emit doorStateChanged(requested);
        return;
    }
    case OpeningEvent::ReedsDisagree:
        // While the locks of an opening fire and its time-out runs, one
        // bolt may open before another: the time-out decides. A door whose
        // opening was told by a settling has had its one outcome; the
        // request stands until the door is shut. A door that read open for
        // its request but never settled so ends the request with the
        // failure its reeds tell; one nobody asked tells that trouble too.
        if (m_opening == Opening::Answered)
            advance(OpeningEvent::Failed);
        else if (m_opening == Opening::None)
            emit doorError(false);
        return;

    // ---- the cabinet changes ----
    case OpeningEvent::LocksChanged:
        // A lock whose command this try still waits for left the door: its
        // answer will never come, so the try starts again with the locks
        // the door has now.
        if (m_opening == Opening::Firing)
            advance(OpeningEvent::TryDue);
        return;
    case OpeningEvent::LocksJoined:
        // An opening fires only the locks its door had when it was asked: a
        // lock given to the door since may belong to another compartment
        // as far as the request knows. The page asks again for the door
        // as it now is; the failure is told once the manager has rebuilt
        // its doors.
        if (openingUnderWay()) {
            qCritical() << "[Door] failed to open door number" << getNumber() << " its locks were changed";
            advance(OpeningEvent::FailedInCabinetChange);
        }
        return;
    case OpeningEvent::LocksRemoved:
        // An opening whose locks are gone can neither fire nor retry them.
        // The manager sets the locks while it rebuilds its doors: the
        // failure is told once that is over.
        if (openingUnderWay()) {
            qCritical() << "[Door] failed to open door number" << getNumber() << " its locks were removed";
            advance(OpeningEvent::FailedInCabinetChange);
        }
        return;
    case OpeningEvent::Retired:
        // The door leaves the cabinet (its row is gone): a request gets its
        // last word now, while the manager still hears it. One not yet told
        // opened (under way, or read open but not settled) fails; one told
        // opened ends with the door, as it would once shut.
        if (openingUnderWay() || m_opening == Opening::Answered) {
            qCritical() << "[Door] failed to open door number" << getNumber() << " the door was removed";
            advance(OpeningEvent::Failed);
        }
        endTry();
        m_opening = Opening::None;
        return;

    // ---- the failure ----
    case OpeningEvent::Failed:
    case OpeningEvent::FailedInCabinetChange:
        endTry();
        m_opening = Opening::None;
        // An opening seen within the command validity from now still
        // belongs to the request (the lock may have fired on its last try);
        // after that, the door was forced.
        m_lastCommand = QDateTime::currentDateTime();
        if (event == OpeningEvent::Failed) {
            emit doorError(true);
        } else {
            m_failurePending = true;
            QTimer::singleShot(0, this, [this] { tellPendingFailure(); });
        }
        return;
    }
}

void Door::activateAfter(std::chrono::milliseconds delay)
{
    // Bound to this door and to this opening: a door destroyed meanwhile, or
    // an opening that has ended (failed, or replaced by a new request),
    // fires nothing.
    QTimer::singleShot(delay, Qt::VeryCoarseTimer, this, [this, opening = m_openingNumber] {
        if (opening == m_openingNumber)
            advance(OpeningEvent::ActivationDue);
    });
}

int Door::queueLockCommands()
{
    m_locksToFire = 0;
    QPointer<Door> self(this);
    const std::uint32_t attempt = m_openingNumber;
    for (DoorLock& lock : m_locks) {
        if (!lock.handle())
            continue;
        ++m_locksToFire;
        // The outcome reaches the door on a later turn of the event loop,
        // and only while this try is the door's current one.
        lock.handle()->activate_async().then([self, attempt](const QtFuture<void>& fired) {
            if (!self || attempt != self->m_openingNumber)
                return;
            self->advance(fired.has_value() ? OpeningEvent::LockFired : OpeningEvent::LockFailed);
        });
    }
    return m_locksToFire;
}

void Door::endTry()
{
    m_openTimeoutTimer.stop();
    m_checkTimer.stop();
    m_timeoutWaits = false;
    ++m_openingNumber;
    for (DoorLock& lock : m_locks) {
        if (lock.handle())
            lock.handle()->withdraw();
    }
}

void Door::tellPendingFailure()
{
    if (!m_failurePending)
        return;
    m_failurePending = false;
    emit doorError(true);
}

void Door::onReedRecheck()
{
    m_readSinceReread.clear();
    Doors::guarded("[Door] reed re-read", [this] {
        int priority = FirstReedRecheckPriority;
        for (DoorReed& reed : m_reeds) {
            if (reed.handle())
                reed.handle()->get_reed_async(priority);
            ++priority;
        }
    });
}

void Door::onReedRead(const QObject* reed)
{
    m_readSinceReread.insert(reed);
}

bool Door::reread() const
{
    for (const DoorReed& reed : m_reeds) {
        if (reed.handle() && !m_readSinceReread.contains(reed.handle()))
            return false;
    }
    return true;
}

void Door::onOpenDoorTimeout()
{
    Doors::guarded("[Door::onOpenDoorTimeout]", [this] { advance(OpeningEvent::OpenTimeout); });
}

void Door::onDoorOpenedChanged()
{
    Doors::guarded("[Door::onDoorOpenedChanged]", [this] { advance(OpeningEvent::ReedsChanged); });
}

void Door::onStabilityTimeout()
{
    // The reeds after a stability interval of quiet.
    Doors::guarded("[Door] stability check", [this] {
        if (isDoorClosed())
            advance(OpeningEvent::SettledClosed);
        else if (isDoorOpened())
            advance(OpeningEvent::SettledOpen);
        else
            advance(OpeningEvent::ReedsDisagree);
    });
}

void Door::onExternalDoorStateChanged()
{
    advance(OpeningEvent::OuterDoorSettled);
}

void Door::onExternalDoorError(bool)
{
    advance(OpeningEvent::OuterDoorFailed);
}

void Door::onExternalDoorGone()
{
    advance(OpeningEvent::OuterDoorGone);
}

void Door::storeOpenEvent(int reason)
{
    auto event = DB::OpenDoorEvent::create();
    event->setDoorId(m_record->getId());
    event->setReason(static_cast<DB::OpenDoorEventReason>(reason));
    event->save();
}
