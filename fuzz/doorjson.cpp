// A door record filled from JSON, as the master's messages fill it: the
// record's JSON setters one by one and all at once, its key from JSON, and
// the record written back as JSON. Refusals are std::invalid_argument (a
// value of the wrong kind) and the database layer's own errors (a null for a
// column that takes none, a change of a stored key).
//
// Input: JSON text.

#include "fuzzsupport.h"

#include "db/errors.h"
#include "db/records/door.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <stdexcept>

namespace {

template <typename Apply> void refusable(Apply apply)
{
    try {
        apply();
    } catch (const std::invalid_argument&) {
    } catch (const DB::BaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::initialise();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue whole = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    refusable([&] { (void)DB::DoorPk::fromJson(whole); });
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();

    DB::Door door;
    refusable([&] { door.setPropertiesFromJson(object); });
    // A door whose temperature or size was never set has no name for it:
    // writing it out is refused.
    refusable([&] { (void)QJsonDocument(door.getPropertiesAsJson()).toJson(); });

    DB::Door single;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        refusable([&] { single.setIdFromJson(value); });
        refusable([&] { single.setNumberFromJson(value); });
        refusable([&] { single.setTypeFromJson(value); });
        refusable([&] { single.setTemperatureFromJson(value); });
        refusable([&] { single.setSizeFromJson(value); });
        refusable([&] { single.setIsInhibitedFromJson(value); });
        refusable([&] { single.setPriorityFromJson(value); });
        refusable([&] { single.setTemperatureSensorAddressFromJson(value); });
        refusable([&] { single.setExternalDoorIdFromJson(value); });
        refusable([&] { (void)DB::DoorPk::fromJson(value); });
    }
    refusable([&] { (void)QJsonDocument(single.getPropertiesAsJson()).toJson(); });
    (void)single.getPkAsJson();
    return 0;
}
