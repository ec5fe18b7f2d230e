#pragma once

// What the link's debug logs ("raw_msg", "rpc_method_*") print of a
// message. The master's messages carry credentials: one-time-code digests
// ("OTP") and PIN hashes (the "Value" of a PIN record, in a table named
// "...Pin" or in the params of a method named "..._pin"). Either, with the
// salts, gives the codes away in seconds, so a log switched on for
// diagnosis shows "<redacted>" in their place. Everything else is printed
// as it came.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace RpcEngine {

QJsonValue redacted_for_log(const QJsonValue& value);

// The params of a call of method.
QJsonValue redacted_params_for_log(const QString& method, const QJsonValue& params);

// A message as it travels (compact JSON), redacted. A text that is no JSON
// is shown by its size alone: what it holds cannot be told apart.
QByteArray redacted_for_log(const QByteArray& message);

} // namespace RpcEngine
