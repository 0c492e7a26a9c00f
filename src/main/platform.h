/* platform.h: everything that knows which system the game runs on.
 *
 * Each system has its own file behind this header, and CMake builds the
 * one for the target: platform_unix.cpp (Linux and X11) and
 * platform_windows.cpp.  They hold the windowed driver, the timer module,
 * the reports of a start-up that cannot go on, the ways out of the game
 * (signals, a lost display or window), and the file operations the best
 * score needs.  Paths are UTF-8 everywhere in the game; each system turns
 * them into its own.  The rest of the shell calls these.
 */
#ifndef PLATFORM_H_INCLUDED
#define PLATFORM_H_INCLUDED

#include <cstddef>

#include "config_text.h"

#define PATH_SIZE     4096               /* room for any path the game keeps */
#define SAVE_SECONDS  5                  /* the longest a save waits on anything outside the game */

/* ---- start-up: each leaves through fail() if its part cannot start ---- */
void note_program(const char *argv0);    /* how the game was started, for finding its folder */
void start_library(void);                /* the library, its timer, the ways out */
void start_window(void);                 /* the 288 x 352 window, in the library's windowed driver */
void start_keyboard(void);
[[noreturn]] void fail(const char *what);        /* said, then status 1 */

/* ---- the window ---- */
void show_what_was_drawn(void);          /* makes the window show what was drawn straight onto `screen` */
void check_window(void);                 /* ends the game, said, if its window has gone */

/* ---- a save ----
 * While a save runs, a signal still ends the game at once: the save's
 * half-made work is undone first, so the file is as it was or holds the
 * new score whole.  A lost display waits for the save to end.  No step
 * waits longer than SAVE_SECONDS on a lock or a disk: it fails with
 * ETIMEDOUT instead. */
void begin_save(void);
void end_save(void);

/* ---- the files ---- */
typedef struct PLACE {
   char path[PATH_SIZE];
   int ours;                             /* the game may keep the score here: no system file, not beside an installed copy */
} PLACE;
#define MAX_PLACES  8

/* the files the library itself looks in for its configuration, in its
 * order, given the executable's folder; returns how many */
int library_config_files(const char *exe_folder, int installed, PLACE places[MAX_PLACES]);

int executable_folder(char *folder, size_t size);   /* with its last separator; 0 if unknown */
/* a copy the system installed (or one in a folder the player cannot
 * write): it never keeps a file beside itself */
int installed_copy(const char *exe_folder);
int user_config_file(char *path, size_t size);      /* the player's own; 0 if there is no such place */
extern const char NEW_FILE_LINE_END[];              /* how the library ends lines on this system */
extern const char SCORE_PLACE_SAID[];                  /* where the best score is kept, said for people */

int file_exists(const char *path);       /* anything the library could take for a file: no folder */
int can_write(const char *path);         /* a save could put a file there now */
int read_file(const char *path, TEXT *text);        /* 1 read, 0 nothing there, -1 failed (errno) */
int make_folders_for(const char *path);             /* 0 on failure (errno) */

/* keeps other copies of the game out of the file's folder while held;
 * -1 on failure (errno), ETIMEDOUT when another holds it too long */
int lock_folder_of(const char *path);
void unlock_folder(int lock);

/* Puts text in place of the file at path, whose bytes are old as just
 * read, all or nothing: a new file is made and renamed over the old one
 * where the player owns it, or else the changed bytes (from changed_from
 * on) are written into the file itself, with room made first; a link
 * stays a link, an owner, group and mode stay.  On failure the file is as
 * it was, errno says why and 0 is returned. */
int write_file(const char *path, const TEXT *old, const TEXT *text, size_t changed_from);

#endif
