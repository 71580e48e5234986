// SDL's X11 video opens the session bus (the screensaver and input-method helpers), and libdbus
// keeps its connection's buffers for the life of the process: SDL leaves dbus_shutdown to the
// application, and these tests never end a bus connection of their own. Those allocations are not
// ours to free. Likewise libX11's text conversion for a title that is not plain ASCII (the walls'
// "Live \u2014 ...") keeps what it converted with the display connection, which SDL keeps open.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libX11.so\n"; }
