#pragma once

// PIN records stored as the master's synchronisation stores them, for tests
// of the ways in. Header-only: the test that includes it links the records.

#include "db/guards.h"
#include "db/records/access.h"

#include <QJsonObject>
#include <QString>

namespace TestSupport {

// kind is the record's "Type" text; number only for courier PINs.
inline void storeAccess(const QString& kind, int id, const QString& value, const QString& number = QString())
{
    QJsonObject json{{"Id", id},
                     {"Type", kind},
                     {"UserId", 100 + id},
                     {"CreatedAt", "2024-03-05 07:08:09"},
                     {"UpdatedAt", "2024-03-05 07:08:09"},
                     {"Value", value}};
    if (!number.isNull())
        json.insert("Number", number);
    DB::DBSync sync(true);
    auto record = DB::Access::createFromJson(json);
    record->setPropertiesFromJson(json);
    record->save();
}

} // namespace TestSupport
