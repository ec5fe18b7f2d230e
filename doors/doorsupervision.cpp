// A door watching itself: openings nobody asked for, grouped into events and
// escalated when repeated; a door left open too long; the two alarm flags;
// and the door's inhibition with the event that says who did it and why.

#include "doors/door.h"

#include "db/keyvalue.h"
#include "db/records/opendoorevent.h"
#include "db/transaction.h"
#include "doors/guarded.h"

#include <QDebug>

#include <limits>

namespace {

// A supervision setting in milliseconds, read anew at every unrequested
// opening.
qint64 supervisionSetting(const char* key, qint64 defaultValue, const char* notAnInteger)
{
    const QString text = DB::Settings::getValue(QString::fromLatin1(key), QString::number(defaultValue));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) {
        qCritical() << notAnInteger << defaultValue;
        return defaultValue;
    }
    return value;
}

} // namespace

qint64 Door::commandValidity()
{
    qint64 validity = supervisionSetting("doors.command_validity", 5000,
                                         "[Door] failed to obtain setting: expected value as integer. Defaulting to ");
    const qint64 stability = m_stabilityTimer.interval();
    if (stability >= validity) {
        validity = stability + m_timings.commandValidityMargin.count();
        qCritical() << "[Door] open door validity time cannot be less than stability timer. Defaulting to "
                    << validity;
    }
    return validity;
}

void Door::analyseRawState(bool requested)
{
    Doors::guarded("[Door] raw state analysis", [&] {
        // Only an opening nobody asked for is an event: not a change on
        // request, nor a late opening of the last request.
        if (requested || !isDoorOpened())
            return;

        const qint64 backoff = supervisionSetting(
            "door.door_open_repeatedly_backoff", 3600000,
            "[Door] open door repeatedly backoff time incorrect value. Defaulting to ");

        ++m_unrequestedCount;

        const QDateTime now = QDateTime::currentDateTimeUtc();
        // An event never stored has no creation time: older than any limit.
        const auto ageOfPending = [&]() -> qint64 {
            const QDateTime created = m_pendingOpenEvent->getCreatedAt();
            return created.isValid() ? created.msecsTo(now) : std::numeric_limits<qint64>::max();
        };
        bool startNew = !m_pendingOpenEvent;
        if (m_pendingOpenEvent) {
            switch (m_pendingOpenEvent->getReason()) {
            case DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent:
                if (ageOfPending() >= backoff) {
                    m_pendingOpenEvent->save();
                    m_groupingTimer.stop();
                    startNew = true;
                }
                break;
            case DB::OpenDoorEventReason::DoorOpenEvent:
                if (ageOfPending() >= m_timings.eventGrouping.count()) {
                    m_pendingOpenEvent->save();
                    m_groupingTimer.stop();
                    startNew = true;
                }
                break;
            default:
                break;
            }
        }
        if (startNew && m_record) {
            auto event = DB::OpenDoorEvent::create();
            event->setDoorId(m_record->getId());
            event->setReason(DB::OpenDoorEventReason::DoorOpenEvent);
            m_pendingOpenEvent = std::move(event);
            m_groupingTimer.start();
        }
        // Every opening after the first of this door object's life makes the
        // pending event a repeated opening.
        if (m_pendingOpenEvent && m_unrequestedCount > 2) {
            m_pendingOpenEvent->setReason(DB::OpenDoorEventReason::DoorOpenRepeatedlyEvent);
            m_pendingOpenEvent->save();
            m_groupingTimer.stop();
        }
    });
}

void Door::onGroupingTimeout()
{
    savePendingEvent("[Door] storing a grouped open event");
}

void Door::savePendingEvent(const char* where)
{
    if (!m_pendingOpenEvent)
        return;
    Doors::guarded(where, [this] { m_pendingOpenEvent->save(); });
}

void Door::onOpenedAlarm()
{
    qCritical() << "[Door::doorOpenedAlarm]: triggered";
    emit doorAlarmChanged(m_alarmed);
}

void Door::onLeftOpen()
{
    QPointer<Door> self(this);
    if (m_record) {
        Doors::guarded("[Door] storing a left-open event",
                       [this] { storeOpenEvent(int(DB::OpenDoorEventReason::DoorLeftOpen)); });
    }
    if (self)
        emit doorAlarm();
}

void Door::setTempAlarmed(bool alarmed)
{
    m_tempAlarmed = alarmed;
    emit doorAlarmChanged(alarmed);
}

bool Door::setInhibitedByMaintenance(bool inhibited)
{
    return setInhibited(inhibited, DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
}

bool Door::setInhibited(bool inhibited, DB::InhibitedEventReason reason)
{
    if (!m_record)
        return false;
    if (!storeInhibition(inhibited, reason))
        return false;
    // A failure still owed to the pages comes before the state this tells.
    QPointer<Door> self(this);
    tellPendingFailure();
    if (!self)
        return true;
    emit doorInhibitedChanged();
    if (self)
        emit doorStateChanged(false);
    return true;
}

bool Door::storeInhibition(bool inhibited, DB::InhibitedEventReason reason)
{
    const bool before = m_record->getIsInhibited();
    const bool stored = Doors::guarded("[Door::setInhibited]", [&] {
        DB::Transaction transaction("cc_door");
        m_record->setIsInhibited(inhibited);
        m_record->save();
        auto event = DB::InhibitedDoorEvent::create();
        event->setDoorId(m_record->getId());
        event->setInhibited(inhibited);
        event->setReason(reason);
        event->save();
        transaction.commit();
    });
    // The rollback gives the record back its stored state but not its
    // values: the door must not show an inhibition that was never stored.
    if (!stored)
        Doors::guarded("[Door::setInhibited] restoring the inhibition", [&] { m_record->setIsInhibited(before); });
    return stored;
}
