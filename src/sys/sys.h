/* sys.h: what the program shell asks of the system it runs on.
 *
 * Each system has its own files behind this header and files.h, and CMake
 * builds the ones for the target: posix_system.cpp (signals and the
 * bounded work), x11_window.cpp (the library on X11) and unix_files.cpp on
 * Linux; windows_system.cpp and windows_files.cpp on Windows.  They hold
 * the system's own calls and nothing of the game's.
 */
#ifndef SYS_H_INCLUDED
#define SYS_H_INCLUDED

#include <cstddef>

/* ---- start-up: each leaves through fail() if its part cannot start ---- */
void start_process(const char *argv0);   /* before anything else: the streams, how the game was started */
void start_library(void);                /* the library, its timer, the ways out */
void start_window(int width, int height);   /* in the library's windowed driver */
[[noreturn]] void fail(const char *what);        /* said where the player sees it, then status 1 */
[[noreturn]] void sys_exit(int status);  /* the game ends with that status, every thread with it */

/* ---- the window ---- */
void show_what_was_drawn(void);          /* makes the window show what was drawn straight onto `screen` */
void check_window(void);                 /* ends the game, said, if its window has gone */

/* ---- work that a disk may hold ----
 * Runs work(job) where no call that never returns can hold the game past
 * `ms`: in a child process (a thread on Windows) that gets its own copy of
 * the job's `size` bytes, holds nothing else of the game's, and hands the
 * job back when it ends.  A work that has not ended by then is given up,
 * and the job holds what it had done: a child is ended through undo(job),
 * which runs in it, as it does when a signal ends the game meanwhile; a
 * thread, which nothing can end without harm, undoes itself by its own
 * deadline once its stuck call returns.  Where no child (thread) can be
 * made the work runs here, bounded by nothing.  WORK_ENDED, WORK_GIVEN_UP,
 * or the signal that ended the work (a number above 0). */
enum { WORK_ENDED = 0, WORK_GIVEN_UP = -1 };
int sys_run_bounded(void (*work)(void *job), void (*undo)(void *job), void *job, size_t size, unsigned int ms);

#endif
