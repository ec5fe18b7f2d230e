#pragma once

// A parcel as the pages hold it while it is picked up, deposited, modified
// or collected: one stored pickup with the list of its doors and three views
// of that list by temperature class. Through it the pages open the doors one
// by one, add and drop doors, set the pickup's state and payment (each
// change leaves a history row) and store the door temperatures against the
// latest history row.
//
// Every QML entry catches what the store throws: a failure is logged, the
// parcel keeps the state the store still has, and no signal says otherwise.

#include "db/records/parcelpickup.h"
#include "doors/qmllistmodel.h"
// The whole types: the meta-object system must know them to be QObjects.
#include "gui/access.h"
#include "gui/parceldoor.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>


class Parcel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ getNumber NOTIFY dbParcelChanged)
    Q_PROPERTY(int state READ getState NOTIFY parcelStateChanged)
    Q_PROPERTY(int paymentStatus READ getPaymentStatus NOTIFY parcelPaymentStatusChanged)
    Q_PROPERTY(QString paymentAmount READ getPaymentAmount NOTIFY parcelPaymentAmountChanged)
    Q_PROPERTY(uint associatedDoors READ getAssociatedDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelWrapper* doors READ getDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* ambientDoors READ getAmbientDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* cooledDoors READ getCooledDoors NOTIFY associatedDoorsChanged)
    Q_PROPERTY(QmlListModelProxy* frozenDoors READ getFrozenDoors NOTIFY associatedDoorsChanged)
    // Doors of the list whose opening runs (ParcelDoor::opening): a page
    // finishes nothing while one of its openings has not had its end.
    Q_PROPERTY(int openingDoors READ getOpeningDoors NOTIFY openingDoorsChanged)

public:
    // For QML's registration only: no pickup and an empty list of doors.
    explicit Parcel(QObject* parent = nullptr);
    // Takes the pickup and the list of its ParcelDoors (which may be null
    // for none), becomes the list's parent and sorts it: frozen doors
    // first, then cooled, then ambient.
    Parcel(std::unique_ptr<DB::ParcelPickup> pickup, std::unique_ptr<QmlListModelWrapper> doors,
           QObject* parent = nullptr);
    ~Parcel() override;

    QString getNumber() const;
    int getState() const;
    // Paid (1) when the stored status is null.
    int getPaymentStatus() const;
    QString getPaymentAmount() const;
    uint getAssociatedDoors() const;
    QmlListModelWrapper* getDoors() const { return m_doors.get(); }
    QmlListModelProxy* getAmbientDoors() const { return m_ambientDoors.get(); }
    QmlListModelProxy* getCooledDoors() const { return m_cooledDoors.get(); }
    QmlListModelProxy* getFrozenDoors() const { return m_frozenDoors.get(); }
    int getOpeningDoors() const;

    // The pickup as this parcel last stored or read it; null for a parcel
    // that QML made.
    DB::ParcelPickup* pickup() const { return m_pickup.get(); }

    // Adds a door of this parcel (made by the parcel manager): forwards its
    // signals, becomes its parent and puts it into the list, unsorted.
    void addDoor(ParcelDoor* door);

    // Flags the door's assignment deleted (with the time of the deletion)
    // and takes it out of the list; the object stays alive, as the
    // parcel's child. A door of another parcel is refused.
    Q_INVOKABLE void removeDoor(ParcelDoor* door);
    // Stores the new state with who made the change: agent 2 (courier) and 4
    // (payment code) with the access id transportId, any other agent
    // without one. Writes a history row.
    Q_INVOKABLE void setState(int state, int agent, int transportId);
    // As setState, and in the same transaction flags the assignments of the
    // given doors of this parcel deleted (with the time of the deletion):
    // both are stored, or neither. The doors stay in the list. For the end
    // of a collection and of a modification that left doors empty.
    Q_INVOKABLE void setStateDeletingDoors(int state, int agent, int transportId, const QVariantList& doors);
    // Stores the payment status paid by the security guard's access, with
    // a history row; nothing is announced. A null access is refused.
    Q_INVOKABLE void setPaid(int paid, Access* access);
    // One temperature row per door against the latest history row: the
    // sensor's reading, -999.9 for a door without sensor (or without
    // run-time door); none for a door whose sensor is in error.
    Q_INVOKABLE void storeDoorTemperatures();
    // Opens the door at that position of the list, counted from 1;
    // timeout as ParcelDoor::open. A position outside the list is refused.
    Q_INVOKABLE void openDoor(int doorIndex, uint timeout);
    Q_INVOKABLE void openDoor(int doorIndex) { openDoor(doorIndex, 0); }
    // The door at that position, counted from 1; null outside the list.
    Q_INVOKABLE ParcelDoor* getDoor(int doorIndex) const;

signals:
    void dbParcelChanged();
    void parcelStateChanged();
    // Declared for the properties' sake; nothing emits them.
    void parcelPaymentStatusChanged();
    void parcelPaymentAmountChanged();
    void doorOpenedTimeExceeded(ParcelDoor* parcelDoor);
    void doorOpening(ParcelDoor* parcelDoor);
    void doorOpened(ParcelDoor* parcelDoor);
    void doorClosed(ParcelDoor* parcelDoor);
    void doorError(ParcelDoor* parcelDoor);
    void associatedDoorsChanged();
    void doorsModelChanged();
    void openingDoorsChanged();

private:
    void forward(ParcelDoor* door);
    bool holds(const ParcelDoor* door) const;
    // Saves a changed copy of the pickup and keeps it once stored.
    template <typename Change> bool storePickup(const char* where, Change change);

    std::unique_ptr<DB::ParcelPickup> m_pickup;
    std::unique_ptr<QmlListModelWrapper> m_doors;
    std::unique_ptr<QmlListModelProxy> m_ambientDoors;
    std::unique_ptr<QmlListModelProxy> m_cooledDoors;
    std::unique_ptr<QmlListModelProxy> m_frozenDoors;
};
