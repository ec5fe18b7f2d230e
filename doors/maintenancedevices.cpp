/*
 * Builds the maintenance page's hardware entries and gives board addresses a natural order. A
 * LockDevice holds a weak pointer to one board driver and possibly a door; each getter locks the
 * driver afresh and falls back to a placeholder once it is gone, while the driver's reed and
 * temperature signals are forwarded as the entry's change signals. An HMIDevice reads its version
 * from the board controller and its temperature through the board temperature tool, keeping that
 * call's outcome for the state getter. addressSortsBefore splits each address into letter runs,
 * digit runs and other text and compares them token by token.
 */
#include "doors/maintenancedevices.h"

#include "doors/door.h"
#include "doors/guarded.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/devices/idevice.h"

#include <QDebug>
#include <QRegularExpression>

#include <chrono>
#include <utility>
#include <vector>

namespace {

// The duration passed to activate_async for lock 0 when the entry was built without a door.
constexpr std::chrono::milliseconds DirectLockTime{100};

// ---- natural address order ------------------------------------------------

struct Token
{
    enum Kind
    {
        Word,
        Number,
        Other,
    };
    Kind kind;
    QString text;
    int value = 0;
};

// Splits an address into tokens in order. For example, "a12-b" gives Word "a", Number 12, Other
// "-", Word "b". A digit run too long for an int gets the value 0.
std::vector<Token> tokens(const QString& address)
{
    static const QRegularExpression letters(QStringLiteral("[a-zA-Z]+"));
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    std::vector<Token> result;
    int position = 0;
    while (position < address.size()) {
        const QRegularExpressionMatch word = letters.match(address, position);
        const QRegularExpressionMatch number = digits.match(address, position);
        const bool wordFirst =
            word.hasMatch() && (!number.hasMatch() || word.capturedStart() < number.capturedStart());
        const QRegularExpressionMatch& next = wordFirst ? word : number;
        // With neither pattern matching, the rest of the address becomes one Other token and the
        // scan ends.
        if (!wordFirst && !number.hasMatch()) {
            result.push_back(Token{Token::Other, address.mid(position), 0});
            break;
        }
        // Text skipped before the match, such as ":" or "/", is kept as an Other token.
        if (next.capturedStart() > position)
            result.push_back(Token{Token::Other, address.mid(position, next.capturedStart() - position), 0});
        if (wordFirst) {
            result.push_back(Token{Token::Word, next.captured(), 0});
        } else {
            bool fits = false;
            const int value = next.captured().toInt(&fits, 10);
            result.push_back(Token{Token::Number, QString(), fits ? value : 0});
        }
        position = next.capturedEnd();
    }
    return result;
}

} // namespace

// For example, "lockeraux:1/9" and "lockeraux:1/10" tokenise to Word, Other ":", Number 1, Other
// "/", Number, and the last numbers decide, 9 < 10. For "locker:" against "lockeraux:", "locker" <
// "lockeraux" as text.
bool addressSortsBefore(const QString& a, const QString& b)
{
    const std::vector<Token> left = tokens(a);
    const std::vector<Token> right = tokens(b);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const Token& x = left[i];
        const Token& y = right[j];
        if (x.kind == y.kind) {
            if (x.kind == Token::Number) {
                if (x.value != y.value)
                    return x.value < y.value;
            } else if (x.text != y.text) {
                return x.text < y.text;
            }
            ++i;
            ++j;
        } else if (x.kind == Token::Word || y.kind == Token::Word) {
            return false;
        } else if (x.kind == Token::Number) {
            ++i;
        } else {
            ++j;
        }
    }
    // All compared tokens are equal, so the address with fewer tokens comes first.
    return left.size() < right.size();
}

// ---- Device -----------------------------------------------------------------

Device::Device(QObject* parent) : QObject(parent) {}

Device::~Device() = default;

void Device::activate()
{
    Doors::guarded("[Device::activate]", [this] { activateAction(); });
}

// ---- LockDevice -------------------------------------------------------------

namespace {

QString nameOf(Door* door)
{
    // Gives "--" when the door or its record is null.
    if (door && door->getDoorRecord())
        return door->getDoorRecord()->getNumber();
    return QStringLiteral("--");
}

} // namespace

