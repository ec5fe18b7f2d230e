/*
 * Checks a database path with stat and access before SQLite touches it. It returns a readable
 * reason for the first condition that fails, or a null text when all pass.
 */
#include "app/databasefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString databaseFileProblem(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat status{};
    // stat follows symbolic links, so a link to a regular file passes. Only ENOENT is reported as
    // absence; other errors give the system message.
    if (::stat(file.constData(), &status) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("it does not exist");
        return QStringLiteral("it cannot be reached (%1)").arg(systemError());
    }
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    // access() asks the kernel, which knows read-only mounts and the
    // privileges of this process as well as the file's mode.
    if (::access(file.constData(), R_OK | W_OK) != 0)
        return QStringLiteral("it cannot be written (%1)").arg(systemError());
    // absolutePath resolves a relative path against the current directory, so a bare file name
    // checks the working directory.
    const QString folder = QFileInfo(path).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("its folder %1 cannot be written (%2), where SQLite keeps its journal")
            .arg(folder, systemError());
    // A null QString, which callers test with isEmpty.
    return QString();
}
