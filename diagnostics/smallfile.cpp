#include "diagnostics/smallfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DebugEngine {

namespace {

std::optional<QByteArray> refuse(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes, QString* error)
{
    // Not blocking: opening a FIFO that no one writes returns at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(error, QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(error, file.errorString());
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return refuse(error, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return refuse(error, QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    if (status.st_size > maxBytes)
        return refuse(error, tooLarge);
    // The size may change while it is read: what is read counts.
    const QByteArray content = file.read(maxBytes + 1);
    if (content.size() > maxBytes)
        return refuse(error, tooLarge);
    return content;
}

} // namespace DebugEngine
