#pragma once

// Runs the test binary itself again as a child process, marked by one
// environment variable, for behaviour that ends the program. The child's
// main() checks the variable and runs the scenario instead of the tests.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace TestSupport {

struct ChildResult
{
    // False when the child did not end within the (generous) bound.
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray standardError;
};

ChildResult runSelfAsChild(const char* environmentName, const QByteArray& scenario);

// Starts a program of this build (the test itself, a tool): a cross-built
// program runs under the build's emulator, as CTest runs the test.
void startBuiltProgram(QProcess& process, const QString& program, const QStringList& arguments = {});

} // namespace TestSupport
