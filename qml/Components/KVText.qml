import QtQuick 2.0

// Every text on screen: the theme's face and colour, in capitals unless a
// user sets another capitalisation. The whole text is a touch area.
Text {
    id: root

    property bool disabled: false
    property bool longClickEnabled: false

    signal clicked(var mouse)
    signal longClicked(var mouse)
    signal pressed(var mouse)
    signal released(var mouse)

    color: AppStyle.textColor
    font.family: AppStyle.fontFace
    font.pixelSize: 27
    font.weight: Font.Light
    font.capitalization: Font.AllUppercase

    // Faded out means gone: nothing invisible takes a touch.
    visible: opacity !== 0

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        to: "fadeIn"
        reversible: true
        NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }

    MouseArea {
        objectName: "textTouch"
        anchors.fill: parent
        enabled: !root.disabled
        onClicked: root.clicked(mouse)
        onPressAndHold: {
            if (root.longClickEnabled)
                root.longClicked(mouse)
            else
                mouse.accepted = false // a long press still ends in a click
        }
        onPressed: root.pressed(mouse)
        onReleased: root.released(mouse)
    }
}
