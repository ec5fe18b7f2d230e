/*
 * Reads settings through DB::Settings::getValue for QML. Non-numeric text where a number is asked
 * for, and any std::exception thrown by the read, become the caller's default.
 */
#include "gui/qmlsettingswrapper.h"

#include "db/keyvalue.h"

#include <QDebug>

#include <exception>
#include <optional>

namespace {

// The setting read as a decimal integer; none when absent or not a number.
std::optional<int> readInt(const QString& key)
{
    bool ok = false;
    // toInt fails on text that is not a base-10 integer or lies outside int's range, for example
    // "12abc" or "99999999999", and readInt then gives nullopt.
    const int value = DB::Settings::getValue(key, QString()).toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

QmlSettingsWrapper::QmlSettingsWrapper(QObject* parent) : QObject(parent) {}

int QmlSettingsWrapper::getIntValue(QString key, int defaultValue)
{
    try {
        // readInt can throw from the database read, so it runs inside the try; a parse failure
        // takes the value_or path instead of the catch.
        return readInt(key).value_or(defaultValue);
    } catch (const std::exception& e) {
        qCritical() << "[QmlSettingsWrapper::getIntValue] failed to read" << key << ":" << e.what();
        return defaultValue;
    }
}

bool QmlSettingsWrapper::getBooleanValue(QString key, bool defaultValue)
{
    try {
        const std::optional<int> value = readInt(key);
        return value ? *value == 1 : defaultValue;
    } catch (const std::exception& e) {
        qCritical() << "[QmlSettingsWrapper::getBooleanValue] failed to read" << key << ":" << e.what();
        return defaultValue;
    }
}

QString QmlSettingsWrapper::getValue(QString key, QString defaultValue)
{
    try {
        return DB::Settings::getValue(key, defaultValue);
    } catch (const std::exception& e) {
        qCritical() << "[QmlSettingsWrapper::getValue] failed to read" << key << ":" << e.what();
        return defaultValue;
    }
}
