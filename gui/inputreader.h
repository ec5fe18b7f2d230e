#pragma once

// The barcode scanner, a USB device that Linux presents as a keyboard: key
// presses read straight from its evdev device become characters, and each
// code the scanner ends with Enter reaches QML through nextInput. The device
// is not grabbed, so other readers still see its keys. A read that is no
// whole number of records (a pipe or terminal feeding the reader cut one
// short) is dropped with the code read so far, and said.

#include <QObject>
#include <QString>

#include <linux/input.h>

#include <cstddef>
#include <memory>

class QSocketNotifier;

class InputReader : public QObject
{
    Q_OBJECT
public:
    // Opens the device; one that cannot be opened is logged and the reader
    // stays silent.
    explicit InputReader(const QString& devicePath);
    ~InputReader() override;

signals:
    // One completed code (empty when Enter came alone).
    void nextInput(QString value);

private:
    void onReadable();
    void onKeyPress(int code);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_collected;
};
