/* safe_file.h: a score file read whole and written all or nothing.
 *
 * Once for every system, over the calls of files.h: which links the game
 * follows, the bound on what it reads, the lock, a file replaced through
 * a new one or written in place by one write, so that it reads as the old
 * score or the new one at every moment, and what is undone of a save cut
 * short.  Everything a read or a save holds is in its FILE_WORK,
 * which belongs to that work alone.
 */
#ifndef SAFE_FILE_H_INCLUDED
#define SAFE_FILE_H_INCLUDED

#include <csignal>
#include <cstddef>

#include "config_text.h"
#include "text.h"
#include "../sys/files.h"

#define SAVE_SECONDS  5                  /* the longest a save or a read waits on anything outside the game */
/* no score file is larger: the library walks every line of its file at
 * each of its lookups, and at twice this the first picture came after
 * 0.8 s on two cores (bench/measure.py) */
#define READ_LIMIT    (512u << 10)

/* Reasons of the game's own, beside the C library's errno values and
 * files.h's: each is said in words by reason() */
#define E_TOO_LARGE     10010            /* larger than READ_LIMIT */
#define E_NOT_A_FILE    10011            /* a device, a pipe or a socket */
#define E_OTHERS_LINK   10012            /* a link another user made */
#define E_NO_FOLDER     10013            /* a link into a folder that is not there */
#define E_UTF16         10014
#define E_LOCKED        10015            /* another copy held the lock for SAVE_SECONDS */
const char *reason(int err);             /* errno, or one of the above, in a few words; the game's alone */

/* One read or save: its deadline, its buffers, and what must be undone if
 * it is cut short.  The steps a signal's undo reads are each set only once
 * what they describe is in place. */
enum { IN_PLACE_NONE, IN_PLACE_CHANGING, IN_PLACE_LANDED };
typedef struct FILE_WORK {
   unsigned long long deadline;          /* on sys_now_ms()'s clock */
   TEXT old, edited;                     /* the file as read, and as the save makes it */
   PATH_INFO read;                       /* the file as it was read */
   char temp[PATH_SIZE];                 /* a new file beside the old one, not yet in its place */
   volatile sig_atomic_t temp_live;
   FILE_HANDLE in_place_h;               /* a file being written in place, and its old bytes from `at` on */
   size_t at, old_len;
   volatile sig_atomic_t in_place;
   char lock[PATH_SIZE];
   FILE_HANDLE volatile lock_h;         /* the lock file's, once opened */
   volatile sig_atomic_t lock_taking;    /* the lock is being taken: its file may be this work's */
   volatile sig_atomic_t lock_live;
   volatile sig_atomic_t landed;         /* the file reads as the new score */
} FILE_WORK;

void begin_file_work(FILE_WORK *w, unsigned int ms);   /* its deadline ms from now */
int time_is_up(const FILE_WORK *w);
void end_file_work(FILE_WORK *w);        /* its buffers freed */

/* Something the library itself would take for its file is there: a name
 * that leads, through any links, to no folder; a dangling link counts when
 * asked (a save can make its target), never for the library. */
int library_file_at(const char *path, int dangling_counts);

/* A save could keep the score at path now: it leads, through links the
 * game follows, to a file the player may change, or to none in a folder
 * that takes new files.  0 with errno otherwise. */
int may_write(const char *path);

/* Bytes of the file a path leads to, and what it is (for
 * still_as_read()).  1 read; 0 nothing there to read (no file, a
 * folder); -1 failed, errno says why (E_TOO_LARGE, E_NOT_A_FILE,
 * E_OTHERS_LINK among them).  A file another program holds is waited for
 * until the deadline.  `final` gets where the path leads. */
int read_file(FILE_WORK *w, const char *path, TEXT *text, char *final);

/* Makes the edit of the bytes just read under the lock (w->old) in the
 * file at path, all or nothing: a new file is put in the old one's place
 * where the player owns it and it has one name and nothing a new file
 * would lose; else the file is written in place by one write, so that it
 * reads as the old score or the new one at every moment.  A link stays a link.  1
 * done; 0 failed, the file as it was, errno says why (EAGAIN: it changed
 * since it was read, read it again); -1 not a file the game may write (a
 * device, a link of another user's, a link into nowhere, a folder), errno
 * says which. */
int write_file(FILE_WORK *w, const char *path, const EDIT *e);

/* The folders a file at path needs, made private where they are missing
 * (never where a link's target should be); 0 on failure (errno) */
int make_folders_for(const char *path);

/* One copy of the game at a time from lock_file() to unlock_file(): the
 * lock is a file beside the score's that only those who may write the
 * score can open, and a lock file another user made is never waited on.
 * 0 failed (errno; E_LOCKED when another copy held it until the
 * deadline); 1 held, or none to be had here (the save goes on without). */
int lock_file(FILE_WORK *w, const char *path);
void unlock_file(FILE_WORK *w);

/* What a save cut short must not leave: its new file removed, the bytes
 * it changed in place put back (unless they already read as the new
 * score), its lock file gone.  Safe in a signal handler, and from another
 * thread while the work's own is stopped. */
void undo_unfinished(FILE_WORK *w);

#endif
