import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A courier modifies a deposited parcel: doors reopened, doors added on the
// add-door page, doors left empty marked and given up with the confirmed
// modification.
PageTestCase {
    id: testCase
    name: "CourierModification"

    // Doors 1-8 ambient small, 9 and 10 cooled large, 11-13 ambient medium,
    // 14-16 frozen small, 17 frozen medium; door n on board n.
    function initTestCase() {
        for (var n = 1; n <= 8; ++n)
            pages.storeDoor({ "number": String(n), "board": n, "temperature": 1, "size": 1 })
        pages.storeDoor({ "number": "9", "board": 9, "temperature": 2, "size": 3 })
        pages.storeDoor({ "number": "10", "board": 10, "temperature": 2, "size": 3 })
        for (n = 11; n <= 13; ++n)
            pages.storeDoor({ "number": String(n), "board": n, "temperature": 1, "size": 2 })
        for (n = 14; n <= 16; ++n)
            pages.storeDoor({ "number": String(n), "board": n, "temperature": 3, "size": 1 })
        pages.storeDoor({ "number": "17", "board": 17, "temperature": 3, "size": 2 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
    }

    function initTest() {
        fixture.setSetting("courier.door.open_exceed_time", "60000")
        fixture.setSetting("courier.door.open_exceed_time_inhibit", "60000")
        fixture.setSetting("door.open_exceed_time", "60000")
    }

    function toModificationSearch() {
        openWindow()
        tapChild(loginCourier("1234", "4321"), "modifyIcon")
        var search = waitForPage("SearchParcel")
        compare(search.title, "Alterar encomenda")
        return search
    }

    function toModification(digits, number) {
        var search = toModificationSearch()
        typeOnKeypad(search, digits)
        tapChild(search, "confirmButton")
        var page = waitForPage("ModifyParcel")
        compare(page.parcelNumber, number)
        return page
    }

    function doorButton(page, number) {
        return child(page, "door" + number)
    }

    // Reopens a door of the parcel and closes it again.
    function reopen(page, number) {
        tap(doorButton(page, number))
        compare(waitDoorPage(page).doorNumber, number)
        verify(shown(child(page, "closedDoorsNotice")))
        closeDoor(Number(number), number)
        waitHidden(child(page, "DoorOpenPage"))
        waitHidden(child(page, "closedDoorsNotice"))
    }

    // The add-door page: one door of the kind asked for, opened and closed.
    function addDoor(page, kind) {
        tapChild(page, "addDoorButton")
        var addPage = waitForPageWith("doorTypes")
        compare(addPage.title, "ALTERAR ENCOMENDA")
        tapChild(addPage, kind + "Button")
        var number = waitDoorPage(addPage).doorNumber
        closeDoor(Number(number), number)
        waitHidden(child(addPage, "DoorOpenPage"))
        tapChild(addPage, "advanceButton")
        compare(waitForPage("ModifyParcel"), page)
        return number
    }

    function test_modifyAddAndMark() {
        pages.addParcel({ "number": "300000001_1", "state": 3, "doors": [ "1", "2" ] })
        var page = toModification("3000000011", "300000001_1")
        var advance = child(page, "advanceButton")
        verify(advance.disabled)

        reopen(page, "1")
        verify(!advance.disabled)
        verify(Qt.colorEqual(doorButton(page, "1").backgroundColor, page.invertedColor))
        var added = addDoor(page, "ambientSmall")
        verify(added !== "1" && added !== "2")
        doorButton(page, added)

        tap(advance)
        var emptyQuestion = waitShown(child(page, "emptyDoorQuestion"))
        compare(emptyQuestion.boxSubtitle, "NAS ALTERAÇÕES QUE REALIZOU,\nDEIXOU ALGUMA PORTA VAZIA?")
        accept(emptyQuestion)
        waitHidden(emptyQuestion)
        verify(page.markDeletion)
        compare(page.description, "SELECIONE A PORTA QUE DEIXOU VAZIA")
        compare(advance.text, "CONCLUIR ALTERAÇÃO")
        verify(!child(page, "addDoorButton").visible)
        // Only reopened doors take part in the marking.
        verify(doorButton(page, "2").disabled)
        verify(doorButton(page, added).disabled)
        var mark = child(page, "door1EmptyMark")
        tap(doorButton(page, "1"))
        verify(mark.visible)
        tap(doorButton(page, "1"))
        verify(!mark.visible)
        tap(doorButton(page, "1"))
        verify(mark.visible)

        tap(advance)
        var closing = waitShown(child(page, "closingQuestion"))
        compare(closing.boxTitle, "CONCLUIR ALTERAÇÃO")
        accept(closing)
        var message = waitShown(overlay(page, "message"))
        compare(message.message, "ENCOMENDA ALTERADA COM SUCESSO!")
        compare(message.acceptButtonText, "aceitar")
        var row = pages.parcelRow("300000001_1")
        compare(row.state, 4)
        compare(row.history[row.history.length - 1].agentType, 2)
        compare(row.history[row.history.length - 1].accessId, 17)
        compare(row.doors, [ { "number": "1", "deleted": true }, { "number": "2", "deleted": false },
                             { "number": added, "deleted": false } ])
        accept(message)
        waitForPage("SearchParcel")
    }

    // "AVANÇAR": the empty-door question only after a door was reopened;
    // "no" leads to the closing question, a door marked and unmarked again
    // is kept, and a cancelled closing question stores nothing.
    function test_closingPaths_data() {
        return [
            { tag: "added only", digits: "3000000022", number: "300000002_2", state: 3, doors: [ "3" ],
              reopen: false },
            // A parcel modified before stays Modified: no change, no new
            // history row.
            { tag: "reopened, none left empty", digits: "3000000033", number: "300000003_3", state: 4,
              doors: [ "4" ], reopen: true }
        ]
    }

    function test_closingPaths(data) {
        pages.addParcel({ "number": data.number, "state": data.state, "doors": data.doors })
        var page = toModification(data.digits, data.number)
        if (data.reopen)
            reopen(page, data.doors[0])
        else
            addDoor(page, "ambientSmall")
        tapChild(page, "advanceButton")
        if (data.reopen) {
            var emptyQuestion = waitShown(child(page, "emptyDoorQuestion"))
            cancel(emptyQuestion)
            waitHidden(emptyQuestion)
        } else {
            verify(!shown(child(page, "emptyDoorQuestion")))
        }
        var closing = waitShown(child(page, "closingQuestion"))
        cancel(closing)
        waitHidden(closing)
        compare(pages.parcelRow(data.number).history.length, 1)
        tapChild(page, "advanceButton")
        if (data.reopen)
            cancel(child(page, "emptyDoorQuestion"))
        accept(child(page, "closingQuestion"))
        waitShown(overlay(page, "message"))
        var row = pages.parcelRow(data.number)
        compare(row.state, 4)
        compare(row.history.length, data.state === 4 ? 1 : 2)
        for (var i = 0; i < row.doors.length; ++i)
            verify(!row.doors[i].deleted, row.doors[i].number)
    }

    // A door that does not open on the add-door page is given up for
    // another of the same kind when one is free; when none is, the message
    // says so.
    function test_addedDoorDoesNotOpen() {
        pages.keepClosed(9)
        pages.keepClosed(10)
        pages.addParcel({ "number": "300000004_4", "state": 3, "doors": [ "5" ] })
        var page = toModification("3000000044", "300000004_4")
        tapChild(page, "addDoorButton")
        var addPage = waitForPageWith("doorTypes")
        compare(child(addPage, "cooledLargeCounter").text, "2")
        tapChild(addPage, "cooledLargeButton")
        var message = waitShown(overlay(addPage, "message"), 30000)
        var first = addPage.door.number
        compare(message.message, "Não foi possível abrir a porta № " + first + ".")
        compare(message.secondaryMessage, "O sistema irá escolher outra porta")
        compare(message.acceptButtonText, "escolher outra porta")

        accept(message)
        tryVerify(function () { return addPage.door && addPage.door.number !== first }, doorWait)
        var second = addPage.door.number
        var door = pages.doorRow(first)
        verify(door.inhibited)
        compare(door.events[door.events.length - 1].reason, 5)
        tryVerify(function () { return shown(message) && message.message.indexOf(second) >= 0 }, 30000)
        compare(message.secondaryMessage, "portas frio grande esgotadas, porfavor escolha outra configuração")
        var row = pages.parcelRow("300000004_4")
        compare(row.doors, [ { "number": "5", "deleted": false }, { "number": first, "deleted": true },
                             { "number": second, "deleted": false } ])
    }

    // A door that does not open on the add-door page: "escolher outra
    // porta" touched, and touched again as the message fades, gives the
    // failed door up for one other door, which is neither given up nor
    // followed by a third.
    function test_anotherDoorChosenOnce() {
        for (var board = 14; board <= 16; ++board)
            pages.keepClosed(board)
        pages.addParcel({ "number": "300000005_5", "state": 3, "doors": [ "17" ] })
        var page = toModification("3000000055", "300000005_5")
        tapChild(page, "addDoorButton")
        var addPage = waitForPageWith("doorTypes")
        tapChild(addPage, "frozenSmallButton")
        var message = waitShown(overlay(addPage, "message"), 30000)
        var first = addPage.door.number
        compare(touchedAsItFades(message, ["acceptButton"], function () { accept(message) }), 1)
        var second = addPage.door.number
        verify(second !== first)
        var doors = pages.parcelRow("300000005_5").doors
        compare(doors, [ { "number": "17", "deleted": false }, { "number": first, "deleted": true },
                         { "number": second, "deleted": false } ], JSON.stringify(doors))
        verify(!pages.doorRow(second).inhibited, JSON.stringify(pages.doorRow(second).events))
        compare(child(addPage, "frozenSmallCounter").text, "1")
        // The second door does not open either: its opening ends before
        // the next test's, which would wait behind it.
        tryVerify(function () { return shown(message) && message.message.indexOf(second) >= 0 }, 30000)
    }

    // The add-door page, for a door whose alarm comes soon (the test sets
    // door.open_exceed_time short). On this page that one setting is both
    // the door's open time and the countdown after its alarm: the
    // countdown keeps the program's default, as on the other pages, where
    // it has a setting of its own. At 1.5 s it ran out on a loaded machine
    // before the door's closing was seen, and inhibited the door as left
    // open.
    function toAddDoorWithAlarm(page) {
        tapChild(page, "addDoorButton")
        var addPage = waitForPageWith("doorTypes")
        child(addPage, "inhibitCountdown").interval = 60000
        return addPage
    }

    // A door reopened here, or added on the add-door page, raises its
    // alarm; the courier touches "inibir", and the door then closes
    // normally: the question goes with it, and the door stays on the parcel.
    function test_inhibitQuestionGoesWithItsDoor_data() {
        return [
            { tag: "modification page", added: false, digits: "3000000066", number: "300000006_6", door: "6" },
            { tag: "add-door page", added: true, digits: "3000000077", number: "300000007_7", door: "7" }
        ]
    }

    function test_inhibitQuestionGoesWithItsDoor(data) {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        fixture.setSetting("door.open_exceed_time", "1500")
        pages.addParcel({ "number": data.number, "state": 3, "doors": [ data.door ] })
        var page = toModification(data.digits, data.number)
        var number = data.door
        if (data.added) {
            page = toAddDoorWithAlarm(page)
            tapChild(page, "ambientSmallButton")
            number = waitDoorPage(page).doorNumber
        } else {
            tap(doorButton(page, number))
            waitDoorPage(page)
        }
        inhibitQuestionGoesWithItsDoor(page, number)
        waitHidden(child(page, "DoorOpenPage"))
        var doors = pages.parcelRow(data.number).doors
        verify(doors.some(function (door) { return door.number === number && !door.deleted }),
               JSON.stringify(doors))
    }

    // A door reopened here, or added on the add-door page, raises its
    // alarm and closes as the courier touches "inibir": the door page,
    // going away, asks nothing, and the door stays in service on the
    // parcel.
    function test_alarmTouchedAsItsDoorCloses_data() {
        return [
            { tag: "modification page", added: false, digits: "3000000088", number: "300000008_8", door: "11" },
            { tag: "add-door page", added: true, digits: "3000000099", number: "300000009_9", door: "12" }
        ]
    }

    function test_alarmTouchedAsItsDoorCloses(data) {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        fixture.setSetting("door.open_exceed_time", "1500")
        pages.addParcel({ "number": data.number, "state": 3, "doors": [ data.door ] })
        var page = toModification(data.digits, data.number)
        var number = data.door
        if (data.added) {
            page = toAddDoorWithAlarm(page)
            tapChild(page, "ambientMediumButton")
            number = waitDoorPage(page).doorNumber
            compare(number, "13")
        } else {
            tap(doorButton(page, number))
            waitDoorPage(page)
        }
        alarmTouchedAsItsDoorCloses(page, number)
        var doors = pages.parcelRow(data.number).doors
        verify(doors.some(function (door) { return door.number === number && !door.deleted }),
               JSON.stringify(doors))
    }

    function test_refused_data() {
        return [
            { tag: "new", state: 1, text: "Encomenda ainda não foi depositada" },
            { tag: "loading", state: 2, text: "Encomenda ainda não foi depositada" },
            { tag: "collected", state: 5, text: "Encomenda já foi recolhida" },
            { tag: "finished", state: 6, text: "Encomenda já foi recolhida pelo cliente" },
            { tag: "picked up", state: 7, text: "Encomenda já foi recolhida pelo cliente" },
            { tag: "picked up with error", state: 8, text: "Encomenda não encontrada" }
        ]
    }

    function test_refused(data) {
        var number = "31000000" + data.state + "_1"
        pages.addParcel({ "number": number, "state": data.state })
        var search = toModificationSearch()
        typeOnKeypad(search, number.replace("_", ""))
        tapChild(search, "confirmButton")
        waitShown(child(search, "notFound"))
        compare(search.notFound, data.text)
        compare(currentPage(), search)
    }
}
