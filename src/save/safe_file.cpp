/* safe_file.cpp: a score file read whole and written all or nothing, on
 * every system, over the system's own calls (files.h).
 *
 * The game follows a link only when the player, the system or the owner
 * of the link's folder made it, as the kernel's protected links do in
 * shared folders: a link another user put in a shared game folder must
 * never make the player's save write into a file of the player's choosing
 * of theirs.  What is opened at the end is checked to be the very file
 * that was looked at.
 *
 * A save cut short by a signal is undone by the handler, on whatever
 * thread it runs: the steps it reads are atomics, each stored only once
 * what it describes is in place.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "safe_file.h"
#include "../sys/files.h"

#define LINK_DEPTH    40                 /* links followed before giving up, as the system does */
#define IN_USE_TRY_MS 50                 /* between tries at a file another program holds */

const char *reason(int err)
{
   static char words[64];
   switch (err) {
   case E_TOO_LARGE: return "it is larger than 64 MiB";
   case E_NOT_A_FILE: return "it is not a regular file";
   case E_OTHERS_LINK: return "it is a link another user made";
   case E_NO_FOLDER: return "it is a link into a folder that is not there";
   case E_UTF16: return "it is UTF-16 text, which the game does not change";
   case FILE_IN_USE: return "the file is in use by another program";
   case ETIMEDOUT:
      snprintf(words, sizeof words, "the disk gave no answer in %d s", SAVE_SECONDS);
      return words;
   default: return strerror(err);
   }
}

/* ---- the deadline ---- */

void begin_file_work(void)
{
   sys_begin_deadline(SAVE_SECONDS * 1000);
}

void end_file_work(void)
{
   sys_end_deadline();
}

static int time_is_up(void)
{
   return sys_deadline_passed();
}

/* a file another program holds is waited for, within the deadline */
static FILE_HANDLE open_when_free(FILE_HANDLE (*open)(const char *), const char *path)
{
   for (;;) {
      FILE_HANDLE h = open(path);
      if (h != NO_HANDLE || errno != FILE_IN_USE || time_is_up())
         return h;
      sys_sleep_ms(IN_USE_TRY_MS);
   }
}

/* ---- paths and links ---- */

static int join(char *out, const char *folder, const char *name)
{
   size_t len = strlen(folder);
   int sep = len && folder[len - 1] != SYS_SEPARATOR && folder[len - 1] != '/';
   int n = snprintf(out, PATH_SIZE, "%s%s%s", folder, sep ? (SYS_SEPARATOR == '/' ? "/" : "\\") : "", name);
   if (n < 0 || n >= PATH_SIZE) {
      errno = ENAMETOOLONG;
      return 0;
   }
   return 1;
}

static int is_separator(char c)
{
   return c == SYS_SEPARATOR || c == '/';
}

/* the name of a file of the save's own beside the score's: its name and a
 * suffix */
static int name_beside(char *out, const char *final, const char *suffix)
{
   int n = snprintf(out, PATH_SIZE, "%s%s", final, suffix);
   if (n < 0 || n >= PATH_SIZE) {
      errno = ENAMETOOLONG;
      return 0;
   }
   return 1;
}

/* the folder a path names a file in, with its separator: "" for none */
static void folder_of(const char *path, char *folder)
{
   snprintf(folder, PATH_SIZE, "%s", path);
   char *sep = strrchr(folder, SYS_SEPARATOR), *slash = strrchr(folder, '/');
   if (slash > sep)
      sep = slash;
   if (sep)
      sep[1] = '\0';
   else
      folder[0] = '\0';
}

/* the folder itself, links in it followed, as the system opens it */
static int folder_info(const char *path, PATH_INFO *info)
{
   char folder[PATH_SIZE], here[PATH_SIZE];
   folder_of(path, folder);
   return join(here, folder[0] ? folder : ".", ".") && sys_path_info(here, info);
}

/* Where a path leads through the links the game may follow: the final
 * name, and what is there.  0 with errno when the path cannot be
 * followed; E_OTHERS_LINK for a link the player cannot trust, or a
 * dangling one they did not make (its target is never made for them). */
