import QtQuick 2.0
import QtTest 1.2
import PageTest 1.0

// The greeting a visit comes back to takes the next touch as the first
// greeting did: the courier's entrance, which lies under the pages' close
// button, opens the courier login however soon after coming back it is
// touched, and the close button's own touch did nothing on it. Pages slide
// at their own pace here; touches are mouse events at a point of the
// window, as the touch screen's are.
PageTestCase {
    id: testCase
    name: "ComingBack"

    function tapAt(at) {
        mousePress(window.contentItem, at.x, at.y)
        mouseRelease(window.contentItem, at.x, at.y)
    }

    function middleOf(item) {
        return item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
    }

    function test_courierTapAfterComingBack_data() {
        var rows = []
        var sizes = [ { name: "1280x800", size: 1 }, { name: "800x480", size: 2 } ]
        var routes = [ "close button", "time-out" ]
        var delays = [ 0, 2500 ]
        for (var s = 0; s < sizes.length; ++s) {
            for (var r = 0; r < routes.length; ++r) {
                for (var d = 0; d < delays.length; ++d) {
                    rows.push({ tag: routes[r] + ", " + delays[d] + " ms, " + sizes[s].name, size: sizes[s].size,
                                route: routes[r], delay: delays[d] })
                }
            }
        }
        return rows
    }

    function test_courierTapAfterComingBack(data) {
        AppStyle.size = data.size
        openWindow()
        var first = currentPage()
        var menu = toClientMenu()
        if (data.route === "close button") {
            tapAt(middleOf(child(menu, "closeButton")))
        } else {
            // What brings the greeting back is the matter here, not how long
            // the page waits for it.
            AppStyle.pageTimeoutInterval = 1000
        }
        var greeting = waitForPage("greeting", 5000)
        AppStyle.pageTimeoutInterval = longTimeout
        compare(stack.depth, 1)
        if (data.route === "time-out")
            verify(greeting !== first, "the time-out left a new greeting page")
        wait(data.delay)
        compare(currentPage(), greeting)
        tapAt(middleOf(child(greeting, "courierButton")))
        var login = waitForPage("authentication")
        compare(login.state, "COURIER_AUTH")
        compare(stack.depth, 2)
    }
}
