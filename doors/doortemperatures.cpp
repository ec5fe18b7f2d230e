// Door temperature supervision. Two rhythms: the sensor poll keeps every
// door's temperature fresh and stores nothing; the temperature cycle reads
// every sensor again, stores each reading, and (with "temperature.winguard"
// at 1) judges it against the door's temperature class, flags the door and
// switches the temperature-alarm relay.

#include "doors/doormanager.h"

#include "db/keyvalue.h"
#include "db/records/doortemperature.h"
#include "diagnostics/debugengine.h"
#include "doors/guarded.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/devices/temperaturesensor.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

// Priority given to every temperature request, by the sensor poll and by the temperature cycle
// alike.
constexpr int TemperaturePriority = 100;
// Minutes between temperature cycles when the setting is absent, is not an integer, or is below
// one minute.
constexpr qint64 DefaultCycleMinutes = 4;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Text that is no number counts as 0.
float limitSetting(const char* key, const char* defaultValue)
{
    return DB::Settings::getValue(QString::fromLatin1(key), QString::fromLatin1(defaultValue)).toFloat();
}

// A door's accepted temperature band. Both bounds alarm: a reading equal to either one counts as
// out of range.
struct Range
{
    float min;
    float max;
};

Range rangeOf(const Door& door)
{
    const DB::Door* record = door.getDoorRecord();
    const DB::TemperatureType type = record ? record->getTemperature() : DB::TemperatureType::Ambient;
    switch (type) {
    case DB::TemperatureType::Cold:
        return Range{limitSetting("temperature.positive.minRef", "-5.0"),
                     limitSetting("temperature.positive.maxRef", "9.0")};
    case DB::TemperatureType::Frozen:
        return Range{limitSetting("temperature.negative.minRef", "-25.0"),
                     limitSetting("temperature.negative.maxRef", "-8.0")};
    case DB::TemperatureType::Ambient:
        break;
    }
    // Ambient doors get a fixed band of -100 to 100 that no setting changes.
    return Range{-100.0f, 100.0f};
}

// Only an integer equal to 1 turns judging on. Text such as "true" or "2" leaves it off.
bool winguardOn()
{
    bool ok = false;
    const int value =
        DB::Settings::getValue(QStringLiteral("temperature.winguard"), QStringLiteral("0")).toInt(&ok, 10);
    return ok && value == 1;
}

} // namespace

void DoorManager::pollSensors()
{
    // A reading may answer after the poll task is gone. The QPointer is then null, and the
    // continuation skips the decrement.
    QPointer<PollingTempTask> task(m_pollTask.get());
    for (const auto& [number, door] : m_doors) {
        KV::HardwareInterface::Interface::TemperatureSensor* sensor = door->getTemperatureSensor();
        if (!sensor)
            continue;
        // The count goes up only once the continuation is attached, which
        // never runs inside then().
        Doors::guarded("[DoorManager] sensor poll", [&] {
            // Each continuation attached here matches one increment below. The task sees the pass
            // end once every requested reading has answered.
            sensor->get_temp_async(TemperaturePriority).then([task](QtFuture<void>) {
                if (task)
                    task->decrement();
            });
            m_pollTask->increment();
        });
    }
}

void DoorManager::runTemperatureCycle()
{
    const DebugEngine::Label label = DebugEngine::add_label("TemperatureSynchronization::Task::db_save");
    // Readings carry this number. Readings from earlier cycles compare unequal, so they no longer
    // move the counter or the alarm flag.
    const std::uint64_t cycle = ++m_cycle;
    m_counter = 0;
    m_requested = 0;
    m_startAlarm = false;
    qCritical() << "Status counter=" << m_counter.load() << " startAlarm=" << boolText(m_startAlarm);

    QPointer<DoorManager> self(this);
    for (const auto& [number, door] : m_doors) {
        KV::HardwareInterface::Interface::TemperatureSensor* sensor = door->getTemperatureSensor();
        if (!sensor)
            continue;
        // C++17 captures no structured binding by itself: door is named.
        Doors::guarded("[DoorManager] temperature cycle", [&, &door = door] {
            const QtFuture<void> reading = sensor->get_temp_async(TemperaturePriority);
            // Door and sensor travel as QPointers so that onTemperatureReading can tell whether a
            // reload has destroyed or replaced them.
            reading.then([self, cycle, door = QPointer<Door>(door.get()),
                          sensor = QPointer<KV::HardwareInterface::Interface::TemperatureSensor>(sensor)](
                             QtFuture<void>) {
                if (self)
                    self->onTemperatureReading(cycle, door, sensor);
            });
            qCritical() << "Increment";
            ++m_requested;
            ++m_counter;
        });
    }
    // With no sensor asked, no reading will arrive to end the cycle, so the relay is switched off
    // here.
    if (m_requested == 0) {
        qCritical() << "Restart alarm " << m_startAlarm.load();
        m_board->setTemperatureAlarm(false);
    }

    qint64 minutes = DefaultCycleMinutes;
    Doors::guarded("[DoorManager] temperature cycle interval", [&] {
        bool ok = false;
        const qint64 configured =
            DB::Settings::getValue(QStringLiteral("temperature.persitency_interval_minutes"),
                                   QString::number(DefaultCycleMinutes))
                .toLongLong(&ok, 10);
        if (ok)
            minutes = configured;
    });
    // A cycle interval of no time would start cycles back to back, each
    // queueing a reading of every sensor faster than the boards answer.
    if (minutes < 1) {
        qCritical() << "[DoorManager] temperature cycle interval of" << minutes << "minutes refused; using"
                    << DefaultCycleMinutes;
        minutes = DefaultCycleMinutes;
    }
    // The unit is kept at 1 ms or more, so the overflow test below never divides by zero.
    const qint64 unit = std::max<qint64>(1, m_timings.cycleIntervalUnit.count());
    const qint64 longest = std::numeric_limits<int>::max();
    // QTimer takes an int, so the product is clamped to the int maximum. Example: the default 4
    // minutes times 60000 gives 240000 ms; a minute count above the int maximum divided by the
    // unit gives the int maximum instead.
    const qint64 interval = minutes > longest / unit ? longest : minutes * unit;
    m_persistenceTimer.start(int(interval));
}

