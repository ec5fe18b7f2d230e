import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A courier's pages while a door they asked for is still opening, in a
// cabinet of their own: the doors these openings fire have their lock times
// on the board afterwards, which would shorten what the slow openings'
// doors wait behind.
PageTestCase {
    id: testCase
    name: "UnfinishedOpenings"

    // Doors 1-10 (medium, ambient), one to a board.
    function initTestCase() {
        for (var m = 1; m <= 10; ++m)
            pages.storeDoor({ "number": String(m), "board": m, "size": 2 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
    }

    // A courier's page finishes nothing while the opening of a door it
    // pressed has not had its end: its finish (or advance) button stays
    // disabled until the door has opened and been shut again. Were it not,
    // the courier could end a collection, a deposit or a modification with
    // the door still opening, and the opening's outcome would come to a page
    // that had moved on (hiding its closing message). The board answers the
    // lock commands busy for a while, so the opening lasts some seconds.
    function test_nothingFinishedWhileAnOpeningRuns_data() {
        return [
            { tag: "collection", parcel: "300000021_1", digits: "3000000211", door: "1", finish: "finishButton" },
            { tag: "modification", parcel: "300000022_2", digits: "3000000222", door: "2", finish: "advanceButton" },
            { tag: "deposit", parcel: "300000023_3", digits: "3000000233", door: "", finish: "finishButton" }
        ]
    }

    function test_nothingFinishedWhileAnOpeningRuns(data) {
        pages.addParcel({ "number": data.parcel, "state": data.door ? 3 : 1,
                          "doors": data.door ? [ data.door ] : [] })
        openWindow()
        var menu = loginCourier("1234", "4321")
        var page = null
        if (data.tag === "collection") {
            tapChild(menu, "collectIcon")
            tapChild(waitForPageWith("keyboardIcon"), "keyboardIcon")
        } else {
            tapChild(menu, data.tag === "deposit" ? "depositIcon" : "modifyIcon")
        }
        var search = waitForPage("SearchParcel")
        typeOnKeypad(search, data.digits)
        tapChild(search, "confirmButton")
        page = waitForCurrent(function (current) { return current.parcelNumber === data.parcel }, "the page of "
                              + data.parcel)
        var finish = child(page, data.finish)
        var doorPage = child(page, "DoorOpenPage")
        for (var board = 1; board <= 10; ++board)
            pages.keepBusy(board, 4000)
        if (data.door)
            tapChild(page, "door" + data.door)
        else
            tapChild(page, "ambientMediumButton")
        var polls = 0
        while (!(shown(doorPage) && doorPage.opacity === 1) && polls < 600) {
            verify(finish.disabled, data.finish + " enabled while the door is opening, after " + polls * 50 + " ms")
            wait(50)
            ++polls
        }
        verify(polls > 40, "the door opened at once: its board was not busy")
        var number = doorPage.doorNumber
        compare(doorPage.topMessage, "PORTA ABERTA")
        closeDoor(Number(number), number)
        waitHidden(doorPage)
        if (data.tag === "deposit")
            cancel(child(page, "finishConfirmation"))
        tryVerify(function () { return !finish.disabled }, doorWait, data.finish + " stays disabled after the door was shut")
    }
}
