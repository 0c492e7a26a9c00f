/* x11_window.cpp: the library on X11: its start, the window and its icon,
 * and the ways out that the display gives.
 *
 * The library's windowed autodetection opens the window.  A lost display
 * aborts the library, and a window destroyed from outside leaves it
 * waiting for good: the game's own X error handlers say so in one line.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>

#include "posix.h"
#include "sys.h"
#include "../../data/blockwell_icon.h"

/* the picture the library gives its window, an XPM; its own unless set
 * before the window opens (the library defines it, its headers do not) */
extern "C" void *allegro_icon;

/* Why allegro_init() failed.  It leaves no words of its own, and on X its
 * errno is that of the connection, so "no display" is said only when the
 * display really cannot be reached; a lack of memory is said as such. */
static const char *why_library_failed(int err)
{
   static char reason[256];
   const char *display = getenv("DISPLAY");
   if (err != ENOMEM && err != EMFILE && err != ENFILE) {   /* the display would fail for that too */
      if (!display || !display[0])
         return "no display (DISPLAY is not set)";
      Display *d = XOpenDisplay(nullptr);
      if (!d) {
         snprintf(reason, sizeof reason, "no display at %s", display);
         return reason;
      }
      XCloseDisplay(d);
   }
   if (allegro_error[0])
      return allegro_error;
   return err ? strerror(err) : "the library gave no reason";
}

/* Xlib calls this from whichever thread finds the display gone.  Xlib's own
 * handler would exit() through the library's shutdown, which then aborts
 * talking to the dead connection. */
static int display_lost(Display *)
{
   leave_saying("blockwell: lost the connection to the display\n");
}

/* the game's own look at its window, on a connection of its own */
static Display *watcher;
static volatile int window_gone;

/* Any error on the library's connection means its window is gone or
 * broken (Xlib's handler would print six lines and leave through the
 * library's shutdown); on the watcher's, that the window has gone. */
static int display_error(Display *d, XErrorEvent *e)
{
   if (d == watcher) {
      window_gone = 1;
      return 0;
   }
   if (e->error_code == BadWindow || e->error_code == BadDrawable)
      leave_saying("blockwell: the window was closed\n");
   static char line[80];
   snprintf(line, sizeof line, "blockwell: the display refused a request (X error %d)\n", e->error_code);
   leave_saying(line);
}

void check_window(void)
{
   if (_xwin.wm_window == None)
      return;                            /* no window of the library's yet */
   if (!watcher)
      watcher = XOpenDisplay(nullptr);
   if (!watcher)
      return;
   XWindowAttributes attributes;
   XGetWindowAttributes(watcher, _xwin.wm_window, &attributes);   /* a round trip: an error comes back at once */
   if (window_gone)
      leave_saying("blockwell: the window was closed\n");
}

void start_library(void)
{
   errno = 0;
   if (allegro_init() != 0)
      fail_because("cannot start the game library", why_library_failed(errno));
   take_over_the_ways_out();          /* after the library has installed its own */
   XSetIOErrorHandler(display_lost);
   XSetErrorHandler(display_error);
   errno = 0;
   /* without a timer driver rest() hardly waits on Linux, and rest(50) is
    * the game's clock: a game without it would race to its end */
   if (install_timer() != 0)
      fail("cannot start the timer");
}

/* The window's own picture, as the desktop's big icons show it too: the
 * library's hint, and _NET_WM_ICON, which docks and task switchers read. */
static void show_icon(void)
{
   XLOCK();
   XChangeProperty(_xwin.display, _xwin.wm_window, XInternAtom(_xwin.display, "_NET_WM_ICON", False), XA_CARDINAL,
                   32, PropModeReplace, reinterpret_cast<const unsigned char *>(blockwell_argb),
                   sizeof blockwell_argb / sizeof blockwell_argb[0]);
   XFlush(_xwin.display);
   XUNLOCK();
}

void start_window(int width, int height)
{
   /* The class docks and task switchers tie the window to the desktop
    * entry by, and the icon.  The library gave its window its own when it
    * made it, in allegro_init(): it gives them again, ours now, while the
    * window is not yet shown.  The title stays the library's, the
    * executable's name. */
   xwin_set_window_name("blockwell", "Blockwell");
   allegro_icon = const_cast<char **>(blockwell_xpm);
   XLOCK();
   (*_xwin_window_defaultor)();
   XUNLOCK();
   errno = 0;
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
      fail("cannot open the window");
   show_icon();
}

void show_what_was_drawn(void)
{
   /* the library's background thread shows every draw by itself on X */
}
