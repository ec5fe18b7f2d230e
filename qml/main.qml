import QtQuick 2.5
import QtQuick.Controls 2.0
import QtQuick.Window 2.0

// The only window: a stack of pages with the greeting page at the bottom.
// An idle screen goes back to the greeting page, which logs the user out,
// and the greeting page returns to the default language after a while.
Window {
    id: mainWindow
    objectName: "mainWindow"

    // How long the greeting page may show a language other than the default
    // one before the default returns.
    property int languageResetInterval: 30000

    visible: true
    title: "Kelvora - %1".arg(qsTr("Solução para Entrega de Encomendas"))
    width: AppStyle.size === 1 ? 1280 : 800
    height: AppStyle.size === 1 ? 800 : 480

    function restartPageTimer() {
        mainPageTimer.restart()
    }

    function getSPCurrentObjectName() {
        try {
            var page = stackPage.currentItem
            return page ? page.objectName : ""
        } catch (error) {
            return ""
        }
    }

    // Edits the widget's text on the on-screen keyboard.
    function showKeyboard(widget, numeric) {
        var keyboard = stackPage.push("qrc:///qml/Components/KVKeyboard.qml",
                                      { "text": widget.text, "numeric": numeric })
        keyboard.accepted.connect(function (text) {
            widget.text = text
            if (stackPage.currentItem === keyboard)
                stackPage.pop()
        })
        keyboard.cancel.connect(function () {
            if (stackPage.currentItem === keyboard)
                stackPage.pop()
        })
    }

    // The current page, whose close() pops it.
    property Item closingPage: null

    function currentPageClosed() {
        if (closingPage && stackPage.currentItem === closingPage)
            stackPage.pop()
    }

    function followClose(page) {
        if (closingPage && typeof closingPage.close === "function")
            closingPage.close.disconnect(currentPageClosed)
        closingPage = page
        if (page && typeof page.close === "function")
            page.close.connect(currentPageClosed)
    }

    // The page that takes touches: the current page alone. A page stops
    // taking them the moment it stops being current, so that a finger
    // resting on it while the page changes (the master's pickup, a scanned
    // login, a time-out) is let go of there: neither its release nor its
    // hold acts on a page that is no longer the one shown. (While pages
    // slide, the stack itself takes no press.)
    property Item touchedPage: null

    function updatePageInput() {
        var page = stackPage.currentItem
        if (touchedPage && touchedPage !== page)
            touchedPage.enabled = false
        touchedPage = page
        if (page)
            page.enabled = true
    }

    function currentPageChanged() {
        var page = stackPage.currentItem
        followClose(page)
        updatePageInput()
        if (!page)
            return
        if (page.objectName === "greeting") {
            console.log("user has been logged out")
            try {
                authenticator.logout()
            } catch (error) {
            }
        }
        mainPageTimer.restart()
        if (typeof page.pageInit === "function") {
            try {
                page.pageInit()
            } catch (error) {
                console.warn("error while starting page " + page.objectName + ": " + error)
            }
        }
        updateLanguageReset()
    }

    function pageTimedOut() {
        var page = stackPage.currentItem
        if (page && page.objectName === "greeting")
            return
        if (page && typeof page.pageClose !== "function") {
            // A page with no time-out of its own (a login, the keyboard)
            // ends the visit: the next person finds the greeting page, not
            // the page the last one came from.
            stackPage.clear()
        } else if (page) {
            var name = page.objectName
            try {
                page.pageClose()
            } catch (error) {
                console.log(":: mainPageTimer: error while processing UI timeout; page name = " + name)
                console.log(":: defaulting to stack page pop")
                stackPage.pop()
            }
        }
        if (stackPage.depth === 0)
            stackPage.push("qrc:///qml/GreetingPage.qml")
    }

    function defaultLanguage() {
        return dbSettings.getValue("language.default", "")
    }

    function updateLanguageReset() {
        var due = getSPCurrentObjectName() === "greeting" && langChooser.currentLanguage !== defaultLanguage()
        if (!due)
            languageResetTimer.stop()
        else if (!languageResetTimer.running)
            languageResetTimer.start()
    }

    function resetLanguage() {
        var reset = false
        try {
            reset = langChooser.setLanguage(defaultLanguage())
        } catch (error) {
            reset = false
        }
        if (!reset)
            console.log("unable to unset the translation")
        var page = stackPage.currentItem
        if (page && page.objectName === "greeting")
            page.listLangIndex = 0
    }

    StackView {
        id: stackPage
        objectName: "stackPage"
        anchors.fill: parent
        initialItem: "qrc:///qml/GreetingPage.qml"
        onCurrentItemChanged: mainWindow.currentPageChanged()
    }

    Timer {
        id: mainPageTimer
        objectName: "mainPageTimer"
        interval: AppStyle.pageTimeoutInterval
        repeat: true
        running: true
        onTriggered: mainWindow.pageTimedOut()
    }

    Timer {
        id: languageResetTimer
        objectName: "languageResetTimer"
        interval: mainWindow.languageResetInterval
        onTriggered: mainWindow.resetLanguage()
    }

    Connections {
        target: langChooser
        function onCurrentLanguageChanged() { mainWindow.updateLanguageReset() }
    }

    // Every press anywhere counts as activity; the press itself goes on to
    // whatever lies under it.
    MouseArea {
        objectName: "activityWatcher"
        anchors.fill: parent
        z: 1
        onPressed: {
            mainPageTimer.restart()
            if (languageResetTimer.running)
                languageResetTimer.restart()
            mouse.accepted = false
        }
    }
}
