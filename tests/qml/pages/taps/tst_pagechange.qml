import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// A touch belongs to the page it began on. Pages slide at their own pace
// here, so that a finger lifted while the next page arrives lands where a
// person's would: over a page that is leaving. Presses and releases are
// mouse events sent to the window at a point of the screen, as the touch
// screen's are.
PageTestCase {
    id: testCase
    name: "PageChange"

    function initTestCase() {
        pages.storeDoor({ "number": "1", "board": 1 })
        verify(pages.reloadDoors())
        pages.addCourier(17, "1234", "4321")
        pages.addMaintenancePin(21, "5555")
        pages.addParcel({ "number": "P1", "state": 3, "code": "123456", "doors": [ "1" ] })
    }

    // The screen point at the middle of an item.
    function middleOf(item) {
        return item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
    }

    function press(at) {
        mousePress(window.contentItem, at.x, at.y)
    }

    function release(at) {
        mouseRelease(window.contentItem, at.x, at.y)
    }

    // The page names on the stack, bottom first.
    function stackNames() {
        var names = []
        for (var i = 0; i < stack.depth; ++i) {
            var page = stack.get(i)
            names.push(page.objectName + (page.state ? "/" + page.state : ""))
        }
        return names.join(", ")
    }

    // A finger rests on a page while something else changes the page, and
    // is lifted while the new page slides in: the page it rested on does
    // nothing, and the new page took no touch.
    function test_releasedOverTheNextPage_data() {
        var rows = []
        var sizes = [ { name: "1280x800", size: 1 }, { name: "800x480", size: 2 } ]
        for (var i = 0; i < sizes.length; ++i) {
            var s = sizes[i]
            // The master starts a customer's pickup while the greeting is
            // touched: on the courier's entrance, or anywhere else.
            rows.push({ tag: "courier button, master's pickup, " + s.name, size: s.size, route: "greeting",
                        touched: "courierButton", change: "master", page: "CourierPickupParcel",
                        stack: "greeting, CourierPickupParcel" })
            rows.push({ tag: "greeting, master's pickup, " + s.name, size: s.size, route: "greeting",
                        touched: "", change: "master", page: "CourierPickupParcel",
                        stack: "greeting, CourierPickupParcel" })
            // The courier's scanned login replaces the login page while its
            // close button is touched.
            rows.push({ tag: "close button, scanned login, " + s.name, size: s.size, route: "courier login",
                        touched: "closeButton", change: "scan", page: "CourierPickupMenu",
                        stack: "greeting, CourierPickupMenu" })
            // Maintenance: the courier's entrance held until its login
            // shows, and let go over it.
            rows.push({ tag: "courier button held, " + s.name, size: s.size, route: "greeting",
                        touched: "courierButton", change: "hold", page: "authentication",
                        stack: "greeting, authentication/MAINTENANCE_AUTH" })
        }
        return rows
    }

    function test_releasedOverTheNextPage(data) {
        AppStyle.size = data.size
        openWindow()
        var page = currentPage()
        if (data.route === "courier login") {
            tap(child(page, "courierButton"))
            page = waitForPage("authentication")
            compare(page.state, "COURIER_AUTH")
        }
        var at = data.touched === "" ? Qt.point(window.width / 2, window.height / 2 - 40)
                                     : middleOf(child(page, data.touched))
        press(at)
        switch (data.change) {
        case "master":
            pages.requestClientLogin("P1")
            compare(pages.loginResponse(), "OK")
            break
        case "scan":
            verify(pages.scan("1234"))
            tryCompare(child(page, "idField"), "text", "1234", 5000)
            verify(pages.scan("4321"))
            break
        case "hold":
            break
        }
        tryVerify(function () { return stack.currentItem !== page }, 5000, "the page did not change")
        verify(stack.busy, "the next page had arrived before the finger was lifted")
        release(at)
        // Whatever the released page would have done has been done once
        // the stack stands still.
        waitStill()
        compare(stackNames(), data.stack)
        waitForPage(data.page)
    }
}
