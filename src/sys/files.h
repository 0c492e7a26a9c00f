/* files.h: the calls the best score's files are reached by, one set for
 * each system (unix_files.cpp, windows_files.cpp).
 *
 * These are the system's own calls and nothing more.  What a save decides
 * (which file, which links to trust, how a file is replaced or written in
 * place, what is undone, how long anything may take) is in src/save, once
 * for every system.  Paths are UTF-8 in the game; each system turns them
 * into its own.
 *
 * Every call that fails says why in errno, set by that call itself, and
 * returns 0 (or NO_HANDLE).  The errno values are the C library's, and
 * FILE_IN_USE: another program has the file open in a way that keeps this
 * call out for now (on Windows, a sharing violation); waiting may help;
 * NAME_OF_A_DEVICE: a name the system keeps for a device (Windows' CON,
 * COM1, aux.txt), which no file or folder of the game's can have.
 */
#ifndef FILES_H_INCLUDED
#define FILES_H_INCLUDED

#include <cerrno>
#include <cstddef>

#define PATH_SIZE         4096           /* room for any path the game keeps, in UTF-8 bytes */
#define FILE_IN_USE       10000          /* beyond the C library's errno values */
#define NAME_OF_A_DEVICE  10001

typedef long long FILE_HANDLE;           /* a descriptor, or the system's handle */
#define NO_HANDLE  (-1LL)

/* what a name in a folder is, a link at its end not followed */
enum { PATH_MISSING, PATH_FILE, PATH_FOLDER, PATH_LINK, PATH_OTHER /* a device, a pipe, a socket */ };

#define NO_OWNER  (-1L)                  /* an owner or group the system does not compare */

typedef struct PATH_INFO {
   int kind;
   unsigned long long size;
   unsigned long long id;                /* which file it is, on its disk */
   unsigned long long disk;
   unsigned long long changed;           /* when its bytes last changed, in the system's own units */
   unsigned long links;                  /* how many names the file has */
   long owner, group;                    /* NO_OWNER where the system has none the game compares */
   int mode;                             /* permission bits; -1 where the system has none */
   int extras;                           /* it carries what a new file would not get (an ACL, extended attributes) */
} PATH_INFO;

long sys_player(void);                   /* the owner of what the player makes; 0: the system's all-powerful user */

/* ---- folders ---- */
enum {
   FOLDER_GAME,                          /* the executable's own */
   FOLDER_ALLEGRO,                       /* $ALLEGRO, as the library reads it */
   FOLDER_HOME,                          /* the player's home, where the library looks */
   FOLDER_SYSTEM,                        /* the system's configuration (/etc) */
   FOLDER_PLAYER_CONFIG,                 /* where programs keep the player's settings */
   FOLDER_TEMP                           /* where the system puts what it removes later */
};
/* That folder, ending in its separator; 0 where the system has none.  The
 * game's folder and TEMP come as the system finally names them (links and
 * other names for a drive resolved), so that one can be compared with the
 * other; they may look at the disk. */
int sys_folder(int which, char *folder, size_t size);
void sys_note_program(const char *argv0);    /* how the game was started: its folder, where the system cannot say */

/* ---- names ---- */
int sys_path_info(const char *path, PATH_INFO *info);   /* 1, kind PATH_MISSING if nothing is there */
int sys_link_target(const char *link, char *target, size_t size);   /* the link's text, as it stands */
int sys_is_absolute(const char *path);
extern const char SYS_SEPARATOR;         /* between a folder and a name */
int sys_can_write(const char *path);     /* the file there may be changed; the folder there takes new files */
int sys_make_folder(const char *path, const PATH_INFO *owner_like);   /* a private one; 1 if it was there already */
int sys_remove(const char *path);
/* `by` takes path's place, the old file gone, all at once; it keeps the
 * old file's metadata where the system can (Windows' attributes and ACL) */
int sys_replace(const char *by, const char *path);
int sys_sync_folder(const char *folder);

/* ---- a file's bytes ---- */
FILE_HANDLE sys_open_read(const char *path);    /* a file there now, not through a link at its end; never waits for a writer */
/* the same, to change its bytes; no other program may write it meanwhile */
FILE_HANDLE sys_open_write(const char *path);
/* A file that was not there (never one that is: an existing name fails),
 * made like `like` (its mode, group and owner, as far as the player may
 * give them), or as the player's new files are when like is null */
FILE_HANDLE sys_create(const char *path, const PATH_INFO *like);
int sys_handle_info(FILE_HANDLE h, PATH_INFO *info);
long sys_read(FILE_HANDLE h, void *bytes, size_t n);   /* how many, 0 at the end, -1 failed */
int sys_write_at(FILE_HANDLE h, const void *bytes, size_t n, unsigned long long at);   /* all n of them */
int sys_set_length(FILE_HANDLE h, unsigned long long length);
int sys_sync(FILE_HANDLE h);
int sys_close(FILE_HANDLE h);

/* ---- the lock: keeps other copies of the game out while held ----
 * The lock file at path, opened, or made like `like` when it is not
 * there (`made` says which); what it is comes in `opened`, so that the
 * caller can tell whose it is before it waits on it.  NO_HANDLE with errno ENOLCK where no lock
 * can be had (a folder that takes no new file, a link in its place, a
 * lock file the player may not open), FILE_IN_USE where another copy
 * holds it and the open itself is the lock (Windows). */
FILE_HANDLE sys_open_lock(const char *path, const PATH_INFO *like, PATH_INFO *opened, int *made);
/* 1 held; 0 with FILE_IN_USE while another copy holds it (never waits),
 * ENOLCK where the filesystem has no locks */
int sys_try_lock(FILE_HANDLE lock);
void sys_unlock(FILE_HANDLE lock, const char *path);   /* the lock file goes first, then the lock */

/* ---- time ---- */
void sys_sleep_ms(unsigned int ms);
/* milliseconds on the wall's clock, whatever the program's own says */
unsigned long long sys_now_ms(void);

#endif
