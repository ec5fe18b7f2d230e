#include "childprocess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace TestSupport {

ChildResult runSelfAsChild(const char* environmentName, const QByteArray& scenario)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(environmentName), QString::fromLatin1(scenario));
    child.setProcessEnvironment(environment);
    startBuiltProgram(child, QCoreApplication::applicationFilePath());

    ChildResult result;
    // A sanitized child on a loaded machine may take a while to start.
    result.finished = child.waitForFinished(60000);
    if (!result.finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    result.exitStatus = child.exitStatus();
    result.exitCode = child.exitCode();
    result.standardError = child.readAllStandardError();
    return result;
}

void startBuiltProgram(QProcess& process, const QString& program, const QStringList& arguments)
{
#ifdef LOCKER_TEST_EMULATOR
    const QStringList emulator{LOCKER_TEST_EMULATOR};
    process.start(emulator.first(), emulator.mid(1) + QStringList{program} + arguments);
#else
    process.start(program, arguments);
#endif
}

} // namespace TestSupport
