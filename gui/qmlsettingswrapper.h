#pragma once

// The pages' read access to the run-time settings (dbSettings in QML), each
// read with a default of the caller's choice. Every call reads the database
// afresh. A database failure is logged and answers the caller's default, so
// no exception reaches the QML engine.

#include <QObject>
#include <QString>

class QmlSettingsWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QmlSettingsWrapper(QObject* parent = nullptr);

    // The setting as a decimal integer; defaultValue when the key is absent
    // or its value is no integer.
    Q_INVOKABLE int getIntValue(QString key, int defaultValue);
    // True for the integer 1, false for any other integer; defaultValue when
    // the key is absent or its value is no integer (so "true" gives the
    // default).
    Q_INVOKABLE bool getBooleanValue(QString key, bool defaultValue);
    // The stored text, empty text included; defaultValue when the key is
    // absent.
    Q_INVOKABLE QString getValue(QString key, QString defaultValue);
};
