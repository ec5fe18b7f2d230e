/*
 * Adapts two shared database records, a parcel pickup and one row of its history, to QML
 * properties by forwarding each getter and setter to the record held in m_record. Every accessor
 * first calls constructed(), which goes through checkConstructed(); for a wrapper with no record
 * it logs the class and accessor names and lets the caller return a zero, empty or null default.
 * Setters run inside change(), so an exception from the record's setter is logged and goes no
 * further. Enumerations cross as their stored integers, cast both ways. The createFromCpp()
 * factories build wrappers only for non-empty pointers, and getParcelPickup() uses one to hand QML
 * a fresh wrapper.
 */
#include "gui/qmlrecordwrappers.h"

#include "db/records/support.h"

#include <QDebug>
#include <QQmlEngine>

#include <exception>
#include <utility>

namespace DB {
namespace QML {

namespace {

// Runs a setter of the record; its errors are logged under the accessor's
// name and the record keeps its value.
template <typename Change> void change(const char* where, Change&& apply)
{
    // The lambdas capture the accessor's argument by reference, which holds because change() runs
    // them before it returns.
    try {
        apply();
    } catch (const std::exception& e) {
        qCritical() << "[CRITICAL]" << where << "failed:" << e.what();
    }
}

// Shared by the constructed() of both classes. The wrapper pointer goes into the log so it tells
// which QML object was used without a record. hasRecord comes back unchanged, so callers branch on
// the result directly.
template <typename Wrapper> bool checkConstructed(const Wrapper* wrapper, bool hasRecord, const char* className,
                                                  const char* accessor)
{
    if (hasRecord)
        return true;
    qCritical().noquote() << QStringLiteral("[CRITICAL] [DB::QML::%1::%2] Use of unconstructed object")
                                 .arg(QLatin1String(className), QLatin1String(accessor))
                          << wrapper;
    return false;
}

} // namespace

// ---- ParcelPickup -------------------------------------------------------------

ParcelPickup::ParcelPickup(QObject* parent) : QObject(parent) {}

// The record is shared with whoever made it and stays alive at least as long as this wrapper. A
// null pointer here leaves the wrapper unconstructed, exactly like the parameterless constructor.
ParcelPickup::ParcelPickup(std::shared_ptr<DB::ParcelPickup> record, QObject* parent)
    : QObject(parent), m_record(std::move(record))
{
    DB::Records::life_cycle("DEBUG DB::QML::ParcelPickup::ParcelPickup ", this, m_record.get());
}

ParcelPickup::~ParcelPickup()
{
    // Runs while m_record still holds the record, so the log names the record being released. The
    // record itself is freed only if this wrapper held its last shared reference.
    DB::Records::life_cycle("DEBUG DB::QML::ParcelPickup::~ParcelPickup ", this, m_record.get());
}

bool ParcelPickup::constructed(const char* accessor) const
{
    return checkConstructed(this, bool(m_record), "ParcelPickup", accessor);
}

int ParcelPickup::getId() const
{
    // The ternary calls constructed() first, so m_record is dereferenced only when it holds a
    // record; an unconstructed wrapper reads as id 0.
    return constructed("getId") ? m_record->getId() : 0;
}

int ParcelPickup::getParcelId() const
{
    return constructed("getParcelId") ? m_record->getParcelId() : 0;
}

QString ParcelPickup::getNumber() const
{
    return constructed("getNumber") ? m_record->getNumber() : QString();
}

ParcelPickup::State ParcelPickup::getState() const
{
    // State(0) matches no enumerator, since State_New is 1, so an unconstructed wrapper's state
    // equals none of the State_ names in QML.
    return constructed("getState") ? State(int(m_record->getState())) : State(0);
}

QString ParcelPickup::getPaymentAmount() const
{
    return constructed("getPaymentAmount") ? m_record->getPaymentAmount() : QString();
}

ParcelPickup::PaymentStatus ParcelPickup::getPaymentStatus() const
{
    if (!constructed("getPaymentStatus"))
        return PaymentStatus(0);
    const DB::optional<DB::PaymentStatus> status = m_record->getPaymentStatus();
    // A stored null reads as PaymentStatus_Paid, while an unconstructed wrapper gives
    // PaymentStatus(0), which matches no enumerator; QML can therefore tell the two cases apart.
    return status ? PaymentStatus(int(*status)) : PaymentStatus_Paid;
}

QDateTime ParcelPickup::getCreatedAt() const
{
    return constructed("getCreatedAt") ? m_record->getCreatedAt() : QDateTime();
}

QDateTime ParcelPickup::getUpdatedAt() const
{
    return constructed("getUpdatedAt") ? m_record->getUpdatedAt() : QDateTime();
}

void ParcelPickup::setId(int value)
{
    // Both guards are needed. constructed() protects the dereference, and change() keeps a
    // throwing record setter, for example one refusing a key of a stored row, from reaching QML.
    if (constructed("setId"))
        change("[DB::QML::ParcelPickup::setId]", [&] { m_record->setId(value); });
}

void ParcelPickup::setParcelId(int value)
{
    if (constructed("setParcelId"))
        change("[DB::QML::ParcelPickup::setParcelId]", [&] { m_record->setParcelId(value); });
}

void ParcelPickup::setNumber(const QString& value)
{
    if (constructed("setNumber"))
        change("[DB::QML::ParcelPickup::setNumber]", [&] { m_record->setNumber(value); });
}

void ParcelPickup::setState(State value)
{
    // The enumerator's integer is cast to the record's type, so State_Ready becomes
    // DB::ParcelPickupState(3). Any number QML passes is cast the same way; the record's setter
    // decides whether to accept it, and change() logs its refusal.
    if (constructed("setState"))
        change("[DB::QML::ParcelPickup::setState]",
               [&] { m_record->setState(static_cast<DB::ParcelPickupState>(int(value))); });
}

void ParcelPickup::setPaymentAmount(const QString& value)
{
    if (constructed("setPaymentAmount"))
        change("[DB::QML::ParcelPickup::setPaymentAmount]", [&] { m_record->setPaymentAmount(value); });
}

void ParcelPickup::setPaymentStatus(PaymentStatus value)
{
    if (constructed("setPaymentStatus"))
        change("[DB::QML::ParcelPickup::setPaymentStatus]",
               [&] { m_record->setPaymentStatus(static_cast<DB::PaymentStatus>(int(value))); });
}

void ParcelPickup::setCreatedAt(const QDateTime& value)
{
    if (constructed("setCreatedAt"))
        change("[DB::QML::ParcelPickup::setCreatedAt]", [&] { m_record->setCreatedAt(value); });
}

void ParcelPickup::setUpdatedAt(const QDateTime& value)
{
    if (constructed("setUpdatedAt"))
        change("[DB::QML::ParcelPickup::setUpdatedAt]", [&] { m_record->setUpdatedAt(value); });
}

// ---- ParcelPickupHistory ------------------------------------------------------

ParcelPickupHistory::ParcelPickupHistory(QObject* parent) : QObject(parent) {}

// Same rules as ParcelPickup's constructor: the record is shared, and a null pointer leaves every
// accessor on its default path.
ParcelPickupHistory::ParcelPickupHistory(std::shared_ptr<DB::ParcelPickupHistory> record, QObject* parent)
    : QObject(parent), m_record(std::move(record))
{
    DB::Records::life_cycle("DEBUG DB::QML::ParcelPickupHistory::ParcelPickupHistory ", this, m_record.get());
}

ParcelPickupHistory::~ParcelPickupHistory()
{
    DB::Records::life_cycle("DEBUG DB::QML::ParcelPickupHistory::~ParcelPickupHistory ", this, m_record.get());
}

bool ParcelPickupHistory::constructed(const char* accessor) const
{
    return checkConstructed(this, bool(m_record), "ParcelPickupHistory", accessor);
}

int ParcelPickupHistory::getId() const
{
    return constructed("getId") ? m_record->getId() : 0;
}

int ParcelPickupHistory::getParcelPickupId() const
{
    return constructed("getParcelPickupId") ? m_record->getParcelPickupId() : 0;
}

QDateTime ParcelPickupHistory::getWhen() const
{
    return constructed("getWhen") ? m_record->getWhen() : QDateTime();
}

ParcelPickupHistory::State ParcelPickupHistory::getState() const
{
    return constructed("getState") ? State(int(m_record->getState())) : State(0);
}

ParcelPickupHistory::PaymentStatus ParcelPickupHistory::getPaymentStatus() const
{
    if (!constructed("getPaymentStatus"))
        return PaymentStatus(0);
    const DB::optional<DB::PaymentStatus> status = m_record->getPaymentStatus();
    // Same null-as-Paid rule as ParcelPickup::getPaymentStatus().
    return status ? PaymentStatus(int(*status)) : PaymentStatus_Paid;
}

ParcelPickupHistory::AgentType ParcelPickupHistory::getAgentType() const
{
    // The enumerators are declared out of numeric order, but the int cast keeps the stored number;
    // for example, a stored 3 reads as AgentType_ParcelClient.
    return constructed("getAgentType") ? AgentType(int(m_record->getAgentType())) : AgentType(0);
}

QVariant ParcelPickupHistory::getAccessId() const
{
    if (!constructed("getAccessId"))
        return QVariant();
    const DB::optional<int> access = m_record->getAccessId();
    // A missing access gives a null QVariant that still carries type int, while an unconstructed
    // wrapper gives an invalid QVariant with no type. isNull() is true for both.
    return access ? QVariant(*access) : QVariant(QVariant::Int);
}

DB::QML::ParcelPickup* ParcelPickupHistory::getParcelPickup() const
{
    if (!constructed("getParcelPickup"))
        return nullptr;
    std::shared_ptr<DB::ParcelPickup> pickup;
    // Only this getter catches exceptions itself. A failing lookup is logged and read as null, the
    // same result as a pickup that does not exist.
    try {
        pickup = m_record->getParcelPickup();
    } catch (const std::exception& e) {
        qCritical() << "[CRITICAL] [DB::QML::ParcelPickupHistory::getParcelPickup] failed:" << e.what();
        return nullptr;
    }
    // createFromCpp() gives null for an empty pointer, which is why the ownership call below is
    // guarded.
    DB::QML::ParcelPickup* wrapper = createFromCpp(std::move(pickup));
    // Made afresh for one read: a property read hands nothing to the QML
    // engine on its own, so the wrapper would never be freed.
    if (wrapper)
        QQmlEngine::setObjectOwnership(wrapper, QQmlEngine::JavaScriptOwnership);
    return wrapper;
}

// The setters below follow ParcelPickup's pattern. Only setAccessId() takes a QVariant and checks
// its type itself.
void ParcelPickupHistory::setId(int value)
{
    if (constructed("setId"))
        change("[DB::QML::ParcelPickupHistory::setId]", [&] { m_record->setId(value); });
}

void ParcelPickupHistory::setParcelPickupId(int value)
{
    if (constructed("setParcelPickupId"))
        change("[DB::QML::ParcelPickupHistory::setParcelPickupId]", [&] { m_record->setParcelPickupId(value); });
}

void ParcelPickupHistory::setWhen(const QDateTime& value)
{
    if (constructed("setWhen"))
        change("[DB::QML::ParcelPickupHistory::setWhen]", [&] { m_record->setWhen(value); });
}

void ParcelPickupHistory::setState(State value)
{
    if (constructed("setState"))
        change("[DB::QML::ParcelPickupHistory::setState]",
               [&] { m_record->setState(static_cast<DB::ParcelPickupState>(int(value))); });
}

void ParcelPickupHistory::setPaymentStatus(PaymentStatus value)
{
    if (constructed("setPaymentStatus"))
        change("[DB::QML::ParcelPickupHistory::setPaymentStatus]",
               [&] { m_record->setPaymentStatus(static_cast<DB::PaymentStatus>(int(value))); });
}

void ParcelPickupHistory::setAgentType(AgentType value)
{
    if (constructed("setAgentType"))
        change("[DB::QML::ParcelPickupHistory::setAgentType]",
               [&] { m_record->setAgentType(static_cast<DB::ParcelPickupAgentType>(int(value))); });
}

void ParcelPickupHistory::setAccessId(const QVariant& value)
{
    if (!constructed("setAccessId"))
        return;
    // Checked before the type test, so a null QVariant of any type clears the access, including
    // the typed null that getAccessId() returns.
    if (value.isNull()) {
        change("[DB::QML::ParcelPickupHistory::setAccessId]", [&] { m_record->setAccessId(DB::optional<int>()); });
        return;
    }
    // Only an exact int is taken. A double 5.0 or the string "5" is refused rather than converted.
    if (value.userType() != QMetaType::Int) {
        qCritical() << "[CRITICAL] [DB::QML::ParcelPickupHistory::setAccessId] Invalid input type" << value.typeName();
        return;
    }
    change("[DB::QML::ParcelPickupHistory::setAccessId]",
           [&] { m_record->setAccessId(DB::optional<int>(value.toInt())); });
}

// ---- factories ------------------------------------------------------------------

ParcelPickup* createFromCpp(std::shared_ptr<DB::ParcelPickup> record, QObject* parent)
{
    // The new wrapper shares ownership of the record and has no QObject parent unless one is
    // given, so the caller decides who deletes it.
    return record ? new ParcelPickup(std::move(record), parent) : nullptr;
}

ParcelPickupHistory* createFromCpp(std::shared_ptr<DB::ParcelPickupHistory> record, QObject* parent)
{
    return record ? new ParcelPickupHistory(std::move(record), parent) : nullptr;
}

} // namespace QML
} // namespace DB
