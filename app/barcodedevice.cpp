/*
 * Picks the input device path for the barcode reader. The stored setting is the base, a
 * command-line value replaces it, and any USB keyboard entry in the by-id folder whose name
 * contains a known scanner maker replaces both. A missing folder leaves the earlier choice in
 * force.
 */
#include "app/barcodedevice.h"

#include <QDebug>

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <regex>
#include <string>

namespace {

const char* const kScannerMakers[] = {"Honeywell", "Rakinda", "Datalogic", "Champtek"};

} // namespace

QString chooseBarcodeDevice(const QString& settingValue, const QString& optionValue,
                            const QString& byIdDirectory)
{
    // regex_match must cover the whole name, so a name passes only if it contains "usb-" and ends
    // in "-kbd". For example, "x-usb-Scan-event-kbd" passes but "usb-Scan-kbd-mouse" does not. It
    // is static, so it is compiled once.
    static const std::regex kUsbKeyboard("(.*)(usb-)(.*)(-kbd)", std::regex::ECMAScript);

    QString device = settingValue;
    if (!optionValue.isNull()) {
        qCritical() << "Override default barcode reader with" << optionValue;
        device = optionValue;
    }

    // Read in the directory's own order, "." and ".." included, as the
    // kernel lists it: the last matching entry wins.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(byIdDirectory.toLocal8Bit().constData()),
                                                  &::closedir);
    // A folder that cannot be opened keeps the setting or option value; errno is logged as a bare
    // number.
    if (!directory) {
        qCritical() << "Directory doesn't exist: " << errno;
        return device;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name(entry->d_name);
        const QString entryName = QString::fromLocal8Bit(entry->d_name);
        qCritical() << "Found: " << entryName;
        if (!std::regex_match(name, kUsbKeyboard))
            continue;
        // Every maker is tried against every matching entry, and nothing stops the scan, so later
        // entries overwrite earlier ones.
        for (const char* maker : kScannerMakers) {
            if (name.find(maker) == std::string::npos)
                continue;
            qCritical() << "Override default barcode reader from " << maker << " with " << entryName;
            device = byIdDirectory + entryName;
        }
    }
    return device;
}