// m_builtWithDoor records whether a door was given, so that a door destroyed later (m_door null)
// can be told apart from an entry that never had one. If the driver is already gone here, the
// entry emits no change signals at all.
LockDevice::LockDevice(Door* door, std::weak_ptr<KV::HardwareInterface::Devices::IDevice> device, QObject* parent)
    : Device(parent), m_name(nameOf(door)), m_device(std::move(device)), m_door(door), m_builtWithDoor(door)
{
    using KV::HardwareInterface::Devices::IDevice;
    if (const std::shared_ptr<IDevice> driver = m_device.lock()) {
        connect(driver.get(), &IDevice::reedUpdated, this, &Device::openedChanged);
        connect(driver.get(), &IDevice::tempUpdated, this, &Device::temperatureChanged);
        connect(driver.get(), &IDevice::tempUpdated, this, &Device::temperatureStateChanged);
    }
}

LockDevice::~LockDevice() = default;

QString LockDevice::getName()
{
    return m_name;
}

QString LockDevice::getVersion()
{
    const auto driver = m_device.lock();
    return driver ? driver->firmwareVersion() : QStringLiteral("--");
}

QString LockDevice::getNumber()
{
    const auto driver = m_device.lock();
    return driver ? driver->address() : QStringLiteral("--");
}

bool LockDevice::getOpened()
{
    const auto driver = m_device.lock();
    return driver ? driver->get_reed_value(0) : false;
}

float LockDevice::getTemperature()
{
    const auto driver = m_device.lock();
    if (!driver)
        return 3.0f;
    using Error = KV::HardwareInterface::Devices::IDevice::TempError;
    // Sensor 1 is read only when sensor 0 reports an error.
    double value = driver->get_temp_value(0);
    if (driver->get_temp_error(0) != Error::NO_ERROR)
        value = driver->get_temp_value(1);
    qCritical() << "Temp " << driver->address() << " value: " << value;
    return static_cast<float>(value);
}

int LockDevice::getTemperatureState()
{
    const auto driver = m_device.lock();
    if (!driver)
        return 3;
    // Starts at NoSensors, so a driver with no sensors keeps that state. Otherwise it takes each
    // sensor's error in turn and stops changing once an error value is 0.
    int state = NoSensors;
    for (unsigned i = 0; i < driver->get_n_temps(); ++i) {
        if (state != 0)
            state = static_cast<int>(driver->get_temp_error(int(i)));
    }
    qCritical() << "Temp State " << driver->address() << " " << state;
    return state;
}

void LockDevice::activateAction()
{
    // A door that has disappeared is only logged: it never falls through to firing lock 0
    // directly.
    if (m_builtWithDoor) {
        // The door's own opening: its outer door, its retries, its events.
        if (m_door)
            m_door->open();
        else
            qCritical() << "[LockDevice] the door of" << m_name << "is gone; nothing opened";
        return;
    }
    if (const auto driver = m_device.lock())
        driver->activate_async(0, DirectLockTime);
}

// ---- HMIDevice --------------------------------------------------------------

HMIDevice::HMIDevice(std::shared_ptr<KV::HardwareInterface::BoardController> board, BoardTemperatureTool tool,
                     QObject* parent)
    : Device(parent), m_board(std::move(board)), m_tool(std::move(tool))
{}

HMIDevice::~HMIDevice() = default;

QString HMIDevice::getName()
{
    return QStringLiteral("HMI");
}

QString HMIDevice::getVersion()
{
    return m_board ? m_board->version() : QString();
}

QString HMIDevice::getNumber()
{
    return QStringLiteral("HMI");
}

bool HMIDevice::getOpened()
{
    return false;
}

float HMIDevice::getTemperature()
{
    // Each outcome stores its state for getTemperatureState. Unreadable leaves the previous state
    // unchanged and returns 0.
    const BoardTemperatureTool::Reading reading = m_tool.measure();
    switch (reading.outcome) {
    case BoardTemperatureTool::Outcome::Number:
        m_temperatureState = ToolAnswered;
        return reading.value;
    case BoardTemperatureTool::Outcome::Missing:
        m_temperatureState = ToolMissing;
        return 0.0f;
    case BoardTemperatureTool::Outcome::NotANumber:
        m_temperatureState = ToolAnswerNotANumber;
        return 0.0f;
    case BoardTemperatureTool::Outcome::Unreadable:
        break;
    }
    return 0.0f;
}

int HMIDevice::getTemperatureState()
{
    return m_temperatureState;
}

void HMIDevice::activateAction()
{
    if (m_board)
        m_board->sendDebugCommand(QStringLiteral("$0,7,9999,1#"));
}
