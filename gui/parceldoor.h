#pragma once

// One door of a parcel as the pages see it: the stored assignment of the
// door to the parcel joined with the run-time door that drives it. It opens
// the door with an optional open-too-long alarm and a confirmation check,
// reports openings, closings and failed openings, flags the assignment
// deleted, and inhibits the door with the event that says why.
//
// A page moves on by what it is told of an opening it asked for, so each
// open() is told one outcome: "opened" and then "closed" once the door that
// opened for it is shut ("closed" alone for a door shut before it settled
// open), or "error". Nothing else the door reports stands in
// for it: not a state the door settles in while its opening still runs, nor
// one it tells after the opening ended without its outcome yet, nor the
// confirmation check. Between an outcome and the next open() the page is
// told nothing of the door. A door that leaves the cabinet ends the opening
// it owed: the door tells "error" before "opened", and "closed" follows an
// "opened".
//
// Every QML entry catches what the store throws: a failure is logged and the
// object keeps its former state.

#include "db/records/doorassignment.h"
#include "db/records/door.h"
#include "db/records/inhibiteddoorevent.h"
// The whole type: QML reads the outer door through a property.
#include "doors/door.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

// The fixed interval of a parcel door; tests shorten it.
struct ParcelDoorTimings
{
    // A door that stands open for its opening this long after the opening
    // was asked is reported open once more, and its open-too-long countdown
    // starts again from then.
    std::chrono::milliseconds openConfirm{10000};
};

class ParcelDoor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ getNumber NOTIFY doorNumberChanged)
    Q_PROPERTY(bool modified READ isModified WRITE setModified NOTIFY modifiedChanged)
    Q_PROPERTY(bool deleted READ isDeleted WRITE setDeleted NOTIFY deletedChanged)
    Q_PROPERTY(QString temperature READ getTemperature NOTIFY doorTemperatureChanged)
    Q_PROPERTY(bool inhibited READ isInhibited NOTIFY doorInhibitedChanged)
    Q_PROPERTY(int type READ getType)
    Q_PROPERTY(int size READ getSize)
    Q_PROPERTY(bool opened READ isOpened)
    Q_PROPERTY(Door* externalDoor READ getExternalDoor)
    // An opening was asked and has not had its end yet: the door has not
    // failed, nor been shut after it opened for it, nor been inhibited. A
    // page takes nothing as done while it runs.
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)

public:
    // For QML's registration only: no assignment and no door.
    explicit ParcelDoor(QObject* parent = nullptr);
    // The door may be null (the door manager knows no door of that number).
    // It is not owned; should it be destroyed, the parcel door acts as one
    // without door.
    ParcelDoor(std::unique_ptr<DB::DoorAssignment> assignment, Door* door, QObject* parent = nullptr,
               const ParcelDoorTimings& timings = ParcelDoorTimings());
    ~ParcelDoor() override;

    // The Number of the assignment's stored door, read anew each time; ""
    // without one.
    QString getNumber() const;
    bool isModified() const { return m_modified; }
    void setModified(bool modified);
    bool isDeleted() const;
    // Stores the flag on the assignment (with the time of the deletion, or
    // none when it is cleared) and announces it; a failed save changes
    // nothing.
    void setDeleted(bool deleted);
    QString getTemperature() const;
    // The run-time door's stored inhibition; true without a door or record.
    bool isInhibited() const;
    // The temperature class (1-3) and size (1-4) of the stored door; 0
    // without one.
    int getType() const;
    int getSize() const;
    bool isOpened() const;
    Door* getExternalDoor() const;
    bool isOpening() const { return m_opening != Opening::None; }

    DB::DoorAssignment* assignment() const { return m_assignment.get(); }
    Door* door() const { return m_door.data(); }
    // The stored door of the assignment, read anew; empty when there is
    // none. Store errors reach the caller.
    std::unique_ptr<DB::Door> storedDoor() const;

    // A copy of the assignment flagged deleted (or not) as of `when`, for a
    // caller that saves it inside a transaction of its own and then hands it
    // back with adoptAssignment. Null without an assignment.
    std::unique_ptr<DB::DoorAssignment> deletionCopy(bool deleted, const QDateTime& when) const;
    // Takes a saved copy in place of the assignment and announces `deleted`.
    void adoptAssignment(std::unique_ptr<DB::DoorAssignment> assignment);

    // Equal when the Numbers of the two stored doors are equal.
    bool operator==(const ParcelDoor& other) const;
    bool operator!=(const ParcelDoor& other) const { return !(*this == other); }

    // Opens the door: `timeout` milliseconds open (0: never) raise
    // openedTimeExceeded. What the last open() was still owed is no longer
    // awaited: this one's outcome is told.
    Q_INVOKABLE void open(int timeout);
    Q_INVOKABLE void open() { open(0); }

signals:
    void doorTemperatureChanged();
    void doorTemperatureErrorChanged();
    void doorNumberChanged();
    void opened(ParcelDoor* parcelDoor);
    void closed(ParcelDoor* parcelDoor);
    void error(ParcelDoor* parcelDoor);
    void openedTimeExceeded(ParcelDoor* parcelDoor);
    void modifiedChanged();
    void deletedChanged();
    void doorInhibitedChanged();
    void openingChanged();

public slots:
    // Inhibit (or free) the door, storing the flag and an inhibited-door
    // event with the reason of the caller in one transaction. "automatic":
    // the page inhibits by itself a door left open too long. The page has
    // decided about the door: nothing more of its opening is told.
    void setInhibitedByClient(bool inhibited, bool automatic);
    void setInhibitedByCourierDeposit(bool inhibited, bool automatic);
    void setInhibitedByCourierModification(bool inhibited, bool automatic);
    void setInhibitedByCourierPickup(bool inhibited, bool automatic);
    void setInhibitedByMaintenance(bool inhibited);

protected slots:
    // A state the door settled in (or told otherwise): the outcome of the
    // opening when it is one, else nothing. `requested`: a request of the
    // door's stood when it told it.
    void onDoorOpenedChanged(bool requested);

private:
    // Where the last open() stands.
    enum class Opening
    {
        // Told its outcome, or never asked: nothing is awaited.
        None,
        // Asked; the door has not yet opened for it, nor failed.
        Waiting,
        // The door opened for it and was told so; its shutting ends it.
        Opened,
    };

    // Moves the opening to that step, telling when it starts or ends.
    void setOpening(Opening opening);
    void onDoorError();
    void onOpenConfirm();
    void onDoorGone();
    void tellOpened();
    void inhibit(bool inhibited, DB::InhibitedEventReason reason);

    std::unique_ptr<DB::DoorAssignment> m_assignment;
    QPointer<Door> m_door;
    bool m_modified = false;
    Opening m_opening = Opening::None;
    QTimer m_openedTooLongTimer;
    QTimer m_openConfirmTimer;
};
