#pragma once

// Where the window cannot be made, Qt ends the program with abort(): a core
// dump at every start of the service, until its restart limit, and the
// reason buried among them. The ways it fails are turned into one line that
// says which platform, what failed and which setting to change, and a plain
// exit with kNoWindowExitStatus:
// - the platform plugin does not start (eglfs without its DRM device, xcb
//   without an X server, a platform not installed): Qt says so with a fatal
//   message while the GUI application object is made;
// - the platform starts without a screen (linuxfb without its frame
//   buffer): Qt would abort as the window is made;
// - the scene graph gets no OpenGL context on the platform (offscreen
//   without QT_QUICK_BACKEND=software): Qt tells the window's
//   sceneGraphError, and aborts only when nobody listens.
// None of them can return to Qt: the process ends where it is told, with
// the line written.
//
//     {
//         const PlatformStartGuard guard(argc, argv);
//         app = std::make_unique<App>(argc, argv);
//         guard.requireScreen();
//     }
//     endWhenTheSceneGraphFails(engine);   // before engine.load(...)

class QQmlApplicationEngine;

inline constexpr int kNoWindowExitStatus = 1;

// While it lives, a fatal message ends the process at once with the line and
// kNoWindowExitStatus instead of aborting it; every other message goes to the
// handler installed before. Only around the making of the GUI application
// object: a fatal message anywhere else still aborts.
class PlatformStartGuard
{
public:
    PlatformStartGuard(int argc, char** argv);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

    // Once the GUI application object is made: a platform without a screen
    // ends the process as a platform that did not start does, with what it
    // warned of on the way.
    void requireScreen() const;
};

// Every window the engine makes from now on: when its scene graph gets no
// OpenGL context, the line is logged and the process ends with
// kNoWindowExitStatus.
void endWhenTheSceneGraphFails(QQmlApplicationEngine& engine);
