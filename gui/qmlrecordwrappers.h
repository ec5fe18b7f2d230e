#pragma once

// QML's view of a shared parcel pickup and of a shared pickup history row.
// The pages use them mostly for their enumerations, which name the stored
// numbers (ParcelPickup.State_Ready, ParcelPickupHistory.AgentType_Transporter).
// Getters and setters forward to the record; a setter marks the column dirty
// and saves nothing. A wrapper that QML made itself holds no record: each
// accessor then logs "Use of unconstructed object" and gives a default.
// Errors of the record setters (a number outside its enumeration, a key of a
// stored row) are logged and change nothing: no exception reaches QML.

#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace DB {
namespace QML {

class ParcelPickup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ getId WRITE setId)
    Q_PROPERTY(int parcelId READ getParcelId WRITE setParcelId)
    Q_PROPERTY(QString number READ getNumber WRITE setNumber)
    Q_PROPERTY(State state READ getState WRITE setState)
    Q_PROPERTY(QString paymentAmount READ getPaymentAmount WRITE setPaymentAmount)
    Q_PROPERTY(PaymentStatus paymentStatus READ getPaymentStatus WRITE setPaymentStatus)
    Q_PROPERTY(QDateTime createdAt READ getCreatedAt WRITE setCreatedAt)
    Q_PROPERTY(QDateTime updatedAt READ getUpdatedAt WRITE setUpdatedAt)

public:
    // The stored numbers of DB::ParcelPickupState.
    enum State
    {
        State_New = 1,
        State_Loading = 2,
        State_Ready = 3,
        State_Modified = 4,
        State_Deleted = 5,
        State_Finished = 6,
        State_PickedUp = 7,
        State_PickedUpError = 8,
    };
    Q_ENUM(State)

    // The stored numbers of DB::PaymentStatus.
    enum PaymentStatus
    {
        PaymentStatus_Paid = 1,
        PaymentStatus_Pending = 2,
    };
    Q_ENUM(PaymentStatus)

    explicit ParcelPickup(QObject* parent = nullptr);
    ParcelPickup(std::shared_ptr<DB::ParcelPickup> record, QObject* parent = nullptr);
    ~ParcelPickup() override;

    DB::ParcelPickup* getCppObject() const { return m_record.get(); }
    std::shared_ptr<DB::ParcelPickup> getSharedCppObject() const { return m_record; }

    int getId() const;
    int getParcelId() const;
    QString getNumber() const;
    State getState() const;
    QString getPaymentAmount() const;
    // Paid when the stored status is null.
    PaymentStatus getPaymentStatus() const;
    QDateTime getCreatedAt() const;
    QDateTime getUpdatedAt() const;

    void setId(int value);
    void setParcelId(int value);
    void setNumber(const QString& value);
    void setState(State value);
    void setPaymentAmount(const QString& value);
    void setPaymentStatus(PaymentStatus value);
    void setCreatedAt(const QDateTime& value);
    void setUpdatedAt(const QDateTime& value);

private:
    bool constructed(const char* accessor) const;

    std::shared_ptr<DB::ParcelPickup> m_record;
};

class ParcelPickupHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ getId WRITE setId)
    Q_PROPERTY(int parcelPickupId READ getParcelPickupId WRITE setParcelPickupId)
    Q_PROPERTY(QDateTime when READ getWhen WRITE setWhen)
    Q_PROPERTY(State state READ getState WRITE setState)
    Q_PROPERTY(PaymentStatus paymentStatus READ getPaymentStatus WRITE setPaymentStatus)
    Q_PROPERTY(AgentType agentType READ getAgentType WRITE setAgentType)
    Q_PROPERTY(QVariant accessId READ getAccessId WRITE setAccessId)
    Q_PROPERTY(DB::QML::ParcelPickup* parcelPickup READ getParcelPickup)

public:
    enum State
    {
        State_New = 1,
        State_Loading = 2,
        State_Ready = 3,
        State_Modified = 4,
        State_Deleted = 5,
        State_Finished = 6,
        State_PickedUp = 7,
        State_PickedUpError = 8,
    };
    Q_ENUM(State)

    enum PaymentStatus
    {
        PaymentStatus_Paid = 1,
        PaymentStatus_Pending = 2,
    };
    Q_ENUM(PaymentStatus)

    // The stored numbers of DB::ParcelPickupAgentType, declared in the
    // record's order (ParcelClient before Transporter).
    enum AgentType
    {
        AgentType_SourceCode = 1,
        AgentType_ParcelClient = 3,
        AgentType_Transporter = 2,
        AgentType_PaymentPassword = 4,
    };
    Q_ENUM(AgentType)

    explicit ParcelPickupHistory(QObject* parent = nullptr);
    ParcelPickupHistory(std::shared_ptr<DB::ParcelPickupHistory> record, QObject* parent = nullptr);
    ~ParcelPickupHistory() override;

    DB::ParcelPickupHistory* getCppObject() const { return m_record.get(); }
    std::shared_ptr<DB::ParcelPickupHistory> getSharedCppObject() const { return m_record; }

    int getId() const;
    int getParcelPickupId() const;
    QDateTime getWhen() const;
    State getState() const;
    // Paid when the stored status is null.
    PaymentStatus getPaymentStatus() const;
    AgentType getAgentType() const;
    // The access id as an int, or a null QVariant of type int when none.
    QVariant getAccessId() const;
    // A new wrapper, without parent, over the pickup of the row at each
    // read; null when that pickup does not exist.
    DB::QML::ParcelPickup* getParcelPickup() const;

    void setId(int value);
    void setParcelPickupId(int value);
    void setWhen(const QDateTime& value);
    void setState(State value);
    void setPaymentStatus(PaymentStatus value);
    void setAgentType(AgentType value);
    // A null QVariant clears the access; an int stores it; any other type
    // is refused (logged, nothing changes).
    void setAccessId(const QVariant& value);

private:
    bool constructed(const char* accessor) const;

    std::shared_ptr<DB::ParcelPickupHistory> m_record;
};

// A new wrapper sharing the record; null for an empty pointer.
ParcelPickup* createFromCpp(std::shared_ptr<DB::ParcelPickup> record, QObject* parent = nullptr);
ParcelPickupHistory* createFromCpp(std::shared_ptr<DB::ParcelPickupHistory> record, QObject* parent = nullptr);

} // namespace QML
} // namespace DB
