/*
 * Loads libX11 and libXtst when an Xlib object is built, and keeps pointers to the Xlib and XTest
 * functions the window tests call, each typed from Xlib's own declaration. A member is null when
 * its library or symbol is missing, so callers check the ones they need first, as the tests do
 * with openDisplay and fakeMotion.
 */
#pragma once

// Xlib and the XTest extension for the X window tests, looked up at run time (JUCE loads libX11
// the same way). Include JUCE with JUCE_GUI_BASICS_INCLUDE_XHEADERS first.

#include <dlfcn.h>

// Members are initialised in declaration order, so the two library handles must stay above every
// lookup that reads them.
struct Xlib
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    // libXtst can be missing while libX11 is present; then only fakeKey, fakeButton and fakeMotion
    // are null.
    void* xtst = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);

    template <typename Function>
    Function find (void* library, const char* name)
    {
        // A null library gives null here rather than reaching dlsym, where glibc treats a null
        // handle as a search of the global scope.
        return library != nullptr ? reinterpret_cast<Function> (dlsym (library, name)) : nullptr;
    }

    // Taking the type from &XOpenDisplay gives the pointer Xlib's exact signature, so a call with
    // wrong argument types does not compile.
    decltype (&XOpenDisplay) openDisplay = find<decltype (&XOpenDisplay)> (x11, "XOpenDisplay");
    decltype (&XCloseDisplay) closeDisplay = find<decltype (&XCloseDisplay)> (x11, "XCloseDisplay");
    decltype (&XCreateSimpleWindow) createWindow = find<decltype (&XCreateSimpleWindow)> (x11, "XCreateSimpleWindow");
    decltype (&XDestroyWindow) destroyWindow = find<decltype (&XDestroyWindow)> (x11, "XDestroyWindow");
    decltype (&XSelectInput) selectInput = find<decltype (&XSelectInput)> (x11, "XSelectInput");
    decltype (&XMapWindow) mapWindow = find<decltype (&XMapWindow)> (x11, "XMapWindow");
    decltype (&XUnmapWindow) unmapWindow = find<decltype (&XUnmapWindow)> (x11, "XUnmapWindow");
    decltype (&XSync) sync = find<decltype (&XSync)> (x11, "XSync");
    decltype (&XPending) pending = find<decltype (&XPending)> (x11, "XPending");
    decltype (&XNextEvent) nextEvent = find<decltype (&XNextEvent)> (x11, "XNextEvent");
    decltype (&XSetInputFocus) setInputFocus = find<decltype (&XSetInputFocus)> (x11, "XSetInputFocus");
    decltype (&XKeysymToKeycode) keysymToKeycode = find<decltype (&XKeysymToKeycode)> (x11, "XKeysymToKeycode");
    decltype (&XGetWMNormalHints) getNormalHints = find<decltype (&XGetWMNormalHints)> (x11, "XGetWMNormalHints");
    decltype (&XAllocSizeHints) allocSizeHints = find<decltype (&XAllocSizeHints)> (x11, "XAllocSizeHints");
    decltype (&XSetWMNormalHints) setWMNormalHints = find<decltype (&XSetWMNormalHints)> (x11, "XSetWMNormalHints");
    decltype (&XFree) free = find<decltype (&XFree)> (x11, "XFree");
    // XTestFakeKeyEvent's type is written out by hand; the Bool is True for a press and False for
    // a release, and the last argument is a delay in milliseconds.
    int (*fakeKey) (::Display*, unsigned int, Bool, unsigned long) = find<int (*) (::Display*, unsigned int, Bool, unsigned long)> (xtst, "XTestFakeKeyEvent");
    decltype (&XRootWindow) rootWindow = find<decltype (&XRootWindow)> (x11, "XRootWindow");
    decltype (&XDefaultScreen) defaultScreen = find<decltype (&XDefaultScreen)> (x11, "XDefaultScreen");
    decltype (&XSetErrorHandler) setErrorHandler = find<decltype (&XSetErrorHandler)> (x11, "XSetErrorHandler");
    decltype (&XTranslateCoordinates) translateCoordinates = find<decltype (&XTranslateCoordinates)> (x11, "XTranslateCoordinates");
    decltype (&XGetInputFocus) getInputFocus = find<decltype (&XGetInputFocus)> (x11, "XGetInputFocus");
    decltype (&XGetWindowAttributes) getWindowAttributes = find<decltype (&XGetWindowAttributes)> (x11, "XGetWindowAttributes");
    decltype (&XGetImage) getImage = find<decltype (&XGetImage)> (x11, "XGetImage");
    decltype (&XDisplayString) displayString = find<decltype (&XDisplayString)> (x11, "XDisplayString");
    // With QueuedAlready this counts events already read into the queue without reading the
    // socket, which waitForWindowManager relies on.
    decltype (&XEventsQueued) eventsQueued = find<decltype (&XEventsQueued)> (x11, "XEventsQueued");
    decltype (&XInternAtom) internAtom = find<decltype (&XInternAtom)> (x11, "XInternAtom");
    decltype (&XChangeProperty) changeProperty = find<decltype (&XChangeProperty)> (x11, "XChangeProperty");
    decltype (&XSendEvent) sendEvent = find<decltype (&XSendEvent)> (x11, "XSendEvent");
    decltype (&XGetWindowProperty) getWindowProperty = find<decltype (&XGetWindowProperty)> (x11, "XGetWindowProperty");
    // Returns nonzero when WM_TRANSIENT_FOR is set; waitForOwner also requires the owner it names
    // to be nonzero.
    decltype (&XGetTransientForHint) getTransientForHint = find<decltype (&XGetTransientForHint)> (x11, "XGetTransientForHint");
    decltype (&XRaiseWindow) raiseWindow = find<decltype (&XRaiseWindow)> (x11, "XRaiseWindow");
    decltype (&XFlush) flush = find<decltype (&XFlush)> (x11, "XFlush");
    // The connection's socket descriptor, which waitForWindowManager checks with FIONREAD for
    // bytes not yet read.
    decltype (&XConnectionNumber) connectionNumber = find<decltype (&XConnectionNumber)> (x11, "XConnectionNumber");
    decltype (&XGrabServer) grabServer = find<decltype (&XGrabServer)> (x11, "XGrabServer");
    decltype (&XUngrabServer) ungrabServer = find<decltype (&XUngrabServer)> (x11, "XUngrabServer");
    int (*fakeButton) (::Display*, unsigned int, Bool, unsigned long) = find<int (*) (::Display*, unsigned int, Bool, unsigned long)> (xtst, "XTestFakeButtonEvent");
    // A screen of -1 moves the pointer on the screen it is on, as movePointerToTheCorner passes.
    int (*fakeMotion) (::Display*, int, int, int, unsigned long) = find<int (*) (::Display*, int, int, int, unsigned long)> (xtst, "XTestFakeMotionEvent");
};
