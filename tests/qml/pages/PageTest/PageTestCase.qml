import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0

// The base of the page tests: the program's window (qrc:///qml/main.qml)
// made afresh by openWindow(), and ways to reach its pages, to touch and
// type as a person would, and to wait for what follows. Waits are bounded;
// a page counts as shown once the stack has finished moving to it, an
// overlay once it has faded fully in or out.
LockerTestCase {
    id: pageTest

    property var window: null
    property var stack: null

    // The page time-out for a test that does not wait for it.
    readonly property int longTimeout: 600000
    // Bound of the waits for the cabinet: a door's lock, its reeds and
    // their stability, on a machine that runs the sanitizers.
    readonly property int doorWait: 15000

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

    // Waits until the current page holds an item of that object name (for
    // the pages without a name of their own); returns the page.
    function waitForPageWith(objectName, timeout) {
        return waitForCurrent(function (page) { return findChild(page, objectName) !== null },
                              "a page with " + objectName, timeout)
    }

    function waitStill() {
        tryVerify(function () { return !stack.busy }, 5000, "the stack keeps moving")
    }

    function shown(overlay) {
        return overlay.state === "fadeIn"
    }

    // Waits for an overlay to have faded fully in.
    function waitShown(overlay, timeout) {
        tryVerify(function () { return overlay.state === "fadeIn" && overlay.opacity === 1 }, timeout || 5000,
                  String(overlay.objectName) + " is not shown")
        return overlay
    }

    // Waits for an overlay to have faded fully out, so that touches reach
    // what lies beneath it.
    function waitHidden(overlay, timeout) {
        tryVerify(function () { return overlay.state !== "fadeIn" && overlay.opacity === 0 }, timeout || 5000,
                  String(overlay.objectName) + " is still shown")
        return overlay
    }

    // Runs `action`, which makes `overlay` go away, and touches the
    // overlay's `buttons` (object names) as it starts to fade: fading out,
    // still fully shown. Waits until it is hidden; returns how many times
    // the buttons were touched so (once, when the fade was seen).
    function touchedAsItFades(overlay, buttons, action, timeout) {
        var touches = 0
        var touch = function () {
            if (overlay.state === "fadeOut" && overlay.opacity === 1) {
                touches += 1
                for (var i = 0; i < buttons.length; ++i)
                    mouseClick(child(overlay, buttons[i]))
            }
        }
        overlay.stateChanged.connect(touch)
        action()
        waitHidden(overlay, timeout)
        overlay.stateChanged.disconnect(touch)
        return touches
    }

    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName + " in " + parent)
        return found
    }

    // A full-page overlay the page declares itself (its name may also be
    // that of an item inside another overlay).
    function overlay(page, objectName) {
        for (var i = 0; i < page.children.length; ++i) {
            if (page.children[i].objectName === objectName)
                return page.children[i]
        }
        fail("no overlay " + objectName + " on " + page.objectName)
    }

    function tap(item) {
        verify(item.visible, String(item) + " (" + item.objectName + ") is not visible")
        mouseClick(item)
    }

    function tapChild(parent, objectName) {
        tap(child(parent, objectName))
    }

    // A press held until the button takes it as held.
    function hold(item, held) {
        mousePress(item)
        tryVerify(held, 5000, "the hold on " + item.objectName + " was not taken")
        mouseRelease(item)
    }

    // Types on the page's keypad, one key at a time.
    function typeOnKeypad(page, digits) {
        var keypad = child(page, "keypad")
        for (var i = 0; i < digits.length; ++i)
            mouseClick(child(keypad, "key" + digits.charAt(i)))
    }

    // Waits until no full-page overlay declared after this one (and so
    // lying above it) shows any more, so that a touch reaches it.
    function waitOnTop(overlay) {
        var siblings = overlay.parent.children
        tryVerify(function () {
            var above = false
            for (var i = 0; i < siblings.length; ++i) {
                var sibling = siblings[i]
                if (sibling === overlay) {
                    above = true
                } else if (above && sibling.visible && sibling.opacity > 0 && sibling.width === overlay.width
                           && sibling.height === overlay.height) {
                    return false
                }
            }
            return true
        }, 5000, String(overlay.objectName) + " stays covered")
    }

    // The two buttons of a question and the button of a message.
    function accept(overlay) {
        waitShown(overlay)
        waitOnTop(overlay)
        tapChild(overlay, "acceptButton")
    }

    function cancel(overlay) {
        waitShown(overlay)
        waitOnTop(overlay)
        tapChild(overlay, "cancelButton")
    }

    // A text on screen, as the page holds it (before capitals).
    function textOf(parent, objectName) {
        return child(parent, objectName).text
    }

    // ---- texts that fit ----

    // Where a text's glyphs lie in its own box, by its alignment.
    function paintedRect(text) {
        var x = 0
        if (text.effectiveHorizontalAlignment === Text.AlignRight)
            x = text.width - text.paintedWidth
        else if (text.effectiveHorizontalAlignment === Text.AlignHCenter)
            x = (text.width - text.paintedWidth) / 2
        var y = 0
        if (text.verticalAlignment === Text.AlignBottom)
            y = text.height - text.paintedHeight
        else if (text.verticalAlignment === Text.AlignVCenter)
            y = (text.height - text.paintedHeight) / 2
        return { "x": x, "y": y, "width": text.paintedWidth, "height": text.paintedHeight }
    }

    // The rectangle of an item's box, or of a rectangle in it, in the
    // coordinates of another item (null: the window's).
    function rectIn(item, rect, other) {
        var topLeft = item.mapToItem(other, rect.x, rect.y)
        var bottomRight = item.mapToItem(other, rect.x + rect.width, rect.y + rect.height)
        return { "x": topLeft.x, "y": topLeft.y, "width": bottomRight.x - topLeft.x,
                 "height": bottomRight.y - topLeft.y }
    }

    function boxOf(item) {
        return { "x": 0, "y": 0, "width": item.width, "height": item.height }
    }

    // Half a pixel of rounding either way.
    function within(inner, outer) {
        return inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5
                && inner.x + inner.width <= outer.x + outer.width + 0.5
                && inner.y + inner.height <= outer.y + outer.height + 0.5
    }

    function overlapping(a, b) {
        return a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5
                && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5
    }

    function isText(item) {
        return typeof item.text === "string" && item.truncated !== undefined && item.paintedWidth !== undefined
    }

    function describe(text, fault) {
        return "\"" + text.text + "\" (" + (text.objectName || "no name") + ", in "
                + (text.parent.objectName || String(text.parent)) + "): " + fault
    }

    // Faults of one visible text: cut short, wider or taller than its own
    // box, over the edge of the item that holds it or of the window, or
    // under the close button or the brand icon of its page. A text that
    // lies wholly beside the item that holds it (a button's label) is held
    // by the first item further up that it lies on; items without a size
    // hold nothing.
    function textFaults(text, chrome, faults) {
        if (text.truncated)
            faults.push(describe(text, "cut short"))
        var painted = paintedRect(text)
        if (!within(painted, boxOf(text)))
            faults.push(describe(text, "wider or taller than its box (" + Math.round(painted.width) + " x "
                                 + Math.round(painted.height) + " in " + Math.round(text.width) + " x "
                                 + Math.round(text.height) + ")"))
        for (var holder = text.parent; holder; holder = holder.parent) {
            if (holder.width <= 0 || holder.height <= 0)
                continue
            var inHolder = rectIn(text, painted, holder)
            if (!overlapping(inHolder, boxOf(holder)))
                continue
            if (!within(inHolder, boxOf(holder)))
                faults.push(describe(text, "over the edge of " + (holder.objectName || String(holder))))
            break
        }
        var onScreen = rectIn(text, painted, null)
        if (!within(onScreen, { "x": 0, "y": 0, "width": window.width, "height": window.height }))
            faults.push(describe(text, "out of the window at " + Math.round(onScreen.x) + ", "
                                 + Math.round(onScreen.y)))
        for (var i = 0; i < chrome.length; ++i) {
            if (overlapping(onScreen, chrome[i].rect))
                faults.push(describe(text, "under the page's " + chrome[i].name))
        }
    }

    function collectTextFaults(item, opacity, clip, chrome, faults) {
        opacity *= item.opacity
        if (!item.visible || opacity === 0)
            return
        var box = rectIn(item, boxOf(item), null)
        if (clip !== null && !within(box, clip) && isText(item))
            return // scrolled out of its view, wholly or in part
        if (isText(item) && item.text.trim() !== "")
            textFaults(item, chrome, faults)
        if (item.clip)
            clip = box
        // A page's close button and brand icon, for the texts of the page.
        var own = []
        for (var c = 0; c < item.children.length; ++c) {
            var corner = item.children[c]
            if ((corner.objectName === "closeButton" || corner.objectName === "brandIcon") && corner.visible
                    && corner.opacity > 0)
                own.push({ "item": corner, "name": corner.objectName, "rect": rectIn(corner, boxOf(corner), null) })
        }
        for (var k = 0; k < item.children.length; ++k) {
            var next = item.children[k]
            var nextChrome = own.length > 0 ? own : chrome
            // The corners' own texts are theirs.
            var outside = []
            for (var j = 0; j < nextChrome.length; ++j) {
                if (nextChrome[j].item !== next)
                    outside.push(nextChrome[j])
            }
            collectTextFaults(next, opacity, clip, outside, faults)
        }
    }

    // One line for every visible text under the item that does not fit.
    function unfitTexts(item) {
        var faults = []
        collectTextFaults(item, 1, null, [], faults)
        return faults
    }

    function verifyTextsFit(item, what) {
        var faults = unfitTexts(item)
        verify(faults.length === 0, (what || String(item.objectName)) + ":\n" + faults.join("\n"))
    }

    // ---- the flows' first steps ----

    // Greeting page → client menu.
    function toClientMenu() {
        tap(waitForPage("greeting"))
        return waitForPage("ClientPickupMenu")
    }

    // Greeting page → courier login → courier menu.
    function loginCourier(id, pin) {
        tapChild(waitForPage("greeting"), "courierButton")
        var page = waitForPage("authentication")
        compare(page.state, "COURIER_AUTH")
        typeOnKeypad(page, id)
        tapChild(page, "pinField")
        typeOnKeypad(page, pin)
        tapChild(page, "confirmButton")
        return waitForPage("CourierPickupMenu")
    }

    // Greeting page → maintenance login (courier button held) → menu.
    function loginMaintenance(code) {
        var greeting = waitForPage("greeting")
        hold(child(greeting, "courierButton"), function () { return stack.depth === 2 })
        var page = waitForPage("authentication")
        compare(page.state, "MAINTENANCE_AUTH")
        typeOnKeypad(page, code)
        tapChild(page, "confirmButton")
        return waitForPage("MaintenanceMenu")
    }

    // Greeting page → client menu → "Levantamento" → the code typed and
    // confirmed; the authentication page.
    function enterCode(code) {
        tapChild(toClientMenu(), "pickupIcon")
        var authentication = waitForPage("authentication")
        compare(authentication.state, "NORMAL_AUTH")
        typeOnKeypad(authentication, code)
        tapChild(authentication, "confirmButton")
        return authentication
    }

    // From a menu: the search page of that entry, and a number typed on
    // its keypad and confirmed.
    function searchOn(search, number) {
        var field = child(search, "parcelNumber")
        field.text = ""
        typeOnKeypad(search, number)
        tapChild(search, "confirmButton")
    }

    // The door whose lock fires opens; waits for the door manager to see it.
    function waitDoorOpen(number) {
        tryVerify(function () { return pages.doorRow(number).opened === true }, doorWait,
                  "door " + number + " did not open")
    }

    function waitDoorClosed(number) {
        tryVerify(function () { return pages.doorRow(number).opened === false }, doorWait,
                  "door " + number + " did not close")
    }

    // The board's lock fired that many times in all.
    function waitActivations(board, count) {
        tryVerify(function () { return pages.activations(board) >= count }, doorWait,
                  "board " + board + " fired its lock " + pages.activations(board) + " times, not " + count)
    }

    // The door page of a working page once it shows an open door; returns
    // the door page.
    function waitDoorPage(page) {
        var doorPage = child(page, "DoorOpenPage")
        tryVerify(function () {
            return doorPage.state === "fadeIn" && doorPage.doorNumber !== "" && doorPage.topMessage === "PORTA ABERTA"
        }, doorWait, "the door page does not show an open door")
        return doorPage
    }

    // Closes a door by hand and waits until the door manager sees it.
    function closeDoor(board, number) {
        pages.closeByHand(board)
        waitDoorClosed(number)
    }

    // A working page's open door (on board `number`) raises its alarm; the
    // courier touches "inibir", and the door then closes normally: the
    // inhibit question goes with it, naming that door to the end, and the
    // door stays in service and shut, even when its buttons are touched as
    // the question starts to fade. Returns the question.
    function inhibitQuestionGoesWithItsDoor(page, number) {
        var doorPage = child(page, "DoorOpenPage")
        tryCompare(doorPage, "acceptButtonText", "inibir", doorWait)
        tapChild(doorPage, "acceptButton")
        var question = waitShown(child(page, "inhibitQuestion"))
        compare(question.description, "problemas tecnicos com a porta № " + number)
        var door = doorManager.getDoor(number)
        var openings = 0
        var opening = function () { openings += 1 }
        door.openCommandIssued.connect(opening)
        compare(touchedAsItFades(question, ["acceptButton", "cancelButton"],
                                 function () { pages.closeByHand(Number(number)) }, doorWait), 1)
        door.openCommandIssued.disconnect(opening)
        compare(openings, 0, "the door was opened again")
        compare(question.description, "problemas tecnicos com a porta № " + number)
        var row = pages.doorRow(number)
        verify(!row.inhibited, "door " + number + " was inhibited: " + JSON.stringify(row.events))
        return question
    }

    // A working page's open door (on board `number`) raises its alarm and
    // then closes; the courier touches "inibir" as the door page starts to
    // fade: the touch lands on a page that is going away, and the closed
    // door is neither asked about nor inhibited. Returns the door page.
    function alarmTouchedAsItsDoorCloses(page, number) {
        var doorPage = child(page, "DoorOpenPage")
        tryCompare(doorPage, "acceptButtonText", "inibir", doorWait)
        var question = child(page, "inhibitQuestion")
        compare(touchedAsItFades(doorPage, ["acceptButton"], function () { pages.closeByHand(Number(number)) },
                                 doorWait), 1)
        verify(question.state !== "fadeIn", "the inhibit question asks about door " + question.doorNumber
               + ", which has closed")
        var row = pages.doorRow(number)
        verify(!row.inhibited, "door " + number + " was inhibited: " + JSON.stringify(row.events))
        return doorPage
    }

    // ---- what a working page shows, as it changes ----

    // What the page shows each time it changes: its finish message, or its
    // door page's message with the door and its count; with when it
    // changed, in ms since the watch began.
    function watchPage(page) {
        var doorPage = child(page, "DoorOpenPage")
        var finish = child(page, "finishMessage")
        return watchShown(function () {
            if (finish.state === "fadeIn")
                return "finish: " + finish.message + (finish.explanation ? " (" + finish.explanation + ")" : "")
            if (doorPage.state === "fadeIn")
                return doorPage.topMessage + " " + doorPage.doorNumber
                        + (doorPage.bottomMessage ? " " + doorPage.bottomMessage : "")
            return "nothing"
        }, [ doorPage.stateChanged, doorPage.topMessageChanged, doorPage.doorNumberChanged,
             doorPage.bottomMessageChanged, finish.stateChanged, finish.messageChanged ])
    }

    // What a courier's deposit page shows each time it changes: its door
    // page with the door, its finish question, its message; as watchPage.
    function watchDeposit(page) {
        var doorPage = child(page, "DoorOpenPage")
        var question = child(page, "finishConfirmation")
        var message = overlay(page, "message")
        return watchShown(function () {
            var shown = []
            if (doorPage.state === "fadeIn")
                shown.push(doorPage.topMessage + " " + doorPage.doorNumber)
            if (question.state === "fadeIn")
                shown.push("finish question")
            if (message.state === "fadeIn")
                shown.push("message: " + message.message)
            return shown.length > 0 ? shown.join(", ") : "nothing"
        }, [ doorPage.stateChanged, doorPage.topMessageChanged, doorPage.doorNumberChanged, question.stateChanged,
             message.stateChanged, message.messageChanged ])
    }

    // The text `describe` gives each time one of the signals has come.
    function watchShown(describe, signals) {
        var seen = { "shown": [], "times": [], "start": Date.now() }
        var note = function () {
            var text = describe()
            if (seen.shown.length === 0 || seen.shown[seen.shown.length - 1] !== text) {
                seen.shown.push(text)
                seen.times.push(Date.now() - seen.start)
            }
        }
        // A page changes several fields at once: what it shows is read once
        // it has done so.
        var later = function () { Qt.callLater(note) }
        for (var i = 0; i < signals.length; ++i)
            signals[i].connect(later)
        note()
        return seen
    }

    // What the page showed, one change a line, with its time in ms since
    // `from` on the watch's clock.
    function shownSince(seen, from) {
        var lines = []
        for (var i = 0; i < seen.shown.length; ++i)
            lines.push(seen.shown[i] + " @" + (seen.times[i] - from))
        return "the page showed:\n" + lines.join("\n")
    }

    // Waits, within the bound, until the page shows that text; fails with
    // what it showed.
    function waitShowing(seen, text, timeout, from) {
        var deadline = Date.now() + timeout
        while (seen.shown[seen.shown.length - 1] !== text && Date.now() < deadline)
            wait(50)
        compare(seen.shown[seen.shown.length - 1], text, shownSince(seen, from))
    }
}
