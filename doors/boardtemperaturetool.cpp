/*
 * Runs the temperature tool with "measure_temp", waits within the two limits, kills it if it still
 * runs, and turns its standard output into a Reading through parse(). A missing program file gives
 * Missing without starting anything.
 */
#include "doors/boardtemperaturetool.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <utility>

QString BoardTemperatureTool::defaultProgram()
{
    return QStringLiteral("/opt/vc/bin/vcgencmd");
}

BoardTemperatureTool::BoardTemperatureTool(QString program, std::chrono::milliseconds outputWait,
                                           std::chrono::milliseconds finishWait)
    : m_program(std::move(program)), m_outputWait(outputWait), m_finishWait(finishWait)
{}

BoardTemperatureTool::Reading BoardTemperatureTool::measure() const
{
    if (!QFileInfo::exists(m_program))
        return Reading{Outcome::Missing, 0.0f};

    QProcess process;
    process.start(m_program, QStringList{QStringLiteral("measure_temp")}, QIODevice::ReadWrite);
    // The waits' results are ignored: a tool that fails to start or stays silent leaves empty
    // output, which parse() reads as Unreadable.
    process.waitForReadyRead(int(m_outputWait.count()));
    // The whole answer is read once the tool has ended: a first read may
    // hold only part of it.
    process.waitForFinished(int(m_finishWait.count()));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(int(m_finishWait.count()));
    }
    return parse(QString::fromLocal8Bit(process.readAllStandardOutput()));
}

BoardTemperatureTool::Reading BoardTemperatureTool::parse(const QString& answer)
{
    const QStringList fields = answer.split(QLatin1Char('='));
    if (fields.size() != 2)
        return Reading{Outcome::Unreadable, 0.0f};
    bool ok = false;
    // For "temp=47.2'C\n" the second field is cut at the quote to "47.2", read as 47.2.
    const float value = fields.at(1).split(QLatin1Char('\'')).first().toFloat(&ok);
    if (!ok)
        return Reading{Outcome::NotANumber, 0.0f};
    return Reading{Outcome::Number, value};
}
