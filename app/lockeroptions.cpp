/*
 * Builds the program's command-line options in groups, which the application layers and the entry
 * each add to one parser, and resolves the master's address. Every option takes a value named
 * after itself and gets a default only when one is given. The help-or-version check parses the
 * arguments with a throwaway parser that holds every group, so a request is spotted before any
 * window exists. resolveMasterAddress lays the options over the database settings, so the database
 * must be open first.
 */
#include "app/lockeroptions.h"

#include "db/keyvalue.h"

#include <QCoreApplication>
#include <QObject>

const char* const kDefaultBarcodeDevice =
    "/dev/input/by-id/usb-Datalogic_ADC__Inc._Handheld_Barcode_Scanner_S_N_G16B19243-event-kbd";

namespace {

// The value name is the option's own name, as in --database <database>; a null default leaves the
// option without one.
QCommandLineOption valueOption(const QString& name, const QString& description, const QString& defaultValue)
{
    QCommandLineOption option(name, description, name);
    if (!defaultValue.isNull())
        option.setDefaultValue(defaultValue);
    return option;
}

// QObject::tr translates in the QObject context, while commonText uses the LockerCommonApplication
// context, so each group is looked up under its own context.
QString lockerText(const char* text)
{
    return QObject::tr(text);
}

QString commonText(const char* text)
{
    return QCoreApplication::translate("LockerCommonApplication", text);
}

} // namespace

void addConfigOption(QCommandLineParser& parser, const QString& defaultFile)
{
    parser.addOption(valueOption(QStringLiteral("config"),
                                 lockerText("Caminho para o ficheiro de configuração"), defaultFile));
}

// A null derivedSerialCode leaves serial-code with no default, so its value stays empty unless the
// command line gives one.
void addApplicationOptions(QCommandLineParser& parser, const QString& derivedSerialCode)
{
    parser.addOption(
        valueOption(QStringLiteral("serial-code"), lockerText("Locker's serial code"), derivedSerialCode));
    parser.addOption(valueOption(QStringLiteral("database"), lockerText("Specify an alternate database file"),
                                 QStringLiteral("locker-controller.sqlite3")));
    parser.addOption(valueOption(QStringLiteral("master-host"), lockerText("Locker manager address"),
                                 QStringLiteral("127.0.0.1")));
    parser.addOption(valueOption(QStringLiteral("master-port"), lockerText("Locker manager port"),
                                 QStringLiteral("5823")));
    parser.addOption(valueOption(QStringLiteral("master-ssl"), lockerText("Locker manager ssl flag"),
                                 QStringLiteral("y")));
}

void addCommonOptions(QCommandLineParser& parser)
{
    parser.addOption(valueOption(QStringLiteral("hmi-port"), commonText("HMI Firmware's serial port"),
                                 QStringLiteral("/dev/ttyAMA0")));
    parser.addOption(
        valueOption(QStringLiteral("theme"),
                    commonText("Application theme (Default: Orange, Available: Orange, Blue, Purple)"),
                    QStringLiteral("orange")));
}

void addEntryOptions(QCommandLineParser& parser)
{
    parser.addOption(valueOption(QStringLiteral("barcode-scanner"),
                                 lockerText("Driver de input para o leitor de código de barras"),
                                 QString::fromLatin1(kDefaultBarcodeDevice)));
}

bool commandLineAsksForHelpOrVersion(const QStringList& arguments)
{
    // Every option of the program, so that an option's value is never taken
    // for a request; the defaults play no part.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    addConfigOption(parser, QString());
    addApplicationOptions(parser, QString());
    addCommonOptions(parser);
    addEntryOptions(parser);
    // Unlike process, parse neither prints nor exits, and its result is ignored, so only the names
    // it did recognise are checked.
    parser.parse(arguments);
    // optionNames lists each name as written: "-h" gives "h". In "prog --database help", "help" is
    // the database value, not an option, so the result is false.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("h") || name == QLatin1String("help") || name == QLatin1String("?") ||
            name == QLatin1String("help-all") || name == QLatin1String("v") || name == QLatin1String("version"))
            return true;
    }
    return false;
}

bool masterSslOn(const QString& flag)
{
    const QString lowered = flag.toLower();
    // "Yes" and "Y" are on after lower-casing; "true", "on" and anything else are off.
    return lowered == QLatin1String("yes") || lowered == QLatin1String("y") || lowered == QLatin1String("1");
}

MasterAddress resolveMasterAddress(const QCommandLineParser& parser)
{
    QString host = DB::Settings::getValue(QStringLiteral("master-host"), QStringLiteral("127.0.0.1"));
    int port = DB::Settings::getValue(QStringLiteral("master-port"), QStringLiteral("5823")).toInt();
    QString ssl = DB::Settings::getValue(QStringLiteral("master-ssl"), QStringLiteral("y")).toLower();
    // isSet is true only when the command line gives the option, so the parser's own defaults
    // never override a setting. With the setting master-port 6000 the port is 6000, and
    // "--master-port 7000" makes it 7000.
    if (parser.isSet(QStringLiteral("master-host")))
        host = parser.value(QStringLiteral("master-host"));
    if (parser.isSet(QStringLiteral("master-port")))
        port = parser.value(QStringLiteral("master-port")).toInt();
    if (parser.isSet(QStringLiteral("master-ssl")))
        ssl = parser.value(QStringLiteral("master-ssl")).toLower();

    MasterAddress address;
    address.host = host;
    address.port = port;
    address.ssl = masterSslOn(ssl);
    return address;
}
