import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0

// The base of the page tests: the program's window (qrc:///qml/main.qml)
// made afresh by openWindow(), and ways to reach its pages and wait for
// them. Waits are bounded; a page counts as shown once the stack has
// finished moving to it.
LockerTestCase {
    id: pageTest

    property var window: null
    property var stack: null

    // The page time-out for a test that does not wait for it.
    readonly property int longTimeout: 600000

    function openWindow(properties) {
        AppStyle.pageTimeoutInterval = longTimeout
        var component = Qt.createComponent("qrc:///qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = createTemporaryObject(component, pageTest, properties || {})
        verify(window !== null, component.errorString())
        stack = findChild(window, "stackPage")
        verify(stack !== null)
        waitForPage("greeting")
        return window
    }

    function currentPage() {
        return stack.currentItem
    }

    // Waits until the page with that object name is current and the stack
    // is still; returns it.
    function waitForPage(objectName, timeout) {
        tryVerify(function () {
            return stack.currentItem !== null && stack.currentItem.objectName === objectName && !stack.busy
        }, timeout || 5000, "page " + objectName + " is not current (current: "
                   + (stack.currentItem ? stack.currentItem.objectName : "none") + ")")
        return stack.currentItem
    }

    // Waits until the current page passes the check (for the pages without
    // an object name) and the stack is still; returns it.
    function waitForCurrent(check, what, timeout) {
        tryVerify(function () {
            return stack.currentItem !== null && !stack.busy && check(stack.currentItem)
        }, timeout || 5000, what + " is not current")
        return stack.currentItem
    }

    function waitStill() {
        tryVerify(function () { return !stack.busy }, 5000, "the stack keeps moving")
    }

    function shown(overlay) {
        return overlay.state === "fadeIn"
    }

    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName + " in " + parent)
        return found
    }

    function tap(item) {
        verify(item.visible, String(item) + " is not visible")
        mouseClick(item)
    }

    function tapChild(parent, objectName) {
        tap(child(parent, objectName))
    }

    // Types on the page's keypad, one key at a time.
    function typeOnKeypad(page, digits) {
        var keypad = child(page, "keypad")
        for (var i = 0; i < digits.length; ++i)
            mouseClick(child(keypad, "key" + digits.charAt(i)))
    }
}
