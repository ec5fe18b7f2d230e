import QtQuick 2.0
import ".."

// One door of the cabinet: its number or temperature, a parcel mark while
// the door is assigned, "inibida" while it is inhibited. An open door
// blinks between its colour and white, an alarmed one between its colour
// and red.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property bool showTemperature: false
    property color defaultColor: "#43DB13"

    signal clicked(var mouse, var door)

    readonly property bool large: AppStyle.size === 1

    QtObject {
        id: d
        property color labelColor: "white"
    }

    color: defaultColor
    border.width: 1
    border.color: "white"

    KVText {
        objectName: "cellText"
        anchors.centerIn: parent
        width: root.width - 8
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: d.labelColor
        font.pixelSize: root.large ? 30 : 10
        font.weight: Font.ExtraBold
        text: {
            if (!root.doorHandle)
                return qsTr("NA")
            if (!root.showTemperature)
                return root.doorHandle.number
            // Both are read, so that the text follows either: a sensor
            // that recovers may announce only its next reading.
            var reading = root.doorHandle.temperature
            var failed = root.doorHandle.temperatureError
            // A door without a sensor has no reading at all.
            if (failed || reading === "")
                return qsTr("NA")
            return qsTr("%1° C").arg(reading)
        }
        disabled: true
    }

    Image {
        objectName: "parcelMark"
        anchors.top: root.top
        anchors.left: root.left
        anchors.margins: 10
        width: 39
        height: 30
        fillMode: Image.PreserveAspectFit
        source: "qrc:///icons/encomenda_49_40_Tarnvale.png"
        visible: root.doorHandle !== null && root.doorHandle.assigned
    }

    KVText {
        objectName: "inhibitedText"
        anchors.bottom: root.bottom
        anchors.horizontalCenter: root.horizontalCenter
        text: qsTr("inibida")
        color: d.labelColor
        font.pixelSize: root.large ? 18 : 10
        font.weight: Font.ExtraBold
        visible: root.doorHandle !== null && root.doorHandle.inhibited
        disabled: true
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked(mouse, root.doorHandle)
    }

    Connections {
        target: root.doorHandle
        function onDoorStateChanged() {
            root.state = root.doorHandle.opened ? "BLINK" : "NORMAL"
        }
    }

    states: [
        State {
            name: "NORMAL"
            PropertyChanges { target: root; color: root.defaultColor }
            PropertyChanges { target: d; labelColor: "white" }
        },
        State {
            name: "BLINK"
            PropertyChanges { target: root; color: root.defaultColor }
            PropertyChanges { target: d; labelColor: "white" }
        },
        State {
            name: "KEEP_BLINKING"
            PropertyChanges { target: root; color: "white" }
            PropertyChanges { target: d; labelColor: root.defaultColor }
        },
        State {
            name: "ALARM"
            PropertyChanges { target: root; color: root.defaultColor }
            PropertyChanges { target: d; labelColor: "white" }
        },
        State {
            name: "KEEP_BLINKING_ALARM"
            PropertyChanges { target: root; color: "red" }
            PropertyChanges { target: d; labelColor: root.defaultColor }
        }
    ]

    // Each step of a blink hands over to the next when its animation ends;
    // the blinking goes on until someone sets the state again.
    transitions: [
        Transition {
            to: "BLINK"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 500 }
                ColorAnimation { target: d; property: "labelColor"; duration: 450 }
            }
            onRunningChanged: if (!running && root.state === "BLINK") root.state = "KEEP_BLINKING"
        },
        Transition {
            to: "KEEP_BLINKING"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 450 }
                ColorAnimation { target: d; property: "labelColor"; duration: 450 }
            }
            onRunningChanged: if (!running && root.state === "KEEP_BLINKING") root.state = "BLINK"
        },
        Transition {
            to: "ALARM"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 500 }
                ColorAnimation { target: d; property: "labelColor"; duration: 450 }
            }
            onRunningChanged: if (!running && root.state === "ALARM") root.state = "KEEP_BLINKING_ALARM"
        },
        Transition {
            to: "KEEP_BLINKING_ALARM"
            ParallelAnimation {
                ColorAnimation { target: root; property: "color"; duration: 450 }
                ColorAnimation { target: d; property: "labelColor"; duration: 450 }
            }
            onRunningChanged: if (!running && root.state === "KEEP_BLINKING_ALARM") root.state = "ALARM"
        }
    ]
}
