/* safe_file.h: a score file read whole and written all or nothing.
 *
 * Once for every system, over the calls of files.h: which links the game
 * follows, the bound on what it reads, the lock, a file replaced through
 * a new one or written in place with room made first, and what a signal
 * must undo of a save cut short.
 */
#ifndef SAFE_FILE_H_INCLUDED
#define SAFE_FILE_H_INCLUDED

#include <cstddef>

#include "text.h"

#define PATH_SIZE     4096               /* room for any path the game keeps */
#define SAVE_SECONDS  5                  /* the longest a save or a read waits on anything outside the game */
#define READ_LIMIT    (64u << 20)        /* a score file is never this large: 64 MiB */

/* Reasons of the game's own, beside the C library's errno values: each is
 * said in words by reason() */
#define E_TOO_LARGE     10001            /* larger than READ_LIMIT */
#define E_NOT_A_FILE    10002            /* a device, a pipe or a socket */
#define E_OTHERS_LINK   10003            /* a link the player cannot trust */
#define E_NO_FOLDER     10004            /* a link into a folder that is not there */
#define E_UTF16         10005
const char *reason(int err);             /* errno, or one of the above, in a few words */

/* Something the library would take for its file is there: no folder (a
 * dangling link counts, its target can be made). */
int file_there(const char *path);

/* A save could keep the score at path now: it leads, through links the
 * game follows, to a file the player may change, or to none in a folder
 * that takes new files.  0 with errno otherwise. */
int may_write(const char *path);

/* Bytes of the file a path leads to.  1 read; 0 nothing there to read
 * (no file, a folder); -1 failed, errno says why (E_TOO_LARGE,
 * E_NOT_A_FILE, E_OTHERS_LINK among them).  A file another program holds
 * is waited for until the deadline. */
int read_file(const char *path, TEXT *text);

/* Puts text in place of the file at path, whose bytes are old as just
 * read (under the lock), all or nothing: a new file is made and put in
 * the old one's place where the player owns it and it has one name and
 * nothing a new file would lose; else the changed bytes (from changed_from
 * on) are written into the file itself, room made first.  A link stays a
 * link.  1 done; 0 failed, the file as it was, errno says why; -1 not a
 * file the game may write (a device, a link of another user's, a link
 * into nowhere, a folder), errno says which. */
int write_file(const char *path, const TEXT *old, const TEXT *text, size_t changed_from);

/* The folders a file at path needs, made private where they are missing;
 * 0 on failure (errno) */
int make_folders_for(const char *path);

/* One copy of the game at a time from lock_file() to unlock_file(): the
 * lock is a file beside the score's that only those who may write the
 * score can open.  0 failed (errno; ETIMEDOUT when another copy held it
 * too long); 1 held, or none to be had here (the save goes on without). */
int lock_file(const char *path);
void unlock_file(void);

/* The deadline of one save or read; none of the above waits past it. */
void begin_file_work(void);
void end_file_work(void);

/* What a save cut short by a signal must not leave: its new file removed,
 * the bytes it changed in place put back, its lock file gone.  Safe in a
 * signal handler, and from another thread. */
void undo_unfinished_save(void);

#endif