static int follow_links(const char *path, char *final, PATH_INFO *info)
{
   char at[PATH_SIZE], target[PATH_SIZE], joined[PATH_SIZE], folder[PATH_SIZE];
   int all_players = 1;                  /* every link on the way is the player's own */
   snprintf(at, sizeof at, "%s", path);
   for (int depth = 0; depth <= LINK_DEPTH; depth++) {
      if (!sys_path_info(at, info))
         return 0;
      if (info->kind != PATH_LINK) {
         if (info->kind == PATH_MISSING && depth > 0) {
            PATH_INFO there;
            if (!folder_info(at, &there) || there.kind == PATH_MISSING) {
               errno = E_NO_FOLDER;
               return 0;
            }
            if (!all_players) {
               errno = E_OTHERS_LINK;
               return 0;
            }
         }
         snprintf(final, PATH_SIZE, "%s", at);
         return 1;
      }
      PATH_INFO folder_owner;
      if (!folder_info(at, &folder_owner))
         return 0;
      long owner = info->owner;
      if (owner != sys_player() && owner != 0 && owner != folder_owner.owner && owner != NO_OWNER) {
         errno = E_OTHERS_LINK;
         return 0;
      }
      all_players = all_players && (owner == sys_player() || owner == NO_OWNER);
      if (!sys_link_target(at, target, sizeof target))
         return 0;
      folder_of(at, folder);
      if (sys_is_absolute(target) || !folder[0])
         snprintf(at, sizeof at, "%s", target);
      else {
         if (!join(joined, folder, target))
            return 0;
         snprintf(at, sizeof at, "%s", joined);
      }
   }
   errno = ELOOP;
   return 0;
}

/* the file it leads to, as opened, is the one looked at */
static int same_file(FILE_HANDLE h, const PATH_INFO *looked, PATH_INFO *opened)
{
   if (!sys_handle_info(h, opened))
      return 0;
   if (opened->kind != PATH_FILE) {
      errno = E_NOT_A_FILE;
      return 0;
   }
   if (looked->kind == PATH_FILE && (opened->id != looked->id || opened->disk != looked->disk)) {
      errno = EAGAIN;                    /* it was swapped meanwhile */
      return 0;
   }
   return 1;
}

static int close_failing(FILE_HANDLE h)
{
   int err = errno;
   sys_close(h);
   errno = err;
   return 0;
}

int file_there(const char *path)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   if (!sys_path_info(path, &info) || info.kind == PATH_MISSING || info.kind == PATH_FOLDER)
      return 0;
   if (info.kind == PATH_LINK && follow_links(path, final, &info))
      return info.kind != PATH_FOLDER;
   return 1;
}

int may_write(const char *path)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   if (!follow_links(path, final, &info))
      return 0;
   if (info.kind == PATH_FOLDER || info.kind == PATH_OTHER) {
      errno = info.kind == PATH_FOLDER ? EISDIR : E_NOT_A_FILE;
      return 0;
   }
   return sys_can_write(final);
}

/* ---- reading ---- */

static char chunk[65536];

int read_file(const char *path, TEXT *text)
{
   char final[PATH_SIZE];
   PATH_INFO info, opened;
   text_clear(text);
   if (!follow_links(path, final, &info))
      return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
   if (info.kind == PATH_MISSING || info.kind == PATH_FOLDER)
      return 0;
   if (info.kind == PATH_OTHER) {
      errno = E_NOT_A_FILE;
      return -1;
   }
   if (info.size > READ_LIMIT) {
      errno = E_TOO_LARGE;
      return -1;
   }
   FILE_HANDLE h = open_when_free(sys_open_read, final);
   if (h == NO_HANDLE)
      return errno == ENOENT ? 0 : -1;
   if (!same_file(h, &info, &opened))
      return close_failing(h) - 1;
   for (;;) {
      long got = sys_read(h, chunk, sizeof chunk);
      if (got < 0)
         return close_failing(h) - 1;
      if (got == 0)
         break;
      if (text->len + static_cast<size_t>(got) > READ_LIMIT) {
         errno = E_TOO_LARGE;            /* it grew meanwhile, or never ends */
         return close_failing(h) - 1;
      }
      if (!text_append(text, chunk, static_cast<size_t>(got))) {
         errno = ENOMEM;
         return close_failing(h) - 1;
      }
   }
   sys_close(h);
   return 1;
}

/* ---- what a signal must undo ---- */

/* a new file being made beside the old one, not yet in its place */
static char temp_name[PATH_SIZE];
static std::atomic<int> temp_live;

/* a file being written in place: the room made at its end, then its
 * changed bytes written, then a shorter one cut; a signal in between puts
 * it back as it was, or finishes the cut */
enum { IN_PLACE_NONE, IN_PLACE_GROWING, IN_PLACE_CHANGING, IN_PLACE_WRITTEN };
static std::atomic<int> in_place_step;
static struct {
   FILE_HANDLE h;
   const char *old;                      /* the old bytes */
   size_t from, old_len, new_len;
} in_place;

static char lock_name[PATH_SIZE];
static FILE_HANDLE lock_handle = NO_HANDLE;
static std::atomic<int> lock_live;

/* the file written in place put back as it was: every old byte from the
 * first changed one on (a cut may have taken the tail), then its length;
 * or, once all of the new text is down, the cut finished */
