import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// Openings that outlast the parcel door's confirmation check (ten seconds
// after the request), and states a door tells with no outcome of its
// opening, at the program's intervals: the customer's pickup page shows
// the door opening until the opening's outcome, moves on once on it, and
// names a failed door at the end.
PageTestCase {
    id: testCase
    name: "SlowOpenings"

    // Door n sits on board n; door 18 has two leaves, on boards 18 and 19,
    // and is colder than the others, so it opens first in its parcel.
    function initTestCase() {
        for (var n = 14; n <= 17; ++n)
            pages.storeDoor({ "number": String(n), "board": n })
        pages.storeDoor({ "number": "18", "boards": [ 18, 19 ], "temperature": 2 })
        pages.storeDoor({ "number": "20", "board": 20 })
        // One door of a kind each for the courier's deposits: the door asked
        // for is the one the test makes slow. Doors 1-10 (medium) are asked
        // all at once ahead of one of them.
        for (var m = 1; m <= 10; ++m)
            pages.storeDoor({ "number": String(m), "board": m, "size": 2 })
        pages.storeDoor({ "number": "11", "board": 11, "temperature": 1, "size": 4 })
        pages.storeDoor({ "number": "12", "board": 12, "temperature": 2, "size": 4 })
        pages.storeDoor({ "number": "13", "board": 13, "temperature": 3, "size": 4 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
    }

    // An opening that lasts past the parcel door's confirmation check (ten
    // seconds after the request), at the program's intervals: the page
    // shows the door opening until the opening's outcome, and opens the next
    // door only after it. The board answers the slow door's lock commands
    // busy for a while from its request on; the bolt moves once one gets
    // through. A first opening's tries, every lock command re-sent while the
    // board is busy, take some twelve seconds: busy for longer, it fails;
    // busy for eleven, its last try opens the door just after.
    function test_slowOpening_data() {
        return [
            { tag: "board busy through every try, 12 s and more", doors: [ "14", "15" ], code: "141414",
              busy: 15000, opens: false },
            { tag: "bolt opening at 11 s", doors: [ "16", "17" ], code: "161616", busy: 11000, opens: true }
        ]
    }

    function test_slowOpening(data) {
        var parcel = "C-" + data.doors[0]
        pages.addParcel({ "number": parcel, "code": data.code, "doors": data.doors })
        openWindow()
        enterCode(data.code)
        var page = waitForPage("CourierPickupParcel")
        // The doors open in the parcel's own order.
        var slow = page.parcel.getDoor(1).number
        var next = page.parcel.getDoor(2).number
        var seen = watchPage(page)
        var door = doorManager.getDoor(slow)
        var requestedAt = -1
        var asked = function () {
            requestedAt = Date.now() - seen.start
            pages.keepBusy(Number(slow), data.busy)
        }
        door.openCommandIssued.connect(asked)
        accept(child(page, "startQuestion"))
        if (data.opens) {
            waitShowing(seen, "PORTA ABERTA " + slow + " <b>1/2</b> PORTAS", 30000, requestedAt)
            closeDoor(Number(slow), slow)
        }
        waitShowing(seen, "PORTA ABERTA " + next + " <b>2/2</b> PORTAS", 40000, requestedAt)
        closeDoor(Number(next), next)
        var expected = [ "nothing", "Abrir porta... " + slow ]
        if (data.opens)
            expected.push("PORTA ABERTA " + slow + " <b>1/2</b> PORTAS")
        expected.push("Abrir porta... " + next, "PORTA ABERTA " + next + " <b>2/2</b> PORTAS")
        expected.push(data.opens ? "finish: ENCOMENDA RECOLHIDA COM SUCESSO!"
                                 : "finish: ENCOMENDA RECOLHIDA COM ERRO! (" + slow + ")")
        waitShowing(seen, expected[expected.length - 1], doorWait, requestedAt)
        door.openCommandIssued.disconnect(asked)
        compare(seen.shown, expected, shownSince(seen, requestedAt))
        // The slow door was shown opening for longer than the check took.
        verify(seen.times[2] - requestedAt > 10000, shownSince(seen, requestedAt))
        compare(pages.doorRow(slow).inhibited, !data.opens)
        compare(pages.parcelRow(parcel).state, data.opens ? 7 : 8)
    }

    // A door of two leaves whose opening waits for a busy board: a leaf
    // pushed and let go, which the door settles closed in, is no outcome of
    // the opening; its failure, told later, is. The page moves on once, on
    // the failure, and names the door at the end.
    function test_noOutcomeBeforeTheFailure() {
        pages.addParcel({ "number": "C-18", "code": "181818", "doors": [ "18", "20" ] })
        openWindow()
        enterCode("181818")
        var page = waitForPage("CourierPickupParcel")
        compare(page.parcel.getDoor(1).number, "18")
        var seen = watchPage(page)
        var door = doorManager.getDoor("18")
        var settles = 0
        var settled = function () { settles += 1 }
        door.doorStateChanged.connect(settled)
        // Busy through every try of the opening (some twelve seconds).
        pages.keepBusy(18, 60000)
        pages.keepBusy(19, 60000)
        accept(child(page, "startQuestion"))
        waitShowing(seen, "Abrir porta... 18", doorWait, 0)
        pages.openByHand(18)
        tryVerify(function () { return door.state === 2 }, doorWait, "the leaf was not seen open")
        pages.closeByHand(18)
        tryVerify(function () { return settles === 1 }, doorWait, "the door did not settle")
        door.doorStateChanged.disconnect(settled)

        waitShowing(seen, "PORTA ABERTA 20 <b>2/2</b> PORTAS", 40000, 0)
        pages.keepBusy(18, 0)
        pages.keepBusy(19, 0)
        closeDoor(20, "20")
        waitShowing(seen, "finish: ENCOMENDA RECOLHIDA COM ERRO! (18)", doorWait, 0)
        compare(seen.shown, [ "nothing", "Abrir porta... 18", "Abrir porta... 20",
                              "PORTA ABERTA 20 <b>2/2</b> PORTAS", "finish: ENCOMENDA RECOLHIDA COM ERRO! (18)" ],
                shownSince(seen, 0))
        compare(pages.doorRow("18").inhibited, true)
        var events = pages.doorRow("18").events
        compare(events.length, 1)
        compare(events[0].reason, 8)
        compare(pages.parcelRow("C-18").state, 8)
    }

    // The same on a courier's deposit page, for a door asked for and for a
    // door opened again (pressed among the doors used): the page shows the
    // door open only once it has opened, takes it as shut (and asks to
    // finish) only once it was shut after that, and names a door that
    // failed. A check of the parcel door's own never stands in for either.
    // A door opened again has its lock time on the board already: its
    // tries, with the board busy, are over within the ten seconds. It waits
    // longer behind the lock commands of ten doors asked at once just
    // before it (their lock times and lock commands, twenty writes half a
    // second apart), as a door asked with many others does.
    function test_slowOpeningOnADeposit_data() {
        return [
            { tag: "board busy through every try, 12 s and more", door: "11", kind: "ambientExtraLarge",
              parcel: "300000011_1", digits: "3000000111", busy: 15000, opens: false, again: false },
            { tag: "bolt opening at 11 s", door: "12", kind: "cooledExtraLarge", parcel: "300000012_2",
              digits: "3000000122", busy: 11000, opens: true, again: false },
            { tag: "opened again behind ten doors asked at once", door: "13", kind: "frozenExtraLarge",
              parcel: "300000013_3", digits: "3000000133", busy: 0, opens: true, again: true }
        ]
    }

    function test_slowOpeningOnADeposit(data) {
        pages.addParcel({ "number": data.parcel, "state": 1 })
        openWindow()
        tapChild(loginCourier("1234", "4321"), "depositIcon")
        var search = waitForPage("SearchParcel")
        typeOnKeypad(search, data.digits)
        tapChild(search, "confirmButton")
        var page = waitForPage("ParcelManagement")
        compare(page.parcelNumber, data.parcel)
        var board = Number(data.door)
        if (data.again) {
            // Opened and shut once; the finish question is put off.
            tapChild(page, data.kind + "Button")
            compare(waitDoorPage(page).doorNumber, data.door)
            closeDoor(board, data.door)
            cancel(child(page, "finishConfirmation"))
            waitHidden(child(page, "finishConfirmation"))
        }
        var seen = watchDeposit(page)
        var door = doorManager.getDoor(data.door)
        var requestedAt = -1
        var asked = function () {
            requestedAt = Date.now() - seen.start
            pages.keepBusy(board, data.busy)
        }
        door.openCommandIssued.connect(asked)
        if (data.again) {
            // The wait rests on twenty writes ahead: a door among the ten
            // opened before has its lock time on the board, and fewer.
            for (var b = 1; b <= 10; ++b)
                compare(pages.activations(b), 0, "door " + b + " was opened before this row")
            for (var n = 1; n <= 10; ++n)
                doorManager.getDoor(String(n)).open()
            tapChild(page, "usedDoor" + data.door)
        } else {
            tapChild(page, data.kind + "Button")
        }
        verify(requestedAt >= 0, "the door was not asked to open")
        var expected = [ "nothing" ]
        if (data.opens) {
            expected.push("PORTA ABERTA " + data.door)
            waitShowing(seen, expected[1], 30000, requestedAt)
            closeDoor(board, data.door)
            expected.push("finish question")
        } else {
            expected.push("message: Não foi possível abrir a porta № " + data.door + ".")
        }
        waitShowing(seen, expected[expected.length - 1], 30000, requestedAt)
        door.openCommandIssued.disconnect(asked)
        compare(seen.shown, expected, shownSince(seen, requestedAt))
        // The page showed nothing new for longer than the check took.
        verify(seen.times[1] - requestedAt > 10000, shownSince(seen, requestedAt))
        compare(pages.parcelRow(data.parcel).state, 2)
        compare(pages.doorRow(data.door).inhibited, false)
        if (data.again) {
            for (var k = 1; k <= 10; ++k)
                closeDoor(k, String(k))
        }
    }
}
