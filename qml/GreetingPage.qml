import QtQuick 2.0
import QtQuick.Controls 2.0
import "Components"

// The idle screen: the brand, a clock, the language chooser and the
// courier's entrance. A tap anywhere else starts a customer's visit.
Rectangle {
    id: root
    objectName: "greeting"

    property alias listLangIndex: languageList.currentIndex

    readonly property bool large: AppStyle.size === 1

    color: AppStyle.primaryColor

    // The prompt follows the language: its binding reads the language in
    // force, so it is translated again whenever that changes.
    function touchPrompt(language) {
        return qsTr("Toque no ecrã para começar")
    }

    // The master asks to start a customer's pickup here.
    function requestClientLogin(parcelNumber) {
        if (stackPage.currentItem !== root) {
            authenticator.requestClientLoginResponse(false)
            return
        }
        var parcel = parcelManager.search(parcelNumber)
        if (!parcel) {
            console.log("remote pickup: parcel '%1' not found".arg(parcelNumber))
            authenticator.requestClientLoginResponse(false)
            return
        }
        authenticator.requestClientLoginResponse(true)
        var page = stackPage.push("qrc:///qml/Authentication.qml", { "state": "NORMAL_AUTH" })
        page.doParcelAuthentication(parcel)
    }

    Connections {
        target: authenticator
        function onRequestClientLogin(parcelNumber) { root.requestClientLogin(parcelNumber) }
    }

    MouseArea {
        objectName: "startTouch"
        anchors.fill: parent
        onClicked: stackPage.push("qrc:///qml/ClientMenu.qml")
    }

    KVButton {
        id: courierButton
        objectName: "courierButton"
        x: 30
        y: 30
        width: 75
        height: 75
        source: "qrc:///icons/entradafornecedor_75_Tarnvale.png"
        onClicked: stackPage.push("qrc:///qml/Authentication.qml", { "state": "COURIER_AUTH" })
        onLongClicked: stackPage.push("qrc:///qml/Authentication.qml", { "state": "MAINTENANCE_AUTH" })
    }

    Text {
        id: clock
        objectName: "clock"
        anchors.horizontalCenter: root.horizontalCenter
        anchors.verticalCenter: courierButton.verticalCenter
        color: AppStyle.textColor
        font.family: AppStyle.fontMonoFace
        font.pixelSize: root.large ? 37 : 25
        text: Qt.formatTime(new Date(), "hh:mm:ss")
    }

    Timer {
        objectName: "clockTimer"
        interval: 1000
        repeat: true
        running: root.StackView.status === StackView.Active
        onTriggered: clock.text = Qt.formatTime(new Date(), "hh:mm:ss")
    }

    Image {
        objectName: "brandLogo"
        anchors.centerIn: parent
        width: AppStyle.logoBrandWidth
        fillMode: Image.PreserveAspectFit
        source: AppStyle.logoBrand
        smooth: true
    }

    KVText {
        objectName: "touchPrompt"
        anchors.horizontalCenter: root.horizontalCenter
        anchors.bottom: languageList.top
        anchors.bottomMargin: root.large ? 50 : 25
        width: root.width - 2 * (root.large ? 150 : 100)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: root.large ? 40 : 25
        text: root.touchPrompt(langChooser.currentLanguage)
        // The tap goes on to start the visit.
        disabled: true
    }

    ListView {
        id: languageList
        objectName: "languageList"
        anchors.horizontalCenter: root.horizontalCenter
        anchors.bottom: root.bottom
        anchors.bottomMargin: root.large ? 50 : 25
        width: 230
        height: 55
        orientation: ListView.Horizontal
        interactive: false
        clip: true
        model: langChooser.languages
        highlightRangeMode: ListView.StrictlyEnforceRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: width
        highlightMoveDuration: 250

        delegate: KVButton {
            objectName: "language" + index
            width: 230
            height: 55
            showBorder: true
            text: model.item ? model.item.name : ""
            font.pixelSize: 25
            onClicked: {
                var changed = false
                try {
                    changed = langChooser.setLanguage(model.item)
                } catch (error) {
                    changed = false
                }
                if (!changed)
                    console.log("unable to translate application")
            }
        }
    }

    KVButton {
        objectName: "previousLanguage"
        anchors.right: languageList.left
        anchors.rightMargin: 20
        anchors.verticalCenter: languageList.verticalCenter
        width: 55
        height: 55
        source: "qrc:///icons/seta_55_Tarnvale.png"
        visibleBackground: false
        visible: languageList.count > 0
        onClicked: languageList.decrementCurrentIndex()
    }

    KVButton {
        objectName: "nextLanguage"
        anchors.left: languageList.right
        anchors.leftMargin: 20
        anchors.verticalCenter: languageList.verticalCenter
        width: 55
        height: 55
        source: "qrc:///icons/seta_55_Tarnvale.png"
        imageTransform: Rotation { origin.x: 27.5; origin.y: 27.5; angle: 180 }
        visibleBackground: false
        visible: languageList.count > 0
        onClicked: languageList.incrementCurrentIndex()
    }

    Image {
        objectName: "productLogo"
        anchors.right: root.right
        anchors.rightMargin: root.large ? 30 : 20
        anchors.verticalCenter: languageList.verticalCenter
        width: root.large ? 101 : 70
        height: root.large ? 91 : 63
        fillMode: Image.PreserveAspectFit
        source: "qrc:///icons/logo_kelvora.png"
        visible: AppStyle.logoKelvoraVisible
        smooth: true
    }

    // The two facts take their taps and do nothing with them.
    KVText {
        objectName: "hostname"
        anchors.left: root.left
        anchors.leftMargin: 15
        anchors.bottom: root.bottom
        anchors.bottomMargin: 2
        font.pixelSize: 19
        opacity: 0.8
        text: sysInfo.hostname
    }

    KVText {
        objectName: "version"
        anchors.right: root.right
        anchors.rightMargin: 15
        anchors.bottom: root.bottom
        anchors.bottomMargin: 2
        font.pixelSize: 19
        opacity: 0.8
        text: sysInfo.version
    }
}
