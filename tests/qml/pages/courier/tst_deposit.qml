import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A courier's deposit: New → Loading at the first door, door after door,
// Ready on the confirmed finish; the door page over the deposit page while a
// door is open, its alarm, the inhibition by the courier or by the
// countdown, a door that does not open, and a door that was taken meanwhile.
PageTestCase {
    id: testCase
    name: "CourierDeposit"

    // Doors 1-6 ambient small, 7 cooled medium, 8 frozen large, 9 frozen
    // small; door n on board n.
    function initTestCase() {
        for (var n = 1; n <= 6; ++n)
            pages.storeDoor({ "number": String(n), "board": n, "temperature": 1, "size": 1 })
        pages.storeDoor({ "number": "7", "board": 7, "temperature": 2, "size": 2 })
        pages.storeDoor({ "number": "8", "board": 8, "temperature": 3, "size": 3 })
        pages.storeDoor({ "number": "9", "board": 9, "temperature": 3, "size": 1 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
    }

    function initTest() {
        fixture.setSetting("courier.door.open_exceed_time", "60000")
        fixture.setSetting("courier.door.open_exceed_time_inhibit", "60000")
    }

    // Courier menu → "Depositar encomenda" → the parcel's number.
    function toDeposit(digits, number) {
        openWindow()
        tapChild(loginCourier("1234", "4321"), "depositIcon")
        var search = waitForPage("SearchParcel")
        compare(search.title, "Depositar encomenda")
        typeOnKeypad(search, digits)
        tapChild(search, "confirmButton")
        var page = waitForPage("ParcelManagement")
        compare(page.parcelNumber, number)
        compare(page.subtitle, "Encomenda " + number)
        return page
    }

    function history(number) {
        var rows = pages.parcelRow(number).history
        var states = []
        for (var i = 0; i < rows.length; ++i)
            states.push([rows[i].state, rows[i].agentType, rows[i].accessId === undefined ? null : rows[i].accessId])
        return states
    }

    function test_depositDoorByDoor() {
        pages.addParcel({ "number": "200000001_1", "state": 1 })
        var page = toDeposit("2000000011", "200000001_1")
        var finishButton = child(page, "finishButton")
        verify(finishButton.disabled)

        tapChild(page, "ambientSmallButton")
        var doorPage = waitDoorPage(page)
        var first = doorPage.doorNumber
        compare(pages.parcelRow("200000001_1").state, 2)
        // A second kind while a door is in hand does nothing.
        tapChild(page, "cooledMediumButton")
        compare(pages.activations(7), 0)
        compare(parcelManager.cooledMediumAvailable, 1)

        closeDoor(Number(first), first)
        var confirmation = waitShown(child(page, "finishConfirmation"))
        compare(confirmation.boxSubtitle, "Confirma ter guardado todos os volumes desta encomenda")
        cancel(confirmation)
        waitHidden(confirmation)
        verify(!page.proceedToEnd)
        // Enabled again 2 s after the overlays went.
        verify(finishButton.disabled)
        tryVerify(function () { return !finishButton.disabled }, 10000)

        tapChild(page, "cooledMediumButton")
        compare(waitDoorPage(page).doorNumber, "7")
        closeDoor(7, "7")
        accept(child(page, "finishConfirmation"))
        var message = waitShown(overlay(page, "message"))
        compare(message.message, "ENCOMENDA ABASTECIDA COM SUCESSO!")
        compare(message.acceptButtonText, "continuar")
        compare(history("200000001_1"), [[1, 1, null], [2, 2, 17], [3, 2, 17]])
        var row = pages.parcelRow("200000001_1")
        compare(row.doors, [ { "number": first, "deleted": false }, { "number": "7", "deleted": false } ])
        compare(row.temperatures, 2)
        accept(message)
        waitForPage("SearchParcel")
    }

    // A door left open: the alarm view, then the inhibition, by the courier
    // through the question or by the countdown; the door leaves the parcel.
    function test_doorLeftOpen_data() {
        return [
            { tag: "inhibited by the courier", digits: "2000000022", number: "200000002_2", automatic: false,
              reason: 3 },
            { tag: "inhibited by the countdown", digits: "2000000033", number: "200000003_3", automatic: true,
              reason: 2 }
        ]
    }

    function test_doorLeftOpen(data) {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        fixture.setSetting("courier.door.open_exceed_time_inhibit", data.automatic ? "1000" : "60000")
        pages.addParcel({ "number": data.number, "state": 1 })
        var page = toDeposit(data.digits, data.number)
        tapChild(page, "ambientSmallButton")
        var doorPage = waitDoorPage(page)
        var number = doorPage.doorNumber
        tryCompare(doorPage, "topMessage", "alarme de porta aberta", doorWait)
        compare(doorPage.bottomMessage,
                "por favor feche a porta. caso a porta apresente problema técnico, deve selecionar inibir")
        compare(doorPage.acceptButtonText, "inibir")

        if (data.automatic) {
            var message = waitShown(overlay(page, "message"), doorWait)
            compare(message.message, "porta № " + number + ".\n inibida automaticamente por não ter sido fechada")
            compare(message.acceptButtonText, "continuar")
        } else {
            tapChild(doorPage, "acceptButton")
            var question = waitShown(child(page, "inhibitQuestion"))
            compare(question.description, "problemas tecnicos com a porta № " + number)
            compare(question.boxTitle, "inibir porta para continuar")
            accept(question)
            // Fading out, it still names the door it was about.
            compare(question.description, "problemas tecnicos com a porta № " + number)
            waitHidden(question)
            waitHidden(doorPage)
        }
        var door = pages.doorRow(number)
        verify(door.inhibited)
        compare(door.events[door.events.length - 1].reason, data.reason)
        compare(pages.parcelRow(data.number).doors, [ { "number": number, "deleted": true } ])
        compare(page.parcel.associatedDoors, 0)
        closeDoor(Number(number), number)
    }

    // A door that closes while its inhibit question shows takes the
    // question with it: the finish confirmation follows, as for any door
    // that closes.
    function test_inhibitQuestionGoesWithItsDoor() {
        fixture.setSetting("courier.door.open_exceed_time", "1500")
        pages.addParcel({ "number": "200000007_7", "state": 1 })
        var page = toDeposit("2000000077", "200000007_7")
        tapChild(page, "ambientSmallButton")
        var number = waitDoorPage(page).doorNumber
        inhibitQuestionGoesWithItsDoor(page, number)
        waitShown(child(page, "finishConfirmation"))
    }

    // A door that does not open leaves the message and the door in hand.
    function test_doorDoesNotOpen() {
        pages.keepClosed(8)
        pages.addParcel({ "number": "200000004_4", "state": 1 })
        var page = toDeposit("2000000044", "200000004_4")
        tapChild(page, "frozenLargeButton")
        var message = waitShown(overlay(page, "message"), 30000)
        compare(message.message, "Não foi possível abrir a porta № 8.")
        compare(message.secondaryMessage, "se o erro persistir contacte o administrador")
        compare(message.acceptButtonText, "TENTAR NOVAMENTE")
        verify(!message.done)
        compare(page.door.number, "8")
        accept(message)
        waitHidden(message)
        compare(currentPage(), page)
    }

    // The counters said a door was free, but it was taken meanwhile: the
    // page says none of that kind is left.
    function test_doorTakenMeanwhile() {
        pages.addParcel({ "number": "200000005_5", "state": 1 })
        var page = toDeposit("2000000055", "200000005_5")
        compare(child(page, "frozenSmallCounter").text, "1")
        pages.addParcel({ "number": "OTHER", "state": 2, "doors": [ "9" ] })
        tapChild(page, "frozenSmallButton")
        var message = waitShown(overlay(page, "message"))
        compare(message.message, "portas congelado pequeno esgotadas, porfavor escolha outra configuração")
        compare(message.acceptButtonText, "TENTAR NOVAMENTE")
        compare(child(page, "frozenSmallCounter").text, "X")
        compare(pages.parcelRow("200000005_5").doors, [])
        accept(message)
        waitHidden(message)
    }

    // A deposit the store refuses to finish keeps its question.
    function test_finishNotStored() {
        pages.addParcel({ "number": "200000006_6", "state": 1 })
        var page = toDeposit("2000000066", "200000006_6")
        tapChild(page, "ambientSmallButton")
        var number = waitDoorPage(page).doorNumber
        closeDoor(Number(number), number)
        var confirmation = waitShown(child(page, "finishConfirmation"))
        pages.refuseParcelChanges(true)
        accept(confirmation)
        pages.refuseParcelChanges(false)
        verify(shown(confirmation))
        verify(!shown(overlay(page, "message")))
        compare(pages.parcelRow("200000006_6").state, 2)
        accept(confirmation)
        waitShown(overlay(page, "message"))
        compare(pages.parcelRow("200000006_6").state, 3)
    }
}
