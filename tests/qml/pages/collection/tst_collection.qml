import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A courier collects a parcel: found by number or in the list, every door
// opened and counted once, the finish confirmed; the doors are given up only
// with the confirmed collection.
PageTestCase {
    id: testCase
    name: "CourierCollection"

    // Doors 1-8 ambient small; door n on board n.
    function initTestCase() {
        for (var n = 1; n <= 8; ++n)
            pages.storeDoor({ "number": String(n), "board": n, "temperature": 1, "size": 1 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
    }

    function initTest() {
        fixture.setSetting("courier.door.open_exceed_time", "60000")
        fixture.setSetting("courier.door.open_exceed_time_inhibit", "60000")
    }

    function toCollectionMenu() {
        openWindow()
        tapChild(loginCourier("1234", "4321"), "collectIcon")
        var menu = waitForPageWith("keyboardIcon")
        compare(menu.title, "RECOLHER ENCOMENDA")
        return menu
    }

    function toSearch(menu) {
        tapChild(menu, "keyboardIcon")
        var search = waitForPage("SearchParcel")
        compare(search.title, "recolher encomenda")
        return search
    }

    function isCollectionPage(page) {
        return page.title === "RECOLHER ENCOMENDA" && findChild(page, "finishButton") !== null
    }

    function toCollection(digits, number) {
        var menu = toCollectionMenu()
        var search = toSearch(menu)
        typeOnKeypad(search, digits)
        tapChild(search, "confirmButton")
        var page = waitForCurrent(isCollectionPage, "the collection page")
        compare(page.parcelNumber, number)
        return page
    }

    // Presses a door's button and closes the door again.
    function empty(page, number) {
        tapChild(page, "door" + number)
        var doorPage = waitDoorPage(page)
        compare(doorPage.doorNumber, number)
        compare(doorPage.bottomMessage, "RECOLHA O(S) VOLUME(S) E FECHE A PORTA PARA CONTINUAR")
        closeDoor(Number(number), number)
        waitHidden(doorPage)
    }

    function deletedFlags(number) {
        var doors = pages.parcelRow(number).doors
        var flags = []
        for (var i = 0; i < doors.length; ++i)
            flags.push(doors[i].number + (doors[i].deleted ? " deleted" : " kept"))
        return flags
    }

    function test_collectCountAndFinish() {
        pages.addParcel({ "number": "400000001_1", "state": 3, "doors": [ "1", "2" ] })
        var page = toCollection("4000000011", "400000001_1")
        var finishButton = child(page, "finishButton")
        verify(finishButton.disabled)

        empty(page, "1")
        verify(finishButton.disabled)
        // The same door again counts once.
        empty(page, "1")
        compare(page.nDoorsOpen, 1)
        verify(finishButton.disabled)
        empty(page, "2")
        compare(page.nDoorsOpen, 2)
        verify(!finishButton.disabled)

        // A cancelled question gives nothing up.
        tap(finishButton)
        var closing = waitShown(child(page, "closingQuestion"))
        compare(closing.boxSubtitle, "CONFIRMA TER RECOLHIDO TODOS OS VOLUMES DESTA ENCOMENDA?")
        cancel(closing)
        waitHidden(closing)
        compare(deletedFlags("400000001_1"), [ "1 kept", "2 kept" ])
        compare(pages.parcelRow("400000001_1").state, 3)

        tap(finishButton)
        accept(child(page, "closingQuestion"))
        var message = waitShown(overlay(page, "message"))
        compare(message.message, "ENCOMENDA RECOLHIDA COM SUCESSO!")
        compare(deletedFlags("400000001_1"), [ "1 deleted", "2 deleted" ])
        var row = pages.parcelRow("400000001_1")
        compare(row.state, 5)
        compare(row.history[row.history.length - 1].accessId, 17)
        compare(row.temperatures, 2)
        verify(!pages.doorRow("1").assigned)

        // Back to the collection menu, whose list is now empty.
        accept(message)
        var menu = waitForPageWith("keyboardIcon")
        tapChild(menu, "listIcon")
        var list = waitForPageWith("parcelList")
        verify(child(list, "noData").visible)
        verify(!child(list, "upButton").visible)
        verify(!child(list, "downButton").visible)
        verify(!child(list, "forwardButton").visible)
    }

    // A door inhibited during the collection leaves the parcel and the
    // count, so the finish waits only for the others.
    function test_inhibitedDoorLeavesTheCount() {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        pages.addParcel({ "number": "400000002_2", "state": 4, "doors": [ "3", "4" ] })
        var page = toCollection("4000000022", "400000002_2")
        var finishButton = child(page, "finishButton")
        tapChild(page, "door3")
        var doorPage = waitDoorPage(page)
        tryCompare(doorPage, "acceptButtonText", "inibir", doorWait)
        tapChild(doorPage, "acceptButton")
        accept(child(page, "inhibitQuestion"))
        waitHidden(doorPage)
        compare(page.nDoorsOpen, 0)
        compare(page.parcel.associatedDoors, 1)
        var door = pages.doorRow("3")
        verify(door.inhibited)
        compare(door.events[door.events.length - 1].reason, 7)
        closeDoor(3, "3")
        verify(finishButton.disabled)
        empty(page, "4")
        verify(!finishButton.disabled)
    }

    // Door 5 raises its alarm, the courier touches "inibir", and the door
    // then closes normally: the question goes with it, and the door stays
    // in service, on the parcel and in the count.
    function test_inhibitQuestionGoesWithItsDoor() {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        pages.addParcel({ "number": "400000006_6", "state": 3, "doors": [ "5" ] })
        var page = toCollection("4000000066", "400000006_6")
        tapChild(page, "door5")
        waitDoorPage(page)
        inhibitQuestionGoesWithItsDoor(page, "5")
        compare(page.nDoorsOpen, 1)
        compare(page.parcel.associatedDoors, 1)
        verify(!child(page, "finishButton").disabled)
    }

    // Door 8 raises its alarm and closes as the courier touches "inibir":
    // the door page, going away, asks nothing, and the door stays in
    // service, on the parcel and in the count, which the collection then
    // finishes with.
    function test_alarmTouchedAsItsDoorCloses() {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        pages.addParcel({ "number": "400000007_7", "state": 3, "doors": [ "8" ] })
        var page = toCollection("4000000077", "400000007_7")
        tapChild(page, "door8")
        waitDoorPage(page)
        alarmTouchedAsItsDoorCloses(page, "8")
        compare(page.nDoorsOpen, 1)
        compare(page.parcel.associatedDoors, 1)
        tapChild(page, "finishButton")
        accept(child(page, "closingQuestion"))
        waitShown(overlay(page, "message"))
        compare(pages.parcelRow("400000007_7").state, 5)
        compare(deletedFlags("400000007_7"), [ "8 deleted" ])
    }

    // The list shows the parcels a courier may collect; the forward button
    // collects the one in the highlight.
    function test_list() {
        pages.addParcel({ "number": "400000003_3", "state": 3, "doors": [ "5" ] })
        pages.addParcel({ "number": "400000004_4", "state": 1, "doors": [ "6" ] })
        pages.addParcel({ "number": "400000005_5", "state": 7, "doors": [ "7" ] })
        var menu = toCollectionMenu()
        tapChild(menu, "listIcon")
        var list = waitForPageWith("parcelList")
        var view = child(list, "parcelList")
        var numbers = []
        for (var i = 0; i < view.count; ++i)
            numbers.push(list.parcelList.at(i).number)
        verify(numbers.indexOf("400000003_3") >= 0, numbers.join(" "))
        verify(numbers.indexOf("400000004_4") >= 0, numbers.join(" "))
        verify(numbers.indexOf("400000005_5") < 0, numbers.join(" "))
        verify(!child(list, "noData").visible)
        compare(view.currentIndex, 0)
        tapChild(list, "downButton")
        compare(view.currentIndex, 1)
        var chosen = list.parcelList.at(1).number
        tapChild(list, "forwardButton")
        var page = waitForCurrent(isCollectionPage, "the collection page")
        compare(page.parcelNumber, chosen)
    }

    function test_refused_data() {
        return [
            { tag: "picked up", state: 7, text: "Encomenda já foi recolhida pelo cliente" },
            { tag: "finished", state: 6, text: "Encomenda já foi recolhida pelo cliente" },
            { tag: "collected", state: 5, text: "Encomenda foi recolhida" },
            { tag: "picked up with error", state: 8, text: "Encomenda não encontrada" }
        ]
    }

    function test_refused(data) {
        var number = "41000000" + data.state + "_1"
        pages.addParcel({ "number": number, "state": data.state })
        var search = toSearch(toCollectionMenu())
        typeOnKeypad(search, number.replace("_", ""))
        tapChild(search, "confirmButton")
        waitShown(child(search, "notFound"))
        compare(search.notFound, data.text)
        compare(currentPage(), search)
    }
}
