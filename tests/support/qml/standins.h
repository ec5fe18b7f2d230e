#pragma once

// Stand-ins for the door manager, its doors and the front-end parcel
// manager, with the names and signals the QML components bind to. They
// serve the QML suites until those objects exist; tests drive them through
// their writable properties:
//
//     var door = fixture.addDoor("7")        // doorManager.getDoor(7) finds it
//     door.opened = true                     // emits doorStateChanged
//     parcelManager.ambientSmallAvailable = 2

#include <QHash>
#include <QObject>
#include <QString>

namespace TestSupport {

// One compartment as QML sees a door: every property can be set, and each
// setter emits the signal the door itself emits for it.
class StandInDoor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number WRITE setNumber NOTIFY doorNumberChanged)
    Q_PROPERTY(QString temperature READ temperature WRITE setTemperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(bool temperatureError READ temperatureError WRITE setTemperatureError NOTIFY
                   doorTemperatureErrorChanged)
    Q_PROPERTY(bool inhibited READ inhibited WRITE setInhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(bool opened READ opened WRITE setOpened NOTIFY doorStateChanged)
    Q_PROPERTY(bool alarmed READ alarmed WRITE setAlarmed NOTIFY doorAlarmChanged)
    Q_PROPERTY(bool tempAlarmed READ tempAlarmed WRITE setTempAlarmed NOTIFY doorAlarmChanged)
    Q_PROPERTY(bool assigned READ assigned WRITE setAssigned NOTIFY doorAssignedChanged)

public:
    explicit StandInDoor(const QString& number, QObject* parent = nullptr);

    QString number() const { return m_number; }
    // The temperature is plain text, and temperatureError is a separate flag, so a test can raise
    // an error while a reading stays on display.
    QString temperature() const { return m_temperature; }
    bool temperatureError() const { return m_temperatureError; }
    bool inhibited() const { return m_inhibited; }
    bool opened() const { return m_opened; }
    bool alarmed() const { return m_alarmed; }
    bool tempAlarmed() const { return m_tempAlarmed; }
    bool assigned() const { return m_assigned; }

    void setNumber(const QString& number);
    void setTemperature(const QString& temperature);
    void setTemperatureError(bool error);
    void setInhibited(bool inhibited);
    void setOpened(bool opened);
    void setAlarmed(bool alarmed);
    void setTempAlarmed(bool alarmed);
    void setAssigned(bool assigned);

signals:
    // Carries the new opened value, as doorAlarmChanged carries one. The other door signals carry
    // nothing, so QML reads the property again when they fire.
    void doorStateChanged(bool);
    // The notify signal of both alarmed and tempAlarmed, so a binding to either property is
    // re-evaluated when either one changes.
    void doorAlarmChanged(bool);
    void doorAssignedChanged();
    void doorNumberChanged();
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void doorInhibitedChanged();

private:
    QString m_number;
    QString m_temperature;
    // The initialisers make every flag false, so a door reads as closed, not alarmed, not assigned
    // and not inhibited until a test writes otherwise.
    bool m_temperatureError = false;
    bool m_inhibited = false;
    bool m_opened = false;
    bool m_alarmed = false;
    bool m_tempAlarmed = false;
    bool m_assigned = false;
};

// Finds doors by number as the door manager does: a number given as an
// integer is looked up written in decimal, a text exactly as written.
class StandInDoorManager : public QObject
{
    Q_OBJECT
public:
    explicit StandInDoorManager(QObject* parent = nullptr);

    // A new door under that number, owned by the manager.
    StandInDoor* addDoor(const QString& number);

public slots:
    // Both are slots so QML can call them as methods. getDoor(7) finds a door added as "7" but not
    // one added as "07", because the uint form looks the number up as its decimal text.
    QObject* getDoor(uint number) const;
    QObject* getDoor(const QString& number) const;

private:
    // Keyed by the number text exactly as addDoor received it. The values are the doors the
    // manager owns.
    QHash<QString, StandInDoor*> m_doors;
};

// The twelve counters of free doors, per temperature class and size. Every
// write emits the counter's signal, as the parcel manager's setters do.
class StandInParcelManager : public QObject
{
    Q_OBJECT
    // clang-format off
    Q_PROPERTY(uint ambientSmallAvailable READ ambientSmallAvailable WRITE setAmbientSmallAvailable NOTIFY ambientSmallAvailableChanged)
    Q_PROPERTY(uint ambientMediumAvailable READ ambientMediumAvailable WRITE setAmbientMediumAvailable NOTIFY ambientMediumAvailableChanged)
    Q_PROPERTY(uint ambientLargeAvailable READ ambientLargeAvailable WRITE setAmbientLargeAvailable NOTIFY ambientLargeAvailableChanged)
    Q_PROPERTY(uint ambientExtraLargeAvailable READ ambientExtraLargeAvailable WRITE setAmbientExtraLargeAvailable NOTIFY ambientExtraLargeAvailableChanged)
    Q_PROPERTY(uint cooledSmallAvailable READ cooledSmallAvailable WRITE setCooledSmallAvailable NOTIFY cooledSmallAvailableChanged)
    Q_PROPERTY(uint cooledMediumAvailable READ cooledMediumAvailable WRITE setCooledMediumAvailable NOTIFY cooledMediumAvailableChanged)
    Q_PROPERTY(uint cooledLargeAvailable READ cooledLargeAvailable WRITE setCooledLargeAvailable NOTIFY cooledLargeAvailableChanged)
    Q_PROPERTY(uint cooledExtraLargeAvailable READ cooledExtraLargeAvailable WRITE setCooledExtraLargeAvailable NOTIFY cooledExtraLargeAvailableChanged)
    Q_PROPERTY(uint frozenSmallAvailable READ frozenSmallAvailable WRITE setFrozenSmallAvailable NOTIFY frozenSmallAvailableChanged)
    Q_PROPERTY(uint frozenMediumAvailable READ frozenMediumAvailable WRITE setFrozenMediumAvailable NOTIFY frozenMediumAvailableChanged)
    Q_PROPERTY(uint frozenLargeAvailable READ frozenLargeAvailable WRITE setFrozenLargeAvailable NOTIFY frozenLargeAvailableChanged)
    Q_PROPERTY(uint frozenExtraLargeAvailable READ frozenExtraLargeAvailable WRITE setFrozenExtraLargeAvailable NOTIFY frozenExtraLargeAvailableChanged)
    // clang-format on

public:
    explicit StandInParcelManager(QObject* parent = nullptr);

    uint ambientSmallAvailable() const { return m_ambientSmallAvailable; }
    uint ambientMediumAvailable() const { return m_ambientMediumAvailable; }
    uint ambientLargeAvailable() const { return m_ambientLargeAvailable; }
    uint ambientExtraLargeAvailable() const { return m_ambientExtraLargeAvailable; }
    uint cooledSmallAvailable() const { return m_cooledSmallAvailable; }
    uint cooledMediumAvailable() const { return m_cooledMediumAvailable; }
    uint cooledLargeAvailable() const { return m_cooledLargeAvailable; }
    uint cooledExtraLargeAvailable() const { return m_cooledExtraLargeAvailable; }
    uint frozenSmallAvailable() const { return m_frozenSmallAvailable; }
    uint frozenMediumAvailable() const { return m_frozenMediumAvailable; }
    uint frozenLargeAvailable() const { return m_frozenLargeAvailable; }
    uint frozenExtraLargeAvailable() const { return m_frozenExtraLargeAvailable; }

    // Each of the twelve setters only names its field and its notify signal. Storing the value and
    // emitting happen in assign().
    void setAmbientSmallAvailable(uint value)
    {
        assign(m_ambientSmallAvailable, value, &StandInParcelManager::ambientSmallAvailableChanged);
    }
    void setAmbientMediumAvailable(uint value)
    {
        assign(m_ambientMediumAvailable, value, &StandInParcelManager::ambientMediumAvailableChanged);
    }
    void setAmbientLargeAvailable(uint value)
    {
        assign(m_ambientLargeAvailable, value, &StandInParcelManager::ambientLargeAvailableChanged);
    }
    void setAmbientExtraLargeAvailable(uint value)
    {
        assign(m_ambientExtraLargeAvailable, value, &StandInParcelManager::ambientExtraLargeAvailableChanged);
    }
    void setCooledSmallAvailable(uint value)
    {
        assign(m_cooledSmallAvailable, value, &StandInParcelManager::cooledSmallAvailableChanged);
    }
    void setCooledMediumAvailable(uint value)
    {
        assign(m_cooledMediumAvailable, value, &StandInParcelManager::cooledMediumAvailableChanged);
    }
    void setCooledLargeAvailable(uint value)
    {
        assign(m_cooledLargeAvailable, value, &StandInParcelManager::cooledLargeAvailableChanged);
    }
    void setCooledExtraLargeAvailable(uint value)
    {
        assign(m_cooledExtraLargeAvailable, value, &StandInParcelManager::cooledExtraLargeAvailableChanged);
    }
    void setFrozenSmallAvailable(uint value)
    {
        assign(m_frozenSmallAvailable, value, &StandInParcelManager::frozenSmallAvailableChanged);
    }
    void setFrozenMediumAvailable(uint value)
    {
        assign(m_frozenMediumAvailable, value, &StandInParcelManager::frozenMediumAvailableChanged);
    }
    void setFrozenLargeAvailable(uint value)
    {
        assign(m_frozenLargeAvailable, value, &StandInParcelManager::frozenLargeAvailableChanged);
    }
    void setFrozenExtraLargeAvailable(uint value)
    {
        assign(m_frozenExtraLargeAvailable, value, &StandInParcelManager::frozenExtraLargeAvailableChanged);
    }

signals:
    void ambientSmallAvailableChanged();
    void ambientMediumAvailableChanged();
    void ambientLargeAvailableChanged();
    void ambientExtraLargeAvailableChanged();
    void cooledSmallAvailableChanged();
    void cooledMediumAvailableChanged();
    void cooledLargeAvailableChanged();
    void cooledExtraLargeAvailableChanged();
    void frozenSmallAvailableChanged();
    void frozenMediumAvailableChanged();
    void frozenLargeAvailableChanged();
    void frozenExtraLargeAvailableChanged();

private:
    // Stores the value and then emits through the member-function pointer with no check for
    // change. So writing 2 when ambientSmallAvailable is already 2 still emits
    // ambientSmallAvailableChanged. The pointer must name one of this class's signals. emit is an
    // empty macro, so the line is a plain call of that signal.
    void assign(uint& member, uint value, void (StandInParcelManager::*changed)())
    {
        member = value;
        emit(this->*changed)();
    }

    // Every counter starts at zero, and as uint none can go negative. Until a test writes one, QML
    // sees no free door of any class or size.
    uint m_ambientSmallAvailable = 0;
    uint m_ambientMediumAvailable = 0;
    uint m_ambientLargeAvailable = 0;
    uint m_ambientExtraLargeAvailable = 0;
    uint m_cooledSmallAvailable = 0;
    uint m_cooledMediumAvailable = 0;
    uint m_cooledLargeAvailable = 0;
    uint m_cooledExtraLargeAvailable = 0;
    uint m_frozenSmallAvailable = 0;
    uint m_frozenMediumAvailable = 0;
    uint m_frozenLargeAvailable = 0;
    uint m_frozenExtraLargeAvailable = 0;
};

} // namespace TestSupport
