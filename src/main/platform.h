/* platform.h: everything that knows which system the game runs on.
 *
 * platform.cpp is the one file with platform #ifdefs: the windowed driver,
 * the timer module, the reports of a start-up that cannot go on, the ways
 * out of the game (signals, a lost display), and the few file operations
 * the best score needs.  The rest of the shell calls these.
 */
#ifndef PLATFORM_H_INCLUDED
#define PLATFORM_H_INCLUDED

#include <cstddef>

#define PATH_SIZE  4096                  /* room for any path the game keeps */

/* start-up: each leaves through fail() if its part cannot start */
void start_library(void);                /* the library, its timer, the ways out */
void start_window(void);                 /* the 288 x 352 window, in the library's windowed driver */
void start_keyboard(void);
[[noreturn]] void fail(const char *what);        /* one line on standard error, then status 1 */

/* makes the window show what was drawn straight onto `screen` */
void show_what_was_drawn(void);

/* A save in progress finishes before a signal or a lost display ends the
 * game, so that it never leaves half its work behind. */
void begin_save(void);
void end_save(void);

/* the files the library itself would look for its configuration in, in its
 * order, given the executable's folder; returns how many */
#define MAX_CANDIDATES  8
int library_config_files(const char *exe_folder, char files[][PATH_SIZE]);

int executable_folder(char *folder, size_t size);   /* with its last separator; 0 if unknown */
int user_config_file(char *path, size_t size);      /* where a player's own copy keeps it; 0 if none */
int is_file(const char *path);
int folder_writable(const char *folder);
int make_folders_for(const char *path);             /* the folders a new file needs; 0 on failure */

/* The scratch file is the process's own, named by an ASCII path the library
 * can open.  The library reads and writes its configuration there, so it
 * never touches the player's file itself. */
const char *scratch_file(void);
int copy_to_scratch(const char *path);       /* the file's bytes, or none if it does not exist; 0 on failure */

/* Puts the scratch's bytes in place of path, all or nothing: on any failure
 * the old file stays byte for byte as it was, errno says why and 0 is
 * returned. */
int replace_with_scratch(const char *path);

/* keeps other copies of the game out of path's folder while held */
int lock_folder_of(const char *path);
void unlock_folder(int lock);

#endif
