import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A customer deposits a parcel the master announced: from the client menu
// through the search and the courier's deposit page, logged in as the fixed
// transporter "99999999".
PageTestCase {
    id: testCase
    name: "CustomerDeposit"

    // Two free ambient small doors and one cooled medium door.
    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1, "temperature": 1, "size": 1 })
        pages.storeDoor({ "number": "2", "board": 2, "temperature": 1, "size": 1 })
        pages.storeDoor({ "number": "3", "board": 3, "temperature": 2, "size": 2 })
        verify(pages.reloadDoors())
        pages.addCourier(99, "99999999", "0000")
        pages.addParcel({ "number": "100000001_1", "state": 1 })
        pages.addParcel({ "number": "100000002_2", "state": 3 })
        pages.addParcel({ "number": "100000003_3", "state": 6 })
    }

    function toDepositSearch() {
        tapChild(toClientMenu(), "depositIcon")
        var search = waitForPage("SearchParcel")
        compare(search.title, "Depositar encomenda")
        compare(search.description, "Introduza o número da encomenda")
        return search
    }

    function test_depositAsTheFixedTransporter() {
        openWindow()
        var search = toDepositSearch()
        // Nine digits, then "_" at once.
        typeOnKeypad(search, "100000001")
        compare(textOf(search, "parcelNumber"), "100000001_")
        typeOnKeypad(search, "1")
        tapChild(search, "confirmButton")
        var page = waitForPage("ParcelManagement")
        compare(page.parcelNumber, "100000001_1")
        compare(authenticator.transporter.id, 99)

        var counter = child(page, "ambientSmallCounter")
        compare(counter.text, "2")
        verify(Qt.colorEqual(counter.color, AppStyle.addParcelInvColor))
        compare(child(page, "frozenSmallCounter").text, "X")
        verify(child(page, "finishButton").disabled)

        tapChild(page, "ambientSmallButton")
        var doorPage = waitDoorPage(page)
        var number = doorPage.doorNumber
        verify(number === "1" || number === "2", number)
        compare(doorPage.bottomMessage, "introduza o volume e feche a porta para continuar")
        var row = pages.parcelRow("100000001_1")
        compare(row.state, 2)
        compare(row.history[row.history.length - 1].agentType, 2)
        compare(row.history[row.history.length - 1].accessId, 99)
        compare(counter.text, "1")

        closeDoor(Number(number), number)
        var confirmation = waitShown(child(page, "finishConfirmation"))
        compare(confirmation.boxTitle, "Concluir Encomenda")
        accept(confirmation)
        var message = waitShown(overlay(page, "message"))
        compare(message.message, "ENCOMENDA ABASTECIDA COM SUCESSO!")
        row = pages.parcelRow("100000001_1")
        compare(row.state, 3)
        compare(row.history[row.history.length - 1].accessId, 99)
        compare(row.doors, [ { "number": number, "deleted": false } ])
        compare(row.temperatures, 1)
        verify(pages.doorRow(number).assigned)

        // Back to the search, ready for the next parcel.
        accept(message)
        compare(waitForPage("SearchParcel"), search)
    }

    // Parcels that cannot be deposited stay on the search page with the
    // reason.
    function test_refused_data() {
        return [
            { tag: "deposited", digits: "1000000022", text: "Encomenda já se encontra depositada" },
            { tag: "picked up", digits: "1000000033", text: "Encomenda não encontrada" },
            { tag: "unknown", digits: "1999999999", text: "Encomenda não encontrada" }
        ]
    }

    function test_refused(data) {
        openWindow()
        var search = toDepositSearch()
        typeOnKeypad(search, data.digits)
        tapChild(search, "confirmButton")
        waitShown(child(search, "notFound"))
        compare(search.notFound, data.text)
        compare(textOf(search, "parcelNumber"), "")
        compare(currentPage(), search)
    }

    // The keyboard key of the keypad edits the number on the on-screen
    // keyboard; backspace takes the "_" with the digit before it.
    function test_keyboardAndBackspace() {
        openWindow()
        var search = toDepositSearch()
        typeOnKeypad(search, "1234567891")
        compare(textOf(search, "parcelNumber"), "123456789_1")
        tapChild(child(search, "keypad"), "keyBackspace")
        compare(textOf(search, "parcelNumber"), "123456789")
        tapChild(child(search, "keypad"), "keyClear")
        var keyboard = waitForPageWith("letterLayout")
        compare(keyboard.text, "123456789")
        keyboard.text = "100000001_1"
        tapChild(keyboard, "enterKey")
        compare(waitForPage("SearchParcel"), search)
        compare(textOf(search, "parcelNumber"), "100000001_1")
    }
}
