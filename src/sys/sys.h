/* sys.h: what the program shell asks of the system it runs on.
 *
 * Each system has its own files behind this header and files.h, and CMake
 * builds the ones for the target: unix_system.cpp and unix_files.cpp
 * (Linux and X11), windows_system.cpp and windows_files.cpp.  They hold
 * the system's own calls: the windowed driver, the timer module, the
 * reports of a start-up that cannot go on, the ways out of the game
 * (signals, a lost display or window), and the file calls of files.h.
 */
#ifndef SYS_H_INCLUDED
#define SYS_H_INCLUDED

/* ---- start-up: each leaves through fail() if its part cannot start ---- */
void start_process(const char *argv0);   /* before anything else: the streams, how the game was started */
void start_library(void);                /* the library, its timer, the ways out */
void start_window(void);                 /* the 288 x 352 window, in the library's windowed driver */
void start_keyboard(void);
[[noreturn]] void fail(const char *what);        /* said where the player sees it, then status 1 */

/* ---- the window ---- */
void show_what_was_drawn(void);          /* makes the window show what was drawn straight onto `screen` */
void check_window(void);                 /* ends the game, said, if its window has gone */

#endif
