import QtQuick 2.0

// A vertical strip of the cabinet, and also a blank cell within one.
Rectangle {
    id: root

    property QtObject doorHandle: null
    property color defaultColor: "transparent"
    property bool showTemperature: false

    signal clicked(var mouse)

    color: defaultColor
}
