#pragma once

// An accepted PIN (maintenance, security guard or courier) as QML holds it:
// the access record the PIN check returned, owned for the object's life.
// QML cannot create one; the authenticator hands them out and a parcel's
// payment takes one.

#include "db/records/access.h"

#include <QObject>

#include <memory>

class Access : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int id READ getId NOTIFY idChanged)

public:
    // A null record reads as id 0.
    explicit Access(std::unique_ptr<DB::Access> record);
    ~Access() override;

    // The access row's Id; it never changes.
    int getId() const;
    const DB::Access* record() const { return m_record.get(); }

signals:
    // Declared for the property's sake; nothing emits it.
    void idChanged();

private:
    std::unique_ptr<DB::Access> m_record;
};
