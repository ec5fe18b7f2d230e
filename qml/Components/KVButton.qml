import QtQuick 2.5

// A circular button showing an image, a text or both, over a round
// background shifted right and down as a shadow. The root's border and
// radius are the optional ring.
Rectangle {
    id: root

    property alias text: label.text
    property bool showText: true
    property alias source: image.source
    property alias imageTransform: image.transform
    property alias font: label.font
    property color backgroundColor: AppStyle.buttonShadowColor
    property bool enableMargin: true
    property bool visibleBackground: true
    property real startOpacity: 1
    property bool showBorder: false
    property bool disabled: false
    property alias textWrapMode: label.wrapMode
    readonly property real textWidth: label.width
    // Whether a finger is on the button (keys that repeat while held).
    readonly property alias pressed: touch.pressed

    signal clicked(var mouse)
    signal released(var mouse)
    signal longClicked(var mouse)

    QtObject {
        id: d
        // The fade states move one level and the enabling states the other,
        // so a faded-out button stays hidden whatever `disabled` does.
        property real fade: 1
        property real enabling: 1
        // 0 at rest, 1 while pressed: the background goes from startOpacity
        // to its complement.
        property real press: 0
    }

    width: 32
    height: 32
    color: "transparent"
    radius: 100
    border.width: showBorder ? (height < 80 ? 2 : 3) : 0
    border.color: AppStyle.textColor
    opacity: d.fade * d.enabling
    // Faded out means gone: nothing invisible takes a touch.
    visible: d.fade !== 0

    Rectangle {
        id: background
        objectName: "buttonBackground"
        // Beneath the button's own drawing, so the ring stays on top of it.
        z: -1
        width: root.width
        height: root.height
        x: root.enableMargin ? (root.width <= 32 ? 3 : 5) : 0
        y: x
        radius: root.radius
        color: root.backgroundColor
        visible: root.visibleBackground
        opacity: root.startOpacity + (1 - 2 * root.startOpacity) * d.press
    }

    Image {
        id: image
        objectName: "buttonImage"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    KVText {
        id: label
        objectName: "buttonText"
        anchors.centerIn: parent
        width: wrapMode === Text.NoWrap ? implicitWidth : root.width
        horizontalAlignment: Text.AlignHCenter
        visible: root.showText && text !== ""
        font.pixelSize: root.height / 1.80
        // The button takes the touches, not its text.
        disabled: true
    }

    NumberAnimation {
        id: pressAnimation
        target: d
        property: "press"
        duration: 300
    }

    function animatePress(to) {
        pressAnimation.stop()
        pressAnimation.to = to
        pressAnimation.start()
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: !root.disabled
        onPressed: root.animatePress(1)
        onReleased: {
            root.animatePress(0)
            root.released(mouse)
        }
        onCanceled: root.animatePress(0)
        onClicked: root.clicked(mouse)
        onPressAndHold: root.longClicked(mouse)
    }

    states: [
        State { name: "fadeIn"; PropertyChanges { target: d; fade: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: d; fade: 0 } }
    ]
    transitions: Transition {
        to: "fadeIn"
        reversible: true
        NumberAnimation { target: d; property: "fade"; duration: 300; easing.type: Easing.InOutQuad }
    }

    StateGroup {
        states: [
            State { name: "DISABLED"; when: root.disabled; PropertyChanges { target: d; enabling: 0.5 } },
            State { name: "ENABLED"; when: !root.disabled; PropertyChanges { target: d; enabling: 1 } }
        ]
        transitions: Transition {
            NumberAnimation { target: d; property: "enabling"; duration: 380 }
        }
    }
}
