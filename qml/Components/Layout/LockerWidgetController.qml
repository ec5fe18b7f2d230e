import QtQuick 2.0
import ".."

// The control board's cell: "HMI" and, on request, its temperature. It
// blinks like a door cell; an alarm alternates between red and its colour.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property bool showTemperature: false
    property color defaultColor: "#C8C8C8"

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
        id: title
        objectName: "controllerTitle"
        anchors.top: root.top
        anchors.topMargin: root.large ? 30 : 10
        anchors.horizontalCenter: root.horizontalCenter
        text: qsTr("HMI")
        color: d.labelColor
        font.pixelSize: root.large ? 30 : 15
        font.weight: Font.ExtraBold
        disabled: true
    }

    KVText {
        objectName: "cellText"
        anchors.top: title.bottom
        anchors.horizontalCenter: root.horizontalCenter
        width: root.width - 8
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: d.labelColor
        font.pixelSize: root.large ? 30 : 10
        font.weight: Font.ExtraBold
        visible: root.showTemperature
        text: {
            if (!root.doorHandle)
                return qsTr("NA")
            // Both are read, so that the text follows either: a sensor that
            // recovers may announce only its next reading.
            var reading = root.doorHandle.temperature
            var failed = root.doorHandle.temperatureError
            return failed || reading === "" ? qsTr("NA") : qsTr("%1° C").arg(reading)
        }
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
            PropertyChanges { target: root; color: "red" }
            PropertyChanges { target: d; labelColor: "white" }
        },
        State {
            name: "KEEP_BLINKING_ALARM"
            PropertyChanges { target: root; color: root.defaultColor }
            PropertyChanges { target: d; labelColor: "white" }
        }
    ]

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
            ColorAnimation { target: root; property: "color"; duration: 450 }
            onRunningChanged: if (!running && root.state === "ALARM") root.state = "KEEP_BLINKING_ALARM"
        },
        Transition {
            to: "KEEP_BLINKING_ALARM"
            ColorAnimation { target: root; property: "color"; duration: 450 }
            onRunningChanged: if (!running && root.state === "KEEP_BLINKING_ALARM") root.state = "ALARM"
        }
    ]
}
