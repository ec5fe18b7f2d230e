#pragma once

// What the shell takes from the machine and the clock, gathered so that tests
// can point it elsewhere: the files the serial code is derived from, the
// folders of the barcode devices and of the translations, and every interval
// of the shell itself. The program runs on the defaults.

#include <QString>

#include <chrono>

// Where the default serial code comes from, in the order of precedence:
// the serial-code file, the processor serial of a Raspberry Pi, the machine id.
struct SerialCodeSources
{
    // A file without a directory is read from the working directory.
    QString serialCodeFile = QStringLiteral("serial_code");
    QString cpuInfoFile = QStringLiteral("/proc/cpuinfo");
    QString machineIdFile = QStringLiteral("/etc/machine-id");
};

struct ShellTimings
{
    // From start-up to the first closing of picked-up parcels ...
    std::chrono::milliseconds pickupExpiryFirstRun{1000};
    // ... and from then on between two closings.
    std::chrono::milliseconds pickupExpiryPeriod{60000};
    // From start-up to the registration of the theme object "/theme".
    std::chrono::milliseconds themeRegistrationDelay{1000};
    // Reloads of the board's devices: the application's and the program
    // entry's after a board error (a reload asked for while one is pending
    // joins it), and the board controller's own after a firmware reset.
    std::chrono::milliseconds boardErrorReload{2000};
    std::chrono::milliseconds entryBoardErrorReload{1500};
    std::chrono::milliseconds firmwareResetReload{10000};
};

struct ShellSetup
{
    SerialCodeSources serialCode;
    // Searched for a barcode scanner; the name is joined to the entry names.
    QString inputDevicesDirectory = QStringLiteral("/dev/input/by-id/");
    // Prefixed to the file name of every language record.
    QString translationsDirectory = QStringLiteral("/usr/lib/Velquor/i18n/");
    ShellTimings timings;
};
