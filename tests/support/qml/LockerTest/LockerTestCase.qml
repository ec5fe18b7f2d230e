import QtQuick 2.0
import QtTest 1.2

// The base of every QML test: a 1280 x 800 scene that runs once the window
// shows, and fails any test that leaves a QML warning behind. A test that
// expects a warning takes it with fixture.takeWarnings() and checks it.
// Derived tests put their own set-up in initTest() and cleanupTest(), not
// in init() and cleanup(). The theme's size is 1 again after each test.
TestCase {
    width: 1280
    height: 800
    // Test cases hide themselves; here the scene is the test case, and
    // touches must reach what a test puts in it.
    visible: true
    when: windowShown

    function initTest() {}
    function cleanupTest() {}

    function init() {
        fixture.startRecording()
        fixture.takeWarnings()
        fixture.takeMessages()
        initTest()
    }

    function cleanup() {
        cleanupTest()
        AppStyle.size = 1
        fixture.stopRecording()
        var warnings = fixture.takeWarnings()
        verify(warnings.length === 0, "QML warnings:\n" + warnings.join("\n"))
    }
}
