/*
 * Gives QML door objects whose properties a test sets directly. Each setter stores its value and
 * emits its notify signal, even when the value is unchanged. The manager parents the doors it
 * makes and finds them by their number string; a numeric lookup converts the number first.
 */
#include "standins.h"

namespace TestSupport {

StandInDoor::StandInDoor(const QString& number, QObject* parent) : QObject(parent), m_number(number) {}

void StandInDoor::setNumber(const QString& number)
{
    m_number = number;
    emit doorNumberChanged();
}

void StandInDoor::setTemperature(const QString& temperature)
{
    m_temperature = temperature;
    emit doorTemperatureChanged();
}

void StandInDoor::setTemperatureError(bool error)
{
    m_temperatureError = error;
    emit doorTemperatureErrorChanged();
}

void StandInDoor::setInhibited(bool inhibited)
{
    m_inhibited = inhibited;
    emit doorInhibitedChanged();
}

void StandInDoor::setOpened(bool opened)
{
    m_opened = opened;
    emit doorStateChanged(false);
}

void StandInDoor::setAlarmed(bool alarmed)
{
    m_alarmed = alarmed;
    emit doorAlarmChanged(alarmed);
}

void StandInDoor::setTempAlarmed(bool alarmed)
{
    m_tempAlarmed = alarmed;
    emit doorAlarmChanged(alarmed);
}

void StandInDoor::setAssigned(bool assigned)
{
    m_assigned = assigned;
    emit doorAssignedChanged();
}

StandInDoorManager::StandInDoorManager(QObject* parent) : QObject(parent) {}

StandInDoor* StandInDoorManager::addDoor(const QString& number)
{
    // The manager is the parent, so its doors are destroyed with it.
    auto* door = new StandInDoor(number, this);
    m_doors.insert(number, door);
    return door;
}

QObject* StandInDoorManager::getDoor(uint number) const
{
    // 7 looks up "7", so both forms find the same door.
    return getDoor(QString::number(number));
}

QObject* StandInDoorManager::getDoor(const QString& number) const
{
    // An unknown number gives null.
    return m_doors.value(number, nullptr);
}

StandInParcelManager::StandInParcelManager(QObject* parent) : QObject(parent) {}

} // namespace TestSupport
