#pragma once

// The control board's temperature, as the board computer's own tool reports
// it ("temp=47.2'C"). The tool belongs to the platform; on a machine without
// it every reading reports it missing at once, without running anything.

#include <QString>

#include <chrono>

class BoardTemperatureTool
{
public:
    enum class Outcome
    {
        // The answer gave a number.
        Number,
        // The tool is not there.
        Missing,
        // The answer's value part is not a number.
        NotANumber,
        // No answer of the form label=value, or none at all.
        Unreadable,
    };

    struct Reading
    {
        Outcome outcome = Outcome::Unreadable;
        float value = 0.0f;
    };

    // The path of the tool on the board computer.
    static QString defaultProgram();

    // Waits up to `outputWait` for the tool's answer and then up to
    // `finishWait` for it to end; a tool still running then is killed.
    explicit BoardTemperatureTool(QString program = defaultProgram(),
                                  std::chrono::milliseconds outputWait = std::chrono::seconds(30),
                                  std::chrono::milliseconds finishWait = std::chrono::seconds(30));

    // Runs the tool once (blocking the caller meanwhile) and reads its
    // answer. The value is 0.0 unless the outcome is Number.
    Reading measure() const;

    // The reading of one answer text.
    static Reading parse(const QString& answer);

private:
    QString m_program;
    std::chrono::milliseconds m_outputWait;
    std::chrono::milliseconds m_finishWait;
};
