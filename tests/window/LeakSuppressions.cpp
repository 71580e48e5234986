// SDL's X11 video opens the session bus (the screensaver and input-method helpers), and libdbus
// keeps its connection's buffers for the life of the process: SDL leaves dbus_shutdown to the
// application, and these tests never end a bus connection of their own. Those allocations are not
// ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
