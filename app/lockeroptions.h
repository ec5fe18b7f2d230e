#pragma once

// The command-line options of the program and what the master's address
// becomes from the settings and the options.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The option of the configuration file, whose default is given.
void addConfigOption(QCommandLineParser& parser, const QString& defaultFile);
// serial-code (no default when the derived code is null), database,
// master-host, master-port and master-ssl.
void addApplicationOptions(QCommandLineParser& parser, const QString& derivedSerialCode);
// hmi-port and theme (accepted; its value is never read).
void addCommonOptions(QCommandLineParser& parser);
// barcode-scanner, with the default scanner device.
void addEntryOptions(QCommandLineParser& parser);

// Whether the program's command line (arguments[0] the program) asks for
// help or the version: Qt's parser then answers it alone and ends the
// process, so the program needs no window and no display.
bool commandLineAsksForHelpOrVersion(const QStringList& arguments);

// The device of the scanner the lockers are delivered with.
extern const char* const kDefaultBarcodeDevice;

struct MasterAddress
{
    QString host;
    int port = 0;
    bool ssl = false;
};

// TLS is on for "yes", "y" and "1" (the text is lower-cased first).
bool masterSslOn(const QString& flag);

// The settings master-host (127.0.0.1), master-port (5823) and master-ssl (y),
// each replaced by its option when the command line gives it. A port that is
// no number gives 0. Reads the database.
MasterAddress resolveMasterAddress(const QCommandLineParser& parser);