std::chrono::milliseconds DoorManager::temperatureCycleInterval() const
{
    return std::chrono::milliseconds(m_persistenceTimer.interval());
}

void DoorManager::onTemperatureReading(std::uint64_t cycle, QPointer<Door> door,
                                       QPointer<KV::HardwareInterface::Interface::TemperatureSensor> sensor)
{
    Doors::guarded("[DoorManager] temperature reading", [&] {
        // Only a reading of the latest cycle counts down the counter and may end that cycle.
        const bool current = cycle == m_cycle;
        qCritical() << "Status counter=" << m_counter.load() << " startAlarm=" << boolText(m_startAlarm);
        if (current)
            --m_counter;

        // A reload may have destroyed the door or replaced its sensor since
        // the reading was asked for: there is nothing true to store.
        if (!door || !sensor || door->getTemperatureSensor() != sensor) {
            qCritical() << "[DoorManager] temperature reading of a door or sensor that is gone; nothing stored";
            if (current)
                endCycleIfLast(cycle);
            return;
        }

        // The address has the form "/<bus>/<door temperature address>". It labels both the stored
        // row and the log lines.
        const QString address = QStringLiteral("/") + sensor->getBus() + QStringLiteral("/")
                                + door->getTemperatureAddress();
        using SensorError = KV::HardwareInterface::Interface::TemperatureSensor::Error;
        if (sensor->error() != SensorError::NO_ERROR) {
            qCritical() << "Failed to get temperature from " << address;
            return;
        }

        const float value = sensor->value();
        auto row = DB::DoorTemperature::create();
        row->setPhysicalAddress(address);
        row->setValue(value);
        row->setWhen(QDateTime::currentDateTimeUtc());
        // Each good reading is stored, whether or not "temperature.winguard" is on.
        row->save();

        if (!winguardOn())
            return;
        const Range range = rangeOf(*door);
        qCritical() << "Temperature " << address << ": " << value << " - range [" << range.min << ","
                    << range.max << "]";
        if (value >= range.max || value <= range.min) {
            // A late reading of an earlier cycle still flags its door and switches the relay on,
            // but it leaves this cycle's flag alone.
            if (current)
                m_startAlarm = true;
            qCritical() << "Temperature triggered device " << address << ": " << value << " - range ["
                        << range.min << "," << range.max << "]";
            door->setTempAlarmed(true);
            // The relay goes on at the first out-of-band reading. Only endCycleIfLast, or a cycle
            // with no sensors, switches it off again.
            m_board->setTemperatureAlarm(true);
        } else {
            door->setTempAlarmed(false);
        }
        qCritical() << "Status counter=" << m_counter.load() << " startAlarm=" << boolText(m_startAlarm);
        if (current)
            endCycleIfLast(cycle);
    });
}

void DoorManager::endCycleIfLast(std::uint64_t cycle)
{
    // Acts only for the latest cycle, and only once every reading it requested has counted down.
    if (cycle != m_cycle || m_counter != 0)
        return;
    qCritical() << "Status counter=" << m_counter.load() << " startAlarm=" << boolText(m_startAlarm);
    // The relay goes off only when no reading of this cycle fell outside its band.
    if (!m_startAlarm)
        m_board->setTemperatureAlarm(false);
}
