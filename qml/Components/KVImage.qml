import QtQuick 2.0

// An image that fades in and out.
Image {
    id: root

    function fadeIn() { state = "fadeIn" }
    function fadeOut() { state = "fadeOut" }
    function show() { opacity = 1 }
    function hide() { opacity = 0 }

    // Faded out means gone: nothing invisible takes a touch.
    visible: opacity !== 0

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        to: "fadeIn"
        reversible: true
        NumberAnimation { property: "opacity"; duration: 380; easing.type: Easing.InOutQuad }
    }
}
