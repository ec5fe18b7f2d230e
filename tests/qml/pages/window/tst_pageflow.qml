import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// The window's page flow: the greeting page first, pages pushed and popped
// with pageInit, the page time-out, the language reset, scanned codes
// reaching only the pages that take them, and the master's pickup request.
PageTestCase {
    id: testCase
    name: "PageFlow"

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
        pages.addMaintenancePin(21, "5555")
        pages.addParcel({ "number": "P1", "state": 3, "code": "123456", "doors": [ "1" ] })
        pages.addParcel({ "number": "P2", "state": 1, "doors": [] })
    }

    // A page that counts its pageInit calls.
    Component {
        id: probeComponent
        Item {
            objectName: "probe"
            property int inits: 0
            function pageInit() { inits += 1 }
        }
    }

    // A page whose time-out handling throws.
    Component {
        id: failingComponent
        Item {
            objectName: "failing"
            function pageClose() { throw new Error("the page cannot close") }
        }
    }

    SignalSpy {
        id: scanSpy
        target: barcodeReader
        signalName: "nextInput"
    }

    SignalSpy {
        id: timeoutSpy
        signalName: "triggered"
    }

    function timer(objectName) {
        return child(window, objectName)
    }

    function test_greetingFirst() {
        openWindow()
        compare(stack.depth, 1)
        compare(currentPage().objectName, "greeting")
        verify(authenticator.transporter === null)
        verify(fixture.takeMessages().indexOf("user has been logged out") >= 0)
    }

    function test_pushAndPop() {
        openWindow()
        var menu = toClientMenu()
        compare(stack.depth, 2)
        tapChild(menu, "pickupIcon")
        var authentication = waitForPage("authentication")
        compare(stack.depth, 3)
        compare(authentication.state, "NORMAL_AUTH")
        typeOnKeypad(authentication, "12")
        compare(textOf(authentication, "codeField"), "12")
        tapChild(authentication, "closeButton")
        compare(waitForPage("ClientPickupMenu"), menu)
        compare(stack.depth, 2)
        tapChild(menu, "closeButton")
        waitForPage("greeting")
        compare(stack.depth, 1)
    }

    function test_pageInitAtEachReturn() {
        openWindow()
        var probe = stack.push(probeComponent)
        waitForPage("probe")
        compare(probe.inits, 1)
        stack.push("qrc:///qml/ClientMenu.qml")
        waitForPage("ClientPickupMenu")
        compare(probe.inits, 1)
        tapChild(currentPage(), "closeButton")
        waitForPage("probe")
        compare(probe.inits, 2)
    }

    // A page that clears the stack on time-out leaves a new greeting page
    // as the only page, and the courier logged out.
    function test_timeoutClearsToGreeting() {
        openWindow()
        loginCourier("1234", "4321")
        verify(authenticator.transporter !== null)
        compare(authenticator.transporter.id, 17)
        var before = stack.get(0)
        AppStyle.pageTimeoutInterval = 300
        waitForPage("greeting")
        compare(stack.depth, 1)
        verify(stack.currentItem !== before, "the greeting page is a new one")
        verify(authenticator.transporter === null)
    }

    // A page whose own time-out handling fails is popped, with the two
    // lines in the log. (A page without any ends the visit cleanly: see
    // tst_timeouts.qml.)
    function test_timeoutPopsPageWhosePageCloseFails() {
        openWindow()
        var greeting = currentPage()
        stack.push(failingComponent)
        waitForPage("failing")
        fixture.takeMessages()
        AppStyle.pageTimeoutInterval = 300
        compare(waitForPage("greeting"), greeting)
        AppStyle.pageTimeoutInterval = longTimeout
        var messages = fixture.takeMessages()
        verify(messages.indexOf(":: mainPageTimer: error while processing UI timeout; page name = failing") >= 0,
               messages.join("\n"))
        verify(messages.indexOf(":: defaulting to stack page pop") >= 0)
    }

    // A page whose pageClose leaves it in place gets it at every expiry.
    function test_timeoutLeavesMaintenanceInPlace() {
        openWindow()
        var menu = loginMaintenance("5555")
        timeoutSpy.target = timer("mainPageTimer")
        timeoutSpy.clear()
        AppStyle.pageTimeoutInterval = 200
        tryVerify(function () { return timeoutSpy.count >= 3 }, 5000)
        compare(currentPage(), menu)
        verify(authenticator.maintenance !== null)
    }

    // A press restarts the time-out and still reaches the key it fell on.
    function test_pressRestartsTimeout() {
        openWindow()
        tapChild(toClientMenu(), "pickupIcon")
        var authentication = waitForPage("authentication")
        var pageTimer = timer("mainPageTimer")
        pageTimer.stop()
        typeOnKeypad(authentication, "7")
        verify(pageTimer.running)
        compare(textOf(authentication, "codeField"), "7")
    }

    function chooseLanguage(greeting, index) {
        var list = child(greeting, "languageList")
        while (list.currentIndex < index)
            tapChild(greeting, "nextLanguage")
        var button = child(list, "language" + index)
        tryVerify(function () { return Math.abs(list.contentX - button.x) < 1 }, 5000, "the list did not move")
        tap(button)
    }

    // The greeting page returns to the default language after a while, but
    // only while it is current.
    function test_languageReset() {
        openWindow({ "languageResetInterval": 600000 })
        var greeting = currentPage()
        var resetTimer = timer("languageResetTimer")
        verify(!resetTimer.running)
        chooseLanguage(greeting, 1)
        compare(langChooser.currentLanguage, pages.languagePaths[1])
        compare(textOf(greeting, "touchPrompt"), "Touch the screen to start")
        verify(resetTimer.running)

        var menu = toClientMenu()
        verify(!resetTimer.running)
        tapChild(menu, "closeButton")
        greeting = waitForPage("greeting")
        verify(resetTimer.running)
        window.languageResetInterval = 300
        tryCompare(langChooser, "currentLanguage", "", 5000)
        compare(greeting.listLangIndex, 0)
        compare(textOf(greeting, "touchPrompt"), "Toque no ecrã para começar")
        verify(!resetTimer.running)
    }

    // Where a scanned code goes: nowhere on the greeting page and the menus,
    // into the login or search of the page that shows.
    function test_scan_data() {
        return [
            { tag: "greeting", route: "", scans: ["123456"], page: "greeting" },
            { tag: "client menu", route: "client", scans: ["123456"], page: "ClientPickupMenu" },
            { tag: "customer code", route: "pickup", scans: ["123456"], page: "CourierPickupParcel" },
            // Cut to the field's six characters.
            { tag: "customer code too long", route: "pickup", scans: ["1234569"], page: "CourierPickupParcel" },
            { tag: "wrong customer code", route: "pickup", scans: ["654321"], page: "authentication",
              error: true },
            { tag: "courier", route: "courier", scans: ["1234", "4321"], page: "CourierPickupMenu" },
            { tag: "courier identifier only", route: "courier", scans: ["1234"], page: "authentication" },
            { tag: "maintenance", route: "maintenance", scans: ["5555"], page: "MaintenanceMenu" },
            { tag: "courier menu", route: "courierMenu", scans: ["P2"], page: "CourierPickupMenu" },
            { tag: "search", route: "deposit", scans: ["P2"], page: "ParcelManagement", depth: 4 },
            // The search page beneath the deposit page takes no scan.
            { tag: "deposit over the search", route: "deposit", scans: ["P2", "P2"], page: "ParcelManagement",
              depth: 4 },
            { tag: "search refused", route: "deposit", scans: ["P1"], page: "SearchParcel",
              notFound: "Encomenda já se encontra depositada" }
        ]
    }

    function test_scan(data) {
        openWindow()
        switch (data.route) {
        case "client":
            toClientMenu()
            break
        case "pickup":
            tapChild(toClientMenu(), "pickupIcon")
            waitForPage("authentication")
            break
        case "courier":
            tapChild(currentPage(), "courierButton")
            waitForPage("authentication")
            break
        case "maintenance":
            hold(child(currentPage(), "courierButton"), function () { return stack.depth === 2 })
            waitForPage("authentication")
            break
        case "courierMenu":
            loginCourier("1234", "4321")
            break
        case "deposit":
            tapChild(loginCourier("1234", "4321"), "depositIcon")
            waitForPage("SearchParcel")
            break
        }
        var before = currentPage()
        scanSpy.clear()
        for (var i = 0; i < data.scans.length; ++i) {
            verify(pages.scan(data.scans[i]))
            tryCompare(scanSpy, "count", i + 1, 5000)
        }
        var page = waitForPage(data.page)
        if (data.page === before.objectName)
            compare(page, before)
        if (data.depth)
            compare(stack.depth, data.depth)
        if (data.error)
            compare(child(page, "errorText").state, "fadeIn")
        if (data.notFound) {
            compare(page.notFound, data.notFound)
            waitShown(child(page, "notFound"))
            // A scanned number stays in the field.
            compare(textOf(page, "parcelNumber"), data.scans[0])
        }
        if (data.tag === "courier identifier only") {
            compare(textOf(page, "idField"), "1234")
            compare(textOf(page, "pinField"), "")
        }
    }

    // The master's request to start a pickup is taken only on the greeting
    // page.
    function test_masterPickupRequest_data() {
        return [
            { tag: "greeting", route: "", response: "OK", page: "CourierPickupParcel" },
            { tag: "client menu", route: "client", response: "Occupied", page: "ClientPickupMenu" }
        ]
    }

    function test_masterPickupRequest(data) {
        openWindow()
        if (data.route === "client")
            toClientMenu()
        var depth = stack.depth
        pages.requestClientLogin("P1")
        compare(pages.loginResponse(), data.response)
        var page = waitForPage(data.page)
        if (data.response === "OK") {
            compare(page.parcelNumber, "P1")
            compare(authenticator.parcel.number, "P1")
        } else {
            compare(stack.depth, depth)
            verify(authenticator.parcel === null)
        }
    }
}
