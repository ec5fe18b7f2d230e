#include "app/serialcode.h"

#include "diagnostics/smallfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace {

// A serial code or machine id is one short line.
constexpr qint64 kMaxCodeFileBytes = 4096;

// The file's content, trimmed; none, with the reason in `why` when given,
// when the file cannot be read (a FIFO of that name would block the
// start-up), holds a NUL byte, or holds only blanks: an empty code would
// name no locker, and the text would end at the NUL, naming the locker by
// what happens to come before it.
std::optional<QString> trimmedContent(const QString& path, QString* why = nullptr)
{
    const std::optional<QByteArray> content = DebugEngine::readSmallFile(path, kMaxCodeFileBytes, why);
    if (!content)
        return std::nullopt;
    if (content->contains('\0')) {
        if (why)
            *why = QStringLiteral("it holds a NUL byte");
        return std::nullopt;
    }
    const QString code = QString::fromUtf8(*content).trimmed();
    if (code.isEmpty()) {
        if (why)
            *why = QStringLiteral("it is empty or blank");
        return std::nullopt;
    }
    return code;
}

// The serial-code file's code. A file that is there but gives none is
// logged with the reason: the locker would otherwise run under another
// name without a word. No file at all is the usual case.
std::optional<QString> codeOfFile(const QString& path)
{
    QString why;
    const std::optional<QString> code = trimmedContent(path, &why);
    if (!code && QFileInfo::exists(path))
        qCritical().noquote() << ":: serial code file" << path << "not used:" << why;
    return code;
}

struct CpuInfo
{
    std::optional<QString> hardware;
    std::optional<QString> serial;
};

CpuInfo readCpuInfo(const QString& path)
{
    CpuInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return info;
    // Files under /proc report no size: read line by line to the end.
    while (!file.atEnd()) {
        const QStringList parts = QString::fromUtf8(file.readLine()).split(QLatin1Char(':'));
        if (parts.size() < 2)
            continue;
        if (parts.at(0).startsWith(QLatin1String("Hardware")))
            info.hardware = parts.at(1).trimmed();
        else if (parts.at(0).startsWith(QLatin1String("Serial")))
            info.serial = parts.at(1).trimmed();
    }
    return info;
}

} // namespace

QString deriveSerialCode(const SerialCodeSources& sources)
{
    std::optional<QString> machineId;
    if (const std::optional<QString> id = trimmedContent(sources.machineIdFile))
        machineId = QStringLiteral("LinuxMachineId:") + *id;
    const std::optional<QString> fromFile = codeOfFile(sources.serialCodeFile);
    const CpuInfo cpu = readCpuInfo(sources.cpuInfoFile);

    if (fromFile)
        return *fromFile;
    if (cpu.hardware && cpu.serial) {
        if (cpu.hardware->startsWith(QLatin1String("BCM27")))
            return QStringLiteral("RPI:") + *cpu.serial;
        if (cpu.hardware->startsWith(QLatin1String("BCM28")))
            return QStringLiteral("RPI3:") + *cpu.serial;
    }
    if (machineId)
        return *machineId;
    return QString();
}
