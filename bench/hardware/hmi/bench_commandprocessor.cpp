// The command processor's own cost per request: frame rendering, queueing,
// sequence stamping, decoding and dispatch to the callback, against the board
// simulator answering on the next pass of the event loop. Each reply queues
// the next request, as the drivers do. The CPU time includes the simulator's
// answers and Qt's timers, so it is an upper bound of the processor's share.
//
// The serial line is the limit it is measured against: at 115200 baud 8N1 a
// short frame of about 16 bytes takes some 1.4 ms each way.

#include "hardware/hmi/boardsimulator.h"
#include "hardware/hmi/commandprocessor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace KV::HardwareInterface::HMI;

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result
{
    double cpuMicros;
    double wallMicros;
    int failed;
};

// `send` queues one request with the given callback.
Result run(int count,
           const std::function<void(CommandProcessor&, int, CommandProcessor::ResponseCallback)>& send)
{
    CommandProcessorSimulator simulator;
    simulator.setAnswerDelay(0ms);
    CommandProcessor processor(simulator.get_transport());

    int done = 0;
    int failed = 0;
    QEventLoop loop;
    std::function<void(std::unique_ptr<Response>)> next = [&](std::unique_ptr<Response> reply) {
        if (!reply || reply->status != 0)
            ++failed;
        if (++done == count) {
            loop.quit();
            return;
        }
        send(processor, done, next);
    };

    QElapsedTimer wall;
    const double cpuStart = cpuSeconds();
    wall.start();
    send(processor, 0, next);
    loop.exec();
    const double cpu = cpuSeconds() - cpuStart;
    return Result{cpu * 1e6 / count, double(wall.nsecsElapsed()) / 1e3 / count, failed};
}

void report(const char* what, const Result& r)
{
    std::printf("%-40s %8.2f us CPU/request %8.2f us wall/request %s\n", what, r.cpuMicros, r.wallMicros,
                r.failed ? "(some requests failed!)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.critical=false");

    constexpr int Requests = 50000;
    // Warm-up: the parser tables, allocator and timer machinery.
    run(2000, [](CommandProcessor& p, int, auto done) { p.readI2CRegister(3, 3, std::move(done)); });

    report("register read (door, 1 data field)", run(Requests, [](CommandProcessor& p, int, auto done) {
               p.readI2CRegister(3, 3, std::move(done));
           }));
    report("register read (boards, 20 data fields)", run(Requests, [](CommandProcessor& p, int, auto done) {
               p.readI2CRegister(0, 10, std::move(done));
           }));
    report("board information", run(Requests, [](CommandProcessor& p, int, auto done) {
               p.sendRequest(std::make_unique<BoardInfoRequest>(), std::move(done), 0, 0);
           }));
    report("register read at mixed priorities", run(Requests, [](CommandProcessor& p, int i, auto done) {
               p.readI2CRegister(1 + i % 20, 11, 20 + i % 80, std::move(done));
           }));
    std::printf("goal: below 30 us CPU per request (2%% of a short frame's wire time)\n");
    return 0;
}
