import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A customer's pickup: the code typed on the keypad, the parcel's doors
// opened one after another, failures that end in PickedUpError, and an
// unpaid parcel released by the security guard's code.
PageTestCase {
    id: testCase
    name: "CustomerPickup"

    // Door n sits on board n; each test takes doors of its own, since an
    // inhibited door stays inhibited.
    function initTestCase() {
        for (var n = 1; n <= 15; ++n)
            pages.storeDoor({ "number": String(n), "board": n })
        verify(pages.reloadDoors())
        pages.addSecurityPin(31, "907733")
    }

    function initTest() {
        fixture.setSetting("pickup.door.open_exceed_time", "60000")
        fixture.setSetting("pickup.door.open_exceed_time_inhibit", "60000")
    }

    SignalSpy {
        id: closedSpy
        signalName: "closed"
    }

    function startPickup(doors) {
        var page = waitForPage("CourierPickupParcel")
        var question = child(page, "startQuestion")
        compare(question.boxTitle, doors === 1 ? "TEM 1 PORTA PARA ABRIR" : "TEM " + doors + " PORTAS PARA ABRIR")
        compare(question.boxSubtitle, "PRETENDE INICIAR O LEVANTAMENTO DA SUA ENCOMENDA?")
        accept(question)
        return page
    }

    // The door at that place of the parcel's list opens, and no later one.
    function waitOpened(page, index) {
        var door = page.parcel.getDoor(index)
        var number = door.number
        waitActivations(Number(number), 1)
        waitDoorOpen(number)
        var doorPage = child(page, "DoorOpenPage")
        tryCompare(doorPage, "topMessage", "PORTA ABERTA", doorWait)
        compare(doorPage.doorNumber, number)
        var total = page.doorsTotal
        compare(doorPage.bottomMessage, total === 1 ? "<b>1/1</b> PORTA" : "<b>" + index + "/" + total + "</b> PORTAS")
        for (var later = index + 1; later <= total; ++later)
            compare(pages.activations(Number(page.parcel.getDoor(later).number)), 0)
        return number
    }

    function lastHistory(number) {
        var history = pages.parcelRow(number).history
        return history[history.length - 1]
    }

    function test_pickupOpensDoorsInOrder() {
        pages.addParcel({ "number": "C1", "code": "111111", "doors": [ "1", "2", "3" ] })
        openWindow()
        enterCode("111111")
        var page = startPickup(3)
        for (var i = 1; i <= 3; ++i) {
            var number = waitOpened(page, i)
            closeDoor(Number(number), number)
        }
        var finish = waitShown(child(page, "finishMessage"))
        compare(finish.message, "ENCOMENDA RECOLHIDA COM SUCESSO!")
        compare(finish.secondaryMessage, "OBRIGADO")
        verify(finish.done)
        var row = pages.parcelRow("C1")
        compare(row.state, 7)
        compare(lastHistory("C1").agentType, 3)
        compare(lastHistory("C1").accessId, undefined)
        compare(row.temperatures, 3)
        accept(finish)
        waitForPage("ClientPickupMenu")
    }

    // Once the pickup is done, the door of it reports nothing more, even
    // when it opens and closes again, and the pickup is recorded once.
    function test_lateReportAfterTheEnd() {
        pages.addParcel({ "number": "C2", "code": "222222", "doors": [ "4" ] })
        openWindow()
        enterCode("222222")
        var page = startPickup(1)
        waitOpened(page, 1)
        closedSpy.target = page.parcel.getDoor(1)
        closedSpy.clear()
        closeDoor(4, "4")
        var finish = waitShown(child(page, "finishMessage"))
        compare(pages.parcelRow("C2").history.length, 2)
        compare(closedSpy.count, 1)
        // The door is opened and shut again by hand, and settles closed.
        var door = doorManager.getDoor("4")
        var settles = 0
        var settled = function () { settles += 1 }
        door.doorStateChanged.connect(settled)
        pages.openByHand(4)
        tryVerify(function () { return settles === 1 }, doorWait, "the door did not settle open")
        pages.closeByHand(4)
        tryVerify(function () { return settles === 2 }, doorWait, "the door did not settle closed")
        door.doorStateChanged.disconnect(settled)
        compare(closedSpy.count, 1)
        compare(pages.parcelRow("C2").history.length, 2)
        compare(pages.parcelRow("C2").temperatures, 1)
        verify(finish.done)
        compare(finish.message, "ENCOMENDA RECOLHIDA COM SUCESSO!")
    }

    // A door that fails ends the pickup in PickedUpError, inhibited by the
    // client with the reason of how it failed, and named at the end; the
    // next door opens all the same. The countdown to the automatic
    // inhibition is long where something else comes first.
    function test_doorFailure_data() {
        return [
            { tag: "left open", doors: [ "5", "6" ], how: "open", reason: 8, countdown: 1000 },
            { tag: "never opens", doors: [ "7", "8" ], how: "stuck", reason: 8, countdown: 60000 },
            { tag: "declared faulty", doors: [ "9", "10" ], how: "continue", reason: 9, countdown: 60000 }
        ]
    }

    function test_doorFailure(data) {
        fixture.setSetting("pickup.door.open_exceed_time", "1500")
        fixture.setSetting("pickup.door.open_exceed_time_inhibit", String(data.countdown))
        var number = "C-" + data.how
        var code = { "open": "333333", "stuck": "444444", "continue": "555555" }[data.how]
        pages.addParcel({ "number": number, "code": code, "doors": data.doors })
        openWindow()
        enterCode(code)
        var page = startPickup(2)
        var failing = page.parcel.getDoor(1).number
        var doorPage = child(page, "DoorOpenPage")
        if (data.how === "stuck") {
            pages.keepClosed(Number(failing))
        } else {
            waitOpened(page, 1)
            tryCompare(doorPage, "topMessage", "alarme de porta aberta", doorWait)
            compare(doorPage.bottomMessage,
                    "por favor feche a porta. Caso a porta se encontre fechada clique em continuar")
            compare(doorPage.acceptButtonText, "continuar")
            if (data.how === "continue")
                tapChild(doorPage, "acceptButton")
        }
        tryVerify(function () { return pages.doorRow(failing).inhibited === true }, doorWait,
                  "door " + failing + " was not inhibited")
        var events = pages.doorRow(failing).events
        compare(events[events.length - 1].reason, data.reason)
        if (data.how !== "stuck")
            closeDoor(Number(failing), failing)

        var next = waitOpened(page, 2)
        closeDoor(Number(next), next)
        var finish = waitShown(child(page, "finishMessage"))
        compare(finish.message, "ENCOMENDA RECOLHIDA COM ERRO!")
        compare(finish.secondaryMessage, "contacte assitência tecnica para resolver a situação")
        compare(finish.explanation, failing)
        compare(pages.parcelRow(number).state, 8)
        compare(pages.doorRow(next).inhibited, false)
    }

    // The first door raises its alarm and then closes: the alarm is over, and a
    // touch where "continuar" was, as the page takes the closing, does not
    // declare the closed door faulty; the pickup ends without error.
    function test_alarmEndsWithItsDoorClosing() {
        // Changed alone: the alarm comes after 1.5 s open instead of a
        // minute, within the test; the countdown after it stays the
        // program's (60 s), so that the door's closing, not an automatic
        // inhibition, is what ends the alarm.
        fixture.setSetting("pickup.door.open_exceed_time", "1500")
        pages.addParcel({ "number": "C-closed", "code": "515151", "doors": [ "14", "15" ] })
        openWindow()
        enterCode("515151")
        var page = startPickup(2)
        var first = waitOpened(page, 1)
        var doorPage = child(page, "DoorOpenPage")
        tryCompare(doorPage, "acceptButtonText", "continuar", doorWait)
        var touches = 0
        var touch = function (parcelDoor) {
            if (parcelDoor.number === first) {
                touches += 1
                mouseClick(child(doorPage, "acceptButton"))
            }
        }
        page.parcel.doorClosed.connect(touch)
        closeDoor(Number(first), first)
        tryVerify(function () { return touches > 0 }, doorWait, "the page was not told that door " + first + " closed")
        page.parcel.doorClosed.disconnect(touch)
        compare(touches, 1)
        var door = pages.doorRow(first)
        verify(!door.inhibited, "door " + first + " was inhibited: " + JSON.stringify(door.events))
        var next = waitOpened(page, 2)
        closeDoor(Number(next), next)
        var finish = waitShown(child(page, "finishMessage"))
        compare(finish.message, "ENCOMENDA RECOLHIDA COM SUCESSO!")
        compare(pages.parcelRow("C-closed").state, 7)
    }

    // The pickup page goes back once the pickup has ended, or before it
    // started; in between it stays.
    function test_pickupTimeout() {
        pages.addParcel({ "number": "C3", "code": "666666", "doors": [ "11" ] })
        openWindow()
        enterCode("666666")
        var page = startPickup(1)
        waitOpened(page, 1)
        AppStyle.pageTimeoutInterval = 300
        var pageTimer = child(window, "mainPageTimer")
        var expiries = 0
        pageTimer.triggered.connect(function () { expiries += 1 })
        tryVerify(function () { return expiries >= 2 }, 5000)
        compare(currentPage(), page)
        closeDoor(11, "11")
        waitForPage("greeting", 10000)
        compare(stack.depth, 1)
    }

    // A pickup the store refuses to record ends with the error message.
    function test_pickupNotStored() {
        pages.addParcel({ "number": "C7", "code": "121212", "doors": [ "13" ] })
        openWindow()
        enterCode("121212")
        var page = startPickup(1)
        waitOpened(page, 1)
        pages.refuseParcelChanges(true)
        closeDoor(13, "13")
        var finish = waitShown(child(page, "finishMessage"))
        pages.refuseParcelChanges(false)
        compare(finish.message, "ENCOMENDA RECOLHIDA COM ERRO!")
        compare(finish.secondaryMessage, "contacte assitência tecnica para resolver a situação")
        verify(finish.done)
        compare(pages.parcelRow("C7").state, 3)
        accept(finish)
        waitForPage("ClientPickupMenu")
    }

    // Confirm on an empty field sends nothing: no refusal shows, and the
    // code typed next is checked. A code shorter than the field is sent.
    function test_emptyCodeIsNotSent() {
        pages.addParcel({ "number": "C8", "code": "4242", "doors": [ "13" ] })
        openWindow()
        var authentication = enterCode("")
        verify(child(authentication, "errorText").state !== "fadeIn")
        compare(currentPage(), authentication)
        compare(authentication.state, "NORMAL_AUTH")
        typeOnKeypad(authentication, "4242")
        tapChild(authentication, "confirmButton")
        var page = waitForPage("CourierPickupParcel")
        compare(page.parcelNumber, "C8")
        cancel(child(page, "startQuestion"))
        waitForPage("ClientPickupMenu")
    }

    // An unpaid parcel: the notice, the guard's code refused, then accepted.
    function test_unpaidParcelReleasedByGuard() {
        pages.addParcel({ "number": "C4", "code": "777777", "amount": "12.50", "doors": [ "12" ] })
        openWindow()
        var authentication = enterCode("777777")
        var notice = waitForPage("clientParcelUnpaid")
        compare(notice.parcelNumber, "C4")
        var question = child(notice, "unpaidQuestion")
        compare(question.boxTitle, "PEDIR CÓDIGO DE DESBLOQUEIO")
        accept(question)
        compare(waitForPage("authentication"), authentication)
        compare(authentication.state, "PAYMENT_AUTH")
        compare(authentication.subtitle, "ENCOMENDA C4")
        compare(textOf(authentication, "paymentAmount"), "12.50 €")

        typeOnKeypad(authentication, "111111")
        tapChild(authentication, "confirmButton")
        waitShown(child(authentication, "errorText"))
        compare(textOf(authentication, "paymentField"), "")
        compare(pages.parcelRow("C4").paymentStatus, 2)

        typeOnKeypad(authentication, "907733")
        tapChild(authentication, "confirmButton")
        var page = waitForPage("CourierPickupParcel")
        compare(page.parcelNumber, "C4")
        compare(page.doorsTotal, 1)
        var row = pages.parcelRow("C4")
        compare(row.paymentStatus, 1)
        compare(lastHistory("C4").agentType, 4)
        compare(lastHistory("C4").accessId, 31)
        // Cancelled before it began: back to the client menu.
        cancel(child(page, "startQuestion"))
        waitForPage("ClientPickupMenu")
    }

    // The notice's cancel returns to the code; a parcel without doors
    // cannot be picked up.
    function test_unpaidCancelledAndParcelWithoutDoors() {
        pages.addParcel({ "number": "C5", "code": "888888", "amount": "3.00", "doors": [ "12" ] })
        pages.addParcel({ "number": "C6", "code": "999999", "doors": [] })
        openWindow()
        var authentication = enterCode("888888")
        cancel(child(waitForPage("clientParcelUnpaid"), "unpaidQuestion"))
        compare(waitForPage("authentication"), authentication)
        compare(authentication.state, "NORMAL_AUTH")

        typeOnKeypad(authentication, "999999")
        tapChild(authentication, "confirmButton")
        var message = waitShown(child(authentication, "noDoorsMessage"))
        compare(message.message, "A sua encomenda não tem portas associadas.")
        accept(message)
        waitForPage("ClientPickupMenu")
    }
}
