/* posix.h: what the POSIX part of the Unix system layer (posix_system.cpp)
 * gives its window part (x11_window.cpp). */
#ifndef POSIX_H_INCLUDED
#define POSIX_H_INCLUDED

[[noreturn]] void fail_because(const char *what, const char *why);   /* one line naming what failed, then status 1 */
void take_over_the_ways_out(void);       /* the game's own signal handlers, once the library has its own */
[[noreturn]] void leave_saying(const char *line);   /* from any thread: the file work ends first, then the line, status 1 */

#endif
