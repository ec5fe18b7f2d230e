#pragma once

// The entries of the maintenance page that lists the connected hardware:
// one per locker board and one for the HMI control board. An entry stores
// almost nothing: every property read asks the board driver again or, for
// the control board's temperature, runs the board computer's tool.

#include "doors/boardtemperaturetool.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Door;

namespace KV {
namespace HardwareInterface {
class BoardController;
namespace Devices {
class IDevice;
}
} // namespace HardwareInterface
} // namespace KV

class Device : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QString number READ getNumber NOTIFY numberChanged)
    Q_PROPERTY(QString version READ getVersion NOTIFY versionChanged)
    Q_PROPERTY(bool opened READ getOpened NOTIFY openedChanged)
    Q_PROPERTY(float temperature READ getTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(int temperatureState READ getTemperatureState NOTIFY temperatureStateChanged)

public:
    explicit Device(QObject* parent);
    ~Device() override;

public slots:
    virtual QString getName() = 0;
    virtual QString getVersion() = 0;
    virtual QString getNumber() = 0;
    virtual bool getOpened() = 0;
    virtual float getTemperature() = 0;
    virtual int getTemperatureState() = 0;
    virtual void activateAction() = 0;

    void activate();

signals:
    void nameChanged();
    void numberChanged();
    void versionChanged();
    void openedChanged();
    void temperatureChanged();
    void temperatureStateChanged();
};

// One locker board, with a door that has a lock on it (or none).
class LockDevice : public Device
{
    Q_OBJECT
public:
    // Temperature state of a board without temperature sensors.
    static constexpr int NoSensors = 4;

    LockDevice(Door* door, std::weak_ptr<KV::HardwareInterface::Devices::IDevice> device, QObject* parent);
    ~LockDevice() override;

    QString getName() override;
    QString getVersion() override;
    QString getNumber() override;
    bool getOpened() override;
    float getTemperature() override;
    int getTemperatureState() override;
    // Opens the entry's door; without a door, fires the board's lock 0.
    void activateAction() override;

private:
    const QString m_name;
    const std::weak_ptr<KV::HardwareInterface::Devices::IDevice> m_device;
    // The door may be destroyed by a reload while QML still shows the entry.
    const QPointer<Door> m_door;
    const bool m_builtWithDoor;
};

// The HMI control board.
class HMIDevice : public Device
{
    Q_OBJECT
public:
    // Temperature states of the control-board entry.
    enum TemperatureState
    {
        ToolAnswered = 0,
        ToolMissing = 2,
        ToolAnswerNotANumber = 3,
    };

    HMIDevice(std::shared_ptr<KV::HardwareInterface::BoardController> board, BoardTemperatureTool tool,
              QObject* parent);
    ~HMIDevice() override;

    QString getName() override;
    QString getVersion() override;
    QString getNumber() override;
    bool getOpened() override;
    // Runs the board computer's tool and blocks until it answered and ended.
    float getTemperature() override;
    int getTemperatureState() override;
    // Sounds the control board's buzzer.
    void activateAction() override;

private:
    const std::shared_ptr<KV::HardwareInterface::BoardController> m_board;
    const BoardTemperatureTool m_tool;
    int m_temperatureState = ToolAnswered;
};

// The natural order of board addresses: letters compared as text, digit
// runs as numbers ("lockeraux:1/9" before "lockeraux:1/10", every "locker:"
// before every "lockeraux:").
bool addressSortsBefore(const QString& a, const QString& b);
