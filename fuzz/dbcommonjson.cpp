// The database layer's typed JSON accessors over whatever a peer sends: every
// accessor on every entry of an object, on every position of an array (and
// just outside it), and one level further down. Refusals are
// std::invalid_argument.
//
// Input: JSON text.

#include "fuzzsupport.h"

#include "db/common.h"

#include <QJsonDocument>

#include <cstdint>
#include <stdexcept>

using namespace DB::common;

namespace {

// Swallows only std::invalid_argument, the accessors' refusal. Any other exception leaves the fuzz
// entry.
template <typename Apply> void refusable(Apply apply)
{
    try {
        apply();
    } catch (const std::invalid_argument&) {
    }
}

// Each accessor runs in its own refusable call, so one accessor's refusal does not skip the others
// on the same place.
template <typename Container, typename Place> void readAll(const Container& container, const Place& place)
{
    refusable([&] { (void)getValue(container, place); });
    refusable([&] { (void)getBool(container, place); });
    refusable([&] { (void)getInt(container, place); });
    refusable([&] { (void)getDouble(container, place); });
    refusable([&] { (void)getString(container, place); });
    refusable([&] { (void)getObject(container, place); });
    refusable([&] { (void)getArray(container, place); });
    refusable([&] { (void)getBoolOrNull(container, place); });
    refusable([&] { (void)getIntOrNull(container, place); });
    refusable([&] { (void)getDoubleOrNull(container, place); });
    refusable([&] { (void)getStringOrNull(container, place); });
}

void readValue(const QJsonValue& value)
{
    refusable([&] { (void)getBool(value); });
    refusable([&] { (void)getInt(value); });
    refusable([&] { (void)getDouble(value); });
    refusable([&] { (void)getString(value); });
    refusable([&] { (void)getObject(value); });
    refusable([&] { (void)getArray(value); });
    refusable([&] { (void)getBoolOrNull(value); });
    refusable([&] { (void)getIntOrNull(value); });
    refusable([&] { (void)getDoubleOrNull(value); });
    refusable([&] { (void)getStringOrNull(value); });
}

// The top level (depth 0) and its direct children (depth 1) get the keyed and indexed accessors
// and recurse. Values at depth 2 only get readValue.
void readContainer(const QJsonValue& value, int depth)
{
    readValue(value);
    if (depth > 1)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // A key absent from every object, so each accessor also meets the missing-entry case.
        readAll(object, QStringLiteral("no such entry"));
        for (auto it = object.begin(); it != object.end(); ++it) {
            readAll(object, it.key());
            readContainer(it.value(), depth + 1);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // Runs from -1 to size inclusive: one position before the array and one after it, besides
        // every real one.
        for (int index = -1; index <= array.size(); ++index)
            readAll(array, index);
        for (const QJsonValue& element : array)
            readContainer(element, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::initialise();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    // Text that fails to parse, or that parses to something neither an object nor an array,
    // exercises nothing beyond the parser.
    if (document.isObject())
        readContainer(document.object(), 0);
    else if (document.isArray())
        readContainer(document.array(), 0);
    return 0;
}
