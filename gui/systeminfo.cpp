/*
 * Gathers facts about the program and machine for QML. The processor model and total memory are
 * parsed once, in the constructor, from two text files in the /proc format, while the host name is
 * asked of QHostInfo at each read. Both parsers share forEachLine, which splits each line at ':'
 * and skips a file it cannot open, leaving the defaults "Unknown" and 0.
 */
#include "gui/systeminfo.h"

#include <QFile>
#include <QHostInfo>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <limits>
#include <utility>

namespace {

// Calls `line` with the parts of every line of the file split at ':'; a file
// that cannot be opened is skipped.
void forEachLine(const QString& path, const std::function<void(const QStringList&)>& line)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    QString text;
    // readLineInto returns false only once the stream is exhausted, so a last line without a
    // newline is still passed on.
    while (stream.readLineInto(&text))
        line(text.split(QLatin1Char(':')));
}

} // namespace

SystemInfo::SystemInfo(QObject* parent)
    : SystemInfo(QStringLiteral("/proc/cpuinfo"), QStringLiteral("/proc/meminfo"), parent)
{}

// The path constructor lets a caller parse other files with known contents instead of the live
// ones.
SystemInfo::SystemInfo(const QString& cpuInfoPath, const QString& memInfoPath, QObject* parent)
    : QObject(parent)
{
    readCpuInfo(cpuInfoPath);
    readMemInfo(memInfoPath);
}

QString SystemInfo::getVersion()
{
    return QStringLiteral("4.8.7.14");
}

QString SystemInfo::getQtVersion()
{
    return QStringLiteral("5.10.1");
}

QString SystemInfo::getCpuModel()
{
    return m_cpuModel;
}

QString SystemInfo::getHostname()
{
    return QHostInfo::localHostName();
}

qint64 SystemInfo::getRamCapacity()
{
    return m_ramCapacity;
}

QString SystemInfo::getSerialCode()
{
    return m_serialCode;
}

void SystemInfo::setSerialCode(QString serialCode)
{
    m_serialCode = std::move(serialCode);
}

void SystemInfo::readCpuInfo(const QString& path)
{
    // Every core has its own line; the last one read stays.
    forEachLine(path, [this](const QStringList& parts) {
        if (parts.size() >= 2 && parts.at(0).startsWith(QLatin1String("model name")))
            m_cpuModel = parts.at(1).trimmed();
    });
}

void SystemInfo::readMemInfo(const QString& path)
{
    forEachLine(path, [this](const QStringList& parts) {
        if (parts.size() < 2 || !parts.at(0).startsWith(QLatin1String("MemTotal")))
            return;
        // "MemTotal:        2048 kB": kibibytes; an unreadable number gives 0.
        const qint64 kib = parts.at(1).trimmed().split(QLatin1Char(' ')).at(0).toLongLong();
        // Multiplying by 1024 could overflow qint64, so a value too large or too small to scale
        // gives 0. For example, 2048 kB passes the check and becomes 2097152 bytes.
        const bool fits = kib <= std::numeric_limits<qint64>::max() / 1024 &&
                          kib >= std::numeric_limits<qint64>::min() / 1024;
        m_ramCapacity = fits ? kib * 1024 : 0;
    });
}
