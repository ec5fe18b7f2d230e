/*
 * Builds a copy of a JSON message for logging in which credential members read "<redacted>",
 * walking arrays and objects recursively. A flag carried down the walk marks when the values below
 * are PIN records, so "Value" is hidden only there, while "OTP" is hidden at any depth. The byte
 * form parses the message, redacts it and writes it back as compact JSON, or stands in a size line
 * for text that is no JSON.
 */
#include "cluster/logredaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RpcEngine {
namespace {

const QString kRedacted = QStringLiteral("<redacted>");

// A table of PIN records ("LockerMaintenancePin") or a method that makes
// one ("..._pin"): the "Value" of the records within is a PIN hash.
bool names_pin_records(const QString& name)
{
    // Case-sensitive: "LockerMaintenancePin" and "set_pin" match, "pins" or "setpin" do not.
    return name.endsWith(QLatin1String("Pin")) || name.endsWith(QLatin1String("_pin"));
}

QJsonValue redact(const QJsonValue& value, bool pinRecords)
{
    if (value.isArray()) {
        QJsonArray result;
        for (const QJsonValue& item : value.toArray())
            result.append(redact(item, pinRecords));
        return result;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    // A request object whose "method" names PIN records makes its "params" subtree count as PIN
    // records; a missing or non-string method reads as an empty string and matches nothing.
    const bool pinMethod = names_pin_records(object.value(QLatin1String("method")).toString());
    QJsonObject result;
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QString& key = member.key();
        const bool secret = key == QLatin1String("OTP") || (pinRecords && key == QLatin1String("Value"));
        // A null says there is none (a code removed): that is no secret.
        if (secret && !member.value().isNull()) {
            result.insert(key, kRedacted);
            continue;
        }
        // Once set, the flag holds for the whole subtree below, so a "Value" nested at any depth
        // within is hidden.
        const bool within =
            pinRecords || names_pin_records(key) || (pinMethod && key == QLatin1String("params"));
        result.insert(key, redact(member.value(), within));
    }
    return result;
}

} // namespace

QJsonValue redacted_for_log(const QJsonValue& value)
{
    return redact(value, false);
}

QJsonValue redacted_params_for_log(const QString& method, const QJsonValue& params)
{
    return redact(params, names_pin_records(method));
}

QByteArray redacted_for_log(const QByteArray& message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // The message is not shown at all when it fails to parse, only its byte count.
    if (error.error != QJsonParseError::NoError)
        return QByteArray("<") + QByteArray::number(message.size()) + " bytes that are no JSON>";
    const QJsonValue redacted =
        redact(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), false);
    return redacted.isArray() ? QJsonDocument(redacted.toArray()).toJson(QJsonDocument::Compact)
                              : QJsonDocument(redacted.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace RpcEngine