static void undo_in_place(void)
{
   int step = in_place_step.load();
   if (step == IN_PLACE_GROWING || step == IN_PLACE_CHANGING) {
      sys_write_at(in_place.h, in_place.old + in_place.from, in_place.old_len - in_place.from, in_place.from);
      sys_set_length(in_place.h, in_place.old_len);
   }
   else if (step == IN_PLACE_WRITTEN)
      sys_set_length(in_place.h, in_place.new_len);
   if (step != IN_PLACE_NONE)
      sys_sync(in_place.h);
}

void undo_unfinished_save(void)
{
   if (temp_live.load())
      sys_remove(temp_name);
   undo_in_place();
   if (lock_live.load())
      sys_remove(lock_name);
}

/* ---- writing ---- */

/* New files made for a player by root go to the owner of the folder they
 * are made in: root playing with a player's HOME (sudo -E) must not leave
 * the player a folder or a file they cannot write. */
static const PATH_INFO *owner_for_new(const char *path, PATH_INFO *like)
{
   if (!sys_is_root() || !folder_info(path, like) || like->owner == NO_OWNER || like->owner == sys_player())
      return nullptr;
   like->mode = -1;                      /* as new files are, only the owner changes */
   return like;
}

/* A new file beside the old, synced and put in its place.  0 with errno:
 * EACCES or EPERM when none can be made there, or not like the old one. */
static int replace_through_new(const char *final, const TEXT *text, const PATH_INFO *like, int locked)
{
   PATH_INFO there, folder;
   if (!name_beside(temp_name, final, ".new"))
      return 0;
   /* what an earlier save killed on the way left: only under the lock is
    * it surely no other copy's, and only the player's own is removed */
   if (locked && sys_path_info(temp_name, &there) && there.kind == PATH_FILE && there.owner == sys_player())
      sys_remove(temp_name);
   if (!like)
      like = owner_for_new(final, &folder);
   FILE_HANDLE h = sys_create(temp_name, like);
   if (h == NO_HANDLE)
      return 0;
   temp_live.store(1);                   /* from here a signal removes it */
   int ok = sys_write_at(h, text->bytes, text->len, 0) && sys_sync(h);
   int err = errno;
   if (!sys_close(h) && ok) {
      ok = 0;
      err = errno;
   }
   /* another program holding the old file keeps a replace out on
    * Windows, even when it shares it fully: waited for, as an open is */
   while (ok && !sys_replace(temp_name, final)) {
      err = errno;
      if (err != FILE_IN_USE || time_is_up()) {
         ok = 0;
         break;
      }
      sys_sleep_ms(IN_USE_TRY_MS);
   }
   if (!ok)
      sys_remove(temp_name);
   temp_live.store(0);
   if (!ok) {
      errno = err;
      return 0;
   }
   char where[PATH_SIZE];
   folder_of(final, where);
   sys_sync_folder(where[0] ? where : ".");   /* the new name reaches the disk with its folder */
   return 1;
}

/* The changed bytes written into the file itself.  Room for a longer text
 * is made first, at the end, so a full disk fails before any old byte is
 * touched; a shorter one is cut after.  Any failure puts the old bytes
 * back. */
static int write_in_place(const char *final, const PATH_INFO *looked, const TEXT *old, const TEXT *text,
                          size_t from)
{
   PATH_INFO opened;
   FILE_HANDLE h = open_when_free(sys_open_write, final);
   if (h == NO_HANDLE)
      return 0;
   if (!same_file(h, looked, &opened))
      return close_failing(h);
   in_place.h = h;
   in_place.old = old->bytes;
   in_place.from = from;
   in_place.old_len = old->len;
   in_place.new_len = text->len;
   size_t common = old->len < text->len ? old->len : text->len;
   int ok = 1;
   in_place_step.store(IN_PLACE_GROWING);
   if (text->len > old->len)
      ok = sys_write_at(h, text->bytes + old->len, text->len - old->len, old->len);
   if (ok) {
      in_place_step.store(IN_PLACE_CHANGING);
      ok = sys_write_at(h, text->bytes + from, common - from, from);
   }
   if (ok) {
      in_place_step.store(IN_PLACE_WRITTEN);
      ok = sys_set_length(h, text->len) && sys_sync(h);
   }
   if (!ok) {
      int err = errno;
      in_place_step.store(IN_PLACE_CHANGING);   /* back to the old bytes, whatever was written */
      undo_in_place();
      errno = err;
   }
   in_place_step.store(IN_PLACE_NONE);
   if (!ok)
      return close_failing(h);
   return sys_close(h);
}

