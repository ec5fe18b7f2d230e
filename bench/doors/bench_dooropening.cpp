// Time from a request to the door reported open, at the program's own
// intervals, over the real board controller on a pseudo-terminal whose peer
// plays the boards (the door rig of the tests). The figure to hold it
// against is what the door cannot do faster: the bolt, one reed poll
// (100 ms) and the stability interval (500 ms). Also counts the lock pulses
// per opening. Prints the figures; asserts nothing about them.

#include "doors/doorrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace DoorTest;

namespace {

constexpr int Openings = 8;

struct Figures
{
    std::vector<qint64> ms;
    int pulses = 0;
    int failures = 0;
};

Figures measure(int boltMs, int locks)
{
    DoorRig rig;
    QStringList addresses;
    for (int i = 0; i < locks; ++i)
        addresses << aux(5 + i);
    rig.addDoor(DoorRow("1", DB::DoorType::Internal, addresses));
    for (int i = 0; i < locks; ++i)
        rig.auxDoors[5 + i].openDelayMs = boltMs;
    Figures figures;
    if (!rig.startManager() || !rig.waitForReedPoll(5))
        return figures;
    Door* door = rig.door("1");
    for (int n = 0; n < Openings; ++n) {
        QSignalSpy settled(door, &Door::doorStateChanged);
        QSignalSpy failed(door, &Door::doorError);
        const int pulsesBefore = rig.pulseCount();
        QElapsedTimer clock;
        clock.start();
        door->open();
        if (!QTest::qWaitFor([&] { return !failed.isEmpty() || (!settled.isEmpty() && door->isDoorOpened()); },
                             30000)
            || !failed.isEmpty()) {
            ++figures.failures;
            continue;
        }
        figures.ms.push_back(clock.elapsed());
        figures.pulses += rig.pulseCount() - pulsesBefore;
        // Shut by hand, and again should a bolt that a later pulse released
        // swing the door open once more after its delay, as the rig's do.
        const auto shut = [&] {
            for (int i = 0; i < locks; ++i) {
                if (rig.hmi.auxReed[5 + i] != QList<QByteArray>{"0"})
                    rig.closeByHand(5 + i);
            }
            return door->isDoorClosed() && !door->isOpenRequested();
        };
        // A door that does not settle shut would make every later figure
        // that of a door standing open: the measuring ends there.
        if (!QTest::qWaitFor(shut, 10000)) {
            ++figures.failures;
            break;
        }
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "bolt_ms locks  floor_ms  min_ms  median_ms  max_ms  pulses/opening  failures\n";
    for (int locks : {1, 2}) {
        for (int bolt : {0, 300, 700}) {
            Figures f = measure(bolt, locks);
            std::sort(f.ms.begin(), f.ms.end());
            const qint64 floor = bolt + 100 + 500;
            if (f.ms.empty()) {
                out << bolt << "  " << locks << "  no opening measured, failures " << f.failures << "\n";
                continue;
            }
            out << qSetFieldWidth(7) << bolt << qSetFieldWidth(6) << locks << qSetFieldWidth(10) << floor
                << qSetFieldWidth(8) << f.ms.front() << qSetFieldWidth(11) << f.ms[f.ms.size() / 2]
                << qSetFieldWidth(8) << f.ms.back() << qSetFieldWidth(16)
                << QString::number(double(f.pulses) / double(f.ms.size()), 'f', 2) << qSetFieldWidth(10)
                << f.failures << qSetFieldWidth(0) << "\n";
            out.flush();
        }
    }
    return 0;
}
