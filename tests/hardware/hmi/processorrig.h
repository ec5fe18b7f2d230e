#pragma once

// A command processor on a real serial transport over a pseudo-terminal,
// with a scripted peer as the HMI board, at the intervals of operation.

#include "hardware/hmi/commandprocessor.h"
#include "support/hardware/ptypeer.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace HmiTest {

using namespace std::chrono_literals;
using KV::HardwareInterface::HMI::CommandProcessor;
using KV::HardwareInterface::HMI::Response;

// The reply a well-behaved board gives to a request frame (payload without
// "$" and "#"), or nothing for frames it does not answer.
inline QList<QByteArray> boardReply(const QByteArray& payload)
{
    const QList<QByteArray> f = payload.split(',');
    const QByteArray type = f.value(1);
    const QByteArray seq = f.value(2);
    if (type == "1")
        return {"$0,1," + seq + ",0#"};
    if (type == "2")
        return {"$0,2," + seq + ",0," + f.value(4) + ",1#"};
    if (type == "4")
        return {"$0,4," + seq + ",0,1.2.3#"};
    if (type == "16")
        return {"$0,16," + seq + ",0#"};
    return {};
}

struct Rig
{
    explicit Rig(const CommandProcessor::Timing& timing = CommandProcessor::Timing())
    {
        using KV::HardwareInterface::HMI::Transport::RS232;
        processor = std::make_unique<CommandProcessor>(
            std::make_unique<RS232>(peer.slavePath(), QSerialPort::Baud115200, QSerialPort::Data8,
                                    QSerialPort::NoFlowControl, QSerialPort::OneStop, QSerialPort::NoParity));
        processor->setTiming(timing);
    }

    TestSupport::ScriptedPeer peer;
    std::unique_ptr<CommandProcessor> processor;
};

// Records every callback call as one line: "tag: none" or "tag: <type>/<seq>/<status>".
struct Calls
{
    CommandProcessor::ResponseCallback operator()(const QString& tag)
    {
        return [this, tag](std::unique_ptr<Response> reply) {
            lines << (reply ? QStringLiteral("%1: %2/%3/%4")
                                  .arg(tag)
                                  .arg(reply->type)
                                  .arg(reply->sequence())
                                  .arg(reply->status)
                            : tag + ": none");
            replies.push_back(std::move(reply));
        };
    }
    QStringList lines;
    std::vector<std::unique_ptr<Response>> replies;
};

} // namespace HmiTest