/* a new file cannot be put in the old one's place here, but the old one
 * may still be written: a bind-mounted file, another filesystem, a folder
 * that takes no new files, a disk error on the rename */
static int replace_refused(int err)
{
   return err == EACCES || err == EPERM || err == EBUSY || err == EXDEV || err == EIO || err == EEXIST
          || err == EROFS;
}

static int locked_here;

int write_file(const char *path, const TEXT *old, const TEXT *text, size_t changed_from)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   if (!follow_links(path, final, &info))
      return errno == E_OTHERS_LINK || errno == E_NO_FOLDER ? -1 : 0;
   switch (info.kind) {
   case PATH_MISSING:
      return replace_through_new(final, text, nullptr, locked_here);
   case PATH_FOLDER:
      errno = EISDIR;
      return -1;
   case PATH_OTHER:
      errno = E_NOT_A_FILE;
      return -1;
   }
   /* A file of the player's own, with one name and nothing a new file
    * would lose, is replaced whole; a rename would take another player's
    * file, cut a hard link or drop an ACL. */
   if (info.owner == sys_player() && info.links == 1 && !info.extras) {
      if (replace_through_new(final, text, &info, locked_here))
         return 1;
      if (!replace_refused(errno))
         return 0;
   }
   return write_in_place(final, &info, old, text, changed_from);
}

/* where a path's own folders start: past "/", a drive ("C:\\") or a
 * server and its share ("\\\\server\\share\\") */
static const char *past_root(const char *path)
{
   const char *p = path;
   if (is_separator(p[0]) && is_separator(p[1])) {
      for (int seps = 0; *p && seps < 4; p++)
         seps += is_separator(*p);
      return p;
   }
   if (p[0] && p[1] == ':')
      p += 2;
   while (is_separator(*p))
      p++;
   return p;
}

int make_folders_for(const char *path)
{
   char folder[PATH_SIZE];
   PATH_INFO like;
   snprintf(folder, sizeof folder, "%s", path);
   for (char *p = folder + (past_root(path) - path); *p; p++) {
      if (!is_separator(*p))
         continue;
      char sep = *p;
      *p = '\0';
      if (!sys_make_folder(folder, owner_for_new(folder, &like)))
         return 0;
      *p = sep;
   }
   return 1;
}

/* ---- the lock ---- */

/* only those who may write the score may read the lock file, and so take
 * the lock: a lock any reader could hold would stop every save */
static int lock_mode(int mode)
{
   int writers = mode < 0 ? 0200 : mode & 0222;
   return writers | writers << 1;
}

int lock_file(const char *path)
{
   char final[PATH_SIZE];
   PATH_INFO info, like, held, now;
   locked_here = 0;
   if (!follow_links(path, final, &info)) {
      if (errno == E_OTHERS_LINK || errno == E_NO_FOLDER)
         return 1;                       /* nothing will be written there */
      return 0;
   }
   if (!name_beside(lock_name, final, ".lock"))
      return 1;
   if (info.kind == PATH_FILE)
      like = info;
   else if (!owner_for_new(final, &like)) {
      like.owner = like.group = NO_OWNER;
      like.mode = -1;
   }
   like.mode = lock_mode(like.mode);
   FILE_HANDLE h;
   for (int tries = 0;; tries++) {
      h = sys_lock(lock_name, &like);
      if (h == NO_HANDLE && errno == FILE_IN_USE && !time_is_up()) {
         sys_sleep_ms(IN_USE_TRY_MS);
         continue;
      }
      if (h == NO_HANDLE)
         return errno == ENOLCK ? 1 : errno == FILE_IN_USE ? (errno = ETIMEDOUT, 0) : 0;
      /* a lock file is trusted only when the player or the score's owner
       * made it: another user's would let them hold every save */
      if (!sys_handle_info(h, &held) || held.kind != PATH_FILE
          || (held.owner != sys_player() && held.owner != info.owner && held.owner != NO_OWNER)) {
         sys_close(h);
         return 1;
      }
      /* an earlier holder removes the lock file as it lets go: the one
       * waited on may be gone, and another copy may hold a new one */
      if (sys_path_info(lock_name, &now) && now.kind == PATH_FILE && now.id == held.id && now.disk == held.disk)
         break;
      sys_close(h);
      if (tries > 100 || time_is_up()) {
         errno = ETIMEDOUT;
         return 0;
      }
   }
   lock_handle = h;
   lock_live.store(1);
   locked_here = 1;
   return 1;
}

void unlock_file(void)
{
   if (lock_handle == NO_HANDLE)
      return;
   sys_unlock(lock_handle, lock_name);
   lock_live.store(0);
   lock_handle = NO_HANDLE;
   locked_here = 0;
}
