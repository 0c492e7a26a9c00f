/* safe_file.cpp: a score file read whole and written all or nothing, on
 * every system, over the system's own calls (files.h).
 *
 * The game follows a link only when the player or root made it (root
 * follows root's alone), wherever on the path the link is: one another
 * user put in a shared game folder, or in a home that root plays with,
 * must never make a save write where the player did not mean it to.  What
 * is opened at the end is checked to be the very file that was looked at.
 *
 * A file written in place gets its change by one write, so that a work
 * ended at any moment (killed, out of memory, a disk that stopped) leaves
 * a file that reads as the old score or the new one, never a score that
 * was not played; where the work can undo itself, every old byte goes
 * back.  All it holds is in its FILE_WORK, so that a signal's handler, or
 * the thread Ctrl+C comes on, finds it there.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "safe_file.h"

#define LINK_DEPTH    40                 /* links followed before giving up, as the system does */
#define IN_USE_TRY_MS 50                 /* between tries at a file another program holds */

enum { FOLLOW_TRUSTED = 0, FOLLOW_ANY = 1, MAKE_FOLDERS = 2 };

static const char spaces[EDIT_PUT_MAX + 1] = "                                                                ";

const char *reason(int err)
{
   static char words[64];
   switch (err) {
   case E_TOO_LARGE:
      snprintf(words, sizeof words, "it is larger than %u KiB", READ_LIMIT >> 10);
      return words;
   case E_NOT_A_FILE: return "it is not a regular file";
   case E_OTHERS_LINK: return "it is a link another user made";
   case E_NO_FOLDER: return "it is a link into a folder that is not there";
   case E_UTF16: return "it is UTF-16 text, which the game does not change";
   case E_LOCKED:
      snprintf(words, sizeof words, "it stayed locked for %d s", SAVE_SECONDS);
      return words;
   case FILE_IN_USE: return "the file is in use by another program";
   case NAME_OF_A_DEVICE: return "its folder has a name Windows keeps for a device";
   case ETIMEDOUT:
      snprintf(words, sizeof words, "the disk gave no answer in %d s", SAVE_SECONDS);
      return words;
   default: return strerror(err);
   }
}

/* ---- the work's own ---- */

void begin_file_work(FILE_WORK *w, unsigned int ms)
{
   w->deadline = sys_now_ms() + ms;
   w->in_place_h = NO_HANDLE;
   w->lock_h = NO_HANDLE;
}

int time_is_up(const FILE_WORK *w)
{
   return sys_now_ms() >= w->deadline;
}

void end_file_work(FILE_WORK *w)
{
   text_free(&w->old);
   text_free(&w->edited);
}

/* a file another program holds is waited for, within the deadline */
static FILE_HANDLE open_when_free(const FILE_WORK *w, FILE_HANDLE (*open)(const char *), const char *path)
{
   for (;;) {
      FILE_HANDLE h = open(path);
      if (h != NO_HANDLE || errno != FILE_IN_USE || time_is_up(w))
         return h;
      sys_sleep_ms(IN_USE_TRY_MS);
   }
}

/* ---- paths and links ---- */

static int is_separator(char c)
{
   return c == SYS_SEPARATOR || c == '/';
}

/* out = a b c, when it fits in a path */
static int put_path(char *out, const char *a, const char *b, const char *c)
{
   int n = snprintf(out, PATH_SIZE, "%s%s%s", a, b, c);
   if (n < 0 || n >= PATH_SIZE) {
      errno = ENAMETOOLONG;
      return 0;
   }
   return 1;
}

/* a name in a folder */
static int join(char *out, const char *folder, const char *name)
{
   size_t len = strlen(folder);
   return put_path(out, folder, len && !is_separator(folder[len - 1]) ? (SYS_SEPARATOR == '/' ? "/" : "\\") : "", name);
}

/* the folder a path names a file in, with its separator: "." for a bare
 * name, the folder the game runs in */
static void folder_of(const char *path, char *folder)
{
   snprintf(folder, PATH_SIZE, "%s", path);
   char *sep = nullptr;
   for (char *p = folder; *p; p++)
      if (is_separator(*p))
         sep = p;
   if (sep)
      sep[1] = '\0';
   else
      snprintf(folder, PATH_SIZE, ".");
}

/* the folder itself, links in it followed, as the system opens it */
static int folder_info(const char *path, PATH_INFO *info)
{
   char folder[PATH_SIZE], here[PATH_SIZE];
   folder_of(path, folder);
   return join(here, folder, ".") && sys_path_info(here, info);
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

/* links the player or root made; root trusts root's alone (its player is 0) */
static int trusted(long owner)
{
   return owner == sys_player() || owner == 0 || owner == NO_OWNER;
}

/* New files made for a player by root go to the owner of the folder they
 * are made in: root playing with a player's HOME (sudo -E) must not leave
 * the player a folder or a file they cannot write. */
static const PATH_INFO *owner_for_new(const char *path, PATH_INFO *like)
{
   if (sys_player() != 0 || !folder_info(path, like) || like->owner == NO_OWNER || like->owner == sys_player())
      return nullptr;
   like->mode = -1;                      /* as new files are, only the owner changes */
   return like;
}

/* Where a path leads, one name at a time, through the links the game
 * follows: final gets the path with each link replaced by where it leads,
 * info what is at its end (a missing end too).  0 with errno when it
 * cannot be followed: E_OTHERS_LINK for a link the player cannot trust,
 * or a dangling one they did not make all the way (its target is never
 * made for them), E_NO_FOLDER for a link into a folder that is not there.
 * FOLLOW_ANY follows every link, as the library does; MAKE_FOLDERS makes
 * the missing folders the path itself names, never those a link names. */
static int follow_links(const char *path, char *final, PATH_INFO *info, int how)
{
   char rest[PATH_SIZE], next[PATH_SIZE], target[PATH_SIZE], name[PATH_SIZE];
   int links = 0, all_own = 1;
   size_t root = static_cast<size_t>(past_root(path) - path);
   snprintf(final, PATH_SIZE, "%.*s", static_cast<int>(root), path);
   snprintf(rest, sizeof rest, "%s", path + root);
   const char *r = rest, *linked = rest;    /* rest up to `linked` is what a link named */
   for (;;) {
      while (is_separator(*r))
         r++;
      const char *start = r;
      while (*r && !is_separator(*r))
         r++;
      size_t len = static_cast<size_t>(r - start);
      const char *after = r;
      while (is_separator(*after))
         after++;
      int last = !*after, from_link = start < linked;
      if (len == 0)                      /* the path names a folder */
         return sys_path_info(final[0] ? final : ".", info);
      snprintf(name, sizeof name, "%.*s", static_cast<int>(len), start);
      if (strcmp(name, ".") == 0 && !last)
         continue;
      if (strcmp(name, "..") == 0 && !last) {
         char *cut = final + strlen(final);
         while (cut > final + root && is_separator(cut[-1]))
            cut--;
         while (cut > final + root && !is_separator(cut[-1]))
            cut--;
         *cut = '\0';
         continue;
      }
      if (!join(next, final, name) || !sys_path_info(next, info))
         return 0;
      if (info->kind == PATH_LINK) {
         if (++links > LINK_DEPTH) {
            errno = ELOOP;
            return 0;
         }
         if (!(how & FOLLOW_ANY) && !trusted(info->owner)) {
            errno = E_OTHERS_LINK;
            return 0;
         }
         all_own = all_own && (info->owner == sys_player() || info->owner == NO_OWNER);
         if (!sys_link_target(next, target, sizeof target))
            return 0;
         /* what the link names, then what was left of the path */
         const char *from = target;
         if (sys_is_absolute(target)) {
            size_t target_root = static_cast<size_t>(past_root(target) - target);
            snprintf(final, PATH_SIZE, "%.*s", static_cast<int>(target_root), target);
            from += target_root;
         }
         if (!put_path(next, from, *after ? "/" : "", after))
            return 0;
         snprintf(rest, sizeof rest, "%s", next);
         r = rest;
         linked = rest + strlen(from);
         continue;
      }
      snprintf(final, PATH_SIZE, "%s", next);
      if (info->kind == PATH_MISSING && last) {
         if (from_link && !all_own && !(how & FOLLOW_ANY)) {
            errno = E_OTHERS_LINK;
            return 0;
         }
         return 1;
      }
      if (info->kind == PATH_MISSING) {
         PATH_INFO like;
         if (from_link || !(how & MAKE_FOLDERS)) {
            errno = from_link ? E_NO_FOLDER : ENOENT;
            return 0;
         }
         if (!sys_make_folder(final, owner_for_new(final, &like)) || !sys_path_info(final, info))
            return 0;
      }
      if (last)
         return 1;
      if (info->kind != PATH_FOLDER) {
         errno = ENOTDIR;
         return 0;
      }
   }
}

/* the file as opened is the one looked at, and as it was then; a program
 * that takes no lock (an editor) may have rewritten it since */
static int still_as(const PATH_INFO *now, const PATH_INFO *then)
{
   return now->kind == then->kind && (then->kind != PATH_FILE || (now->id == then->id && now->disk == then->disk
                                                                  && now->size == then->size && now->changed == then->changed));
}

static int opened_as(FILE_HANDLE h, const PATH_INFO *then, PATH_INFO *opened)
{
   if (!sys_handle_info(h, opened))
      return 0;
   if (opened->kind != PATH_FILE)
      errno = E_NOT_A_FILE;
   else if (!still_as(opened, then))
      errno = EAGAIN;                    /* swapped, or changed, meanwhile */
   return opened->kind == PATH_FILE && still_as(opened, then);
}

static int close_failing(FILE_HANDLE h)
{
   int err = errno;
   sys_close(h);
   errno = err;
   return 0;
}

int library_file_at(const char *path, int dangling_counts)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   if (!sys_path_info(path, &info) || info.kind == PATH_MISSING || info.kind == PATH_FOLDER)
      return 0;
   if (info.kind != PATH_LINK)
      return 1;
   if (!follow_links(path, final, &info, FOLLOW_ANY))
      return dangling_counts;            /* a link into a folder that is not there, say */
   return info.kind != PATH_FOLDER && (dangling_counts || info.kind != PATH_MISSING);
}

int may_write(const char *path)
{
   char final[PATH_SIZE], folder[PATH_SIZE];
   PATH_INFO info;
   if (!follow_links(path, final, &info, FOLLOW_TRUSTED))
      return 0;
   if (info.kind == PATH_FOLDER || info.kind == PATH_OTHER) {
      errno = info.kind == PATH_FOLDER ? EISDIR : E_NOT_A_FILE;
      return 0;
   }
   if (info.kind != PATH_MISSING)
      return sys_can_write(final);
   folder_of(final, folder);             /* none there yet: its folder must take new files */
   return sys_can_write(folder);
}

/* ---- reading ---- */

int read_file(FILE_WORK *w, const char *path, TEXT *text, char *final)
{
   char here[PATH_SIZE];
   PATH_INFO info;
   final = final ? final : here;
   text_clear(text);
   memset(&w->read, 0, sizeof w->read);
   w->read.kind = PATH_MISSING;
   if (!follow_links(path, final, &info, FOLLOW_TRUSTED))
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
   FILE_HANDLE h = open_when_free(w, sys_open_read, final);
   if (h == NO_HANDLE)
      return errno == ENOENT ? 0 : -1;
   PATH_INFO opened;
   if (!opened_as(h, &info, &opened))
      return close_failing(h) - 1;
   /* into memory sized to the file, read where it will stay */
   if (!text_reserve(text, opened.size)) {
      errno = ENOMEM;
      return close_failing(h) - 1;
   }
   for (;;) {
      if (text->size - text->len - 1 == 0 && !text_reserve(text, 65536)) {
         errno = ENOMEM;
         return close_failing(h) - 1;
      }
      long got = sys_read(h, text->bytes + text->len, text->size - text->len - 1);
      if (got < 0)
         return close_failing(h) - 1;
      if (got == 0)
         break;
      text->len += static_cast<size_t>(got);
      text->bytes[text->len] = '\0';
      if (text->len > READ_LIMIT) {
         errno = E_TOO_LARGE;            /* it grew meanwhile, or never ends */
         return close_failing(h) - 1;
      }
   }
   sys_close(h);
   w->read = opened;
   return 1;
}

/* ---- what must be undone ---- */

/* the file written in place put back as it was: every old byte from the
 * first changed one on (a cut may have taken the tail), then its length */
static void undo_in_place(FILE_WORK *w)
{
   if (w->in_place != IN_PLACE_CHANGING)
      return;
   sys_write_at(w->in_place_h, w->old.bytes + w->at, w->old_len - w->at, w->at);
   sys_set_length(w->in_place_h, w->old_len);
   sys_sync(w->in_place_h);
}

/* A lock cut while being taken: its file may be one this work just made.
 * Taken once more, without waiting, and let go as a holder lets go, it
 * goes; one another copy holds stays theirs. */
static void drop_lock_being_taken(FILE_WORK *w)
{
   PATH_INFO held, now;
   int made;
   FILE_HANDLE h = w->lock_h;
   if (h == NO_HANDLE)
      h = sys_open_lock(w->lock, nullptr, &held, &made);
   else if (!sys_handle_info(h, &held))
      return;
   if (h == NO_HANDLE)
      return;
   if (sys_try_lock(h) && sys_path_info(w->lock, &now) && now.id == held.id && now.disk == held.disk)
      sys_unlock(h, w->lock);
   else
      sys_close(h);
}

void undo_unfinished(FILE_WORK *w)
{
   if (w->temp_live)
      sys_remove(w->temp);
   if (w->in_place != IN_PLACE_LANDED)   /* one that reads as the new score stays */
      undo_in_place(w);
   if (w->lock_live) {
      w->lock_live = 0;
      sys_remove(w->lock);
   }
   else if (w->lock_taking) {
      w->lock_taking = 0;
      drop_lock_being_taken(w);
   }
}

/* ---- writing ---- */

/* A new file beside the old, synced and put in its place.  0 with errno:
 * EACCES or EPERM when none can be made there, or not like the old one;
 * EAGAIN when the old one changed since it was read. */
static int replace_through_new(FILE_WORK *w, const char *final, const PATH_INFO *like)
{
   PATH_INFO there, folder;
   if (!put_path(w->temp, final, ".new", ""))
      return 0;
   /* what an earlier save killed on the way left: only under the lock is
    * it surely no other copy's, and only the player's own is removed (as
    * a name: what it may be another name of is never opened) */
   if (w->lock_live && sys_path_info(w->temp, &there) && there.kind == PATH_FILE && there.owner == sys_player())
      sys_remove(w->temp);
   if (!like)
      like = owner_for_new(final, &folder);
   FILE_HANDLE h = sys_create(w->temp, like);
   if (h == NO_HANDLE)
      return 0;
   w->temp_live = 1;                     /* from here an undo removes it */
   int ok = sys_write_at(h, w->edited.bytes, w->edited.len, 0) && sys_sync(h);
   int err = errno;
   if (!sys_close(h) && ok) {
      ok = 0;
      err = errno;
   }
   if (ok && (!sys_path_info(final, &there) || !still_as(&there, &w->read))) {
      ok = 0;
      err = EAGAIN;
   }
   if (ok && time_is_up(w)) {            /* a work given up never puts it in place after */
      ok = 0;
      err = ETIMEDOUT;
   }
   /* another program holding the old file keeps a replace out on
    * Windows, even when it shares it fully: waited for, as an open is */
   while (ok && !sys_replace(w->temp, final)) {
      err = errno;
      if (err != FILE_IN_USE || time_is_up(w)) {
         ok = 0;
         break;
      }
      sys_sleep_ms(IN_USE_TRY_MS);
   }
   if (!ok)
      sys_remove(w->temp);
   w->temp_live = 0;
   if (!ok) {
      errno = err;
      return 0;
   }
   w->landed = 1;
   char where[PATH_SIZE];
   folder_of(final, where);
   sys_sync_folder(where);               /* the new name reaches the disk with its folder */
   return 1;
}

/* The new text from the edit on, written into the file itself by one
 * write, so that the file reads as the old score until that write and as
 * the new one from it on; a shorter one is padded with spaces to the old
 * length, and cut after.  Any failure (a full disk among them) puts every
 * old byte back. */
static int write_in_place(FILE_WORK *w, const char *final, const PATH_INFO *looked, const EDIT *e)
{
   const TEXT *old = &w->old;
   TEXT *text = &w->edited;
   size_t new_len = text->len;
   PATH_INFO opened;
   FILE_HANDLE h = open_when_free(w, sys_open_write, final);
   if (h == NO_HANDLE)
      return 0;
   if (!opened_as(h, looked, &opened) || !opened_as(h, &w->read, &opened))
      return close_failing(h);
   int fits = 1;                         /* a shorter text padded to the old length: no old digit left after it */
   for (size_t more; fits && (more = old->len > text->len ? old->len - text->len : 0) > 0;)
      fits = text_append(text, spaces, more < EDIT_PUT_MAX ? more : EDIT_PUT_MAX);
   if (!fits) {
      errno = ENOMEM;
      return close_failing(h);
   }
   w->in_place_h = h;
   w->at = e->at;
   w->old_len = old->len;
   w->in_place = IN_PLACE_CHANGING;
   /* a write that returns after the deadline (a thread given up) is undone:
    * the game has said the score was not saved */
   int ok = sys_write_at(h, text->bytes + e->at, text->len - e->at, e->at);
   if (ok && time_is_up(w)) {
      ok = 0;
      errno = ETIMEDOUT;
   }
   if (ok) {
      w->in_place = IN_PLACE_LANDED;     /* it reads as the new score */
      w->landed = 1;
      ok = sys_set_length(h, new_len) && sys_sync(h);
   }
   if (!ok) {
      int err = errno;
      w->in_place = IN_PLACE_CHANGING;   /* back to the old bytes, whatever was written */
      w->landed = 0;
      undo_in_place(w);
      errno = err;
   }
   w->in_place = IN_PLACE_NONE;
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

int write_file(FILE_WORK *w, const char *path, const EDIT *e)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   if (!follow_links(path, final, &info, FOLLOW_TRUSTED))
      return errno == E_OTHERS_LINK || errno == E_NO_FOLDER ? -1 : 0;
   if (!still_as(&info, &w->read)) {
      errno = EAGAIN;
      return 0;
   }
   switch (info.kind) {
   case PATH_MISSING:
      return replace_through_new(w, final, nullptr);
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
      if (replace_through_new(w, final, &info))
         return 1;
      if (errno == EAGAIN || !replace_refused(errno))
         return 0;
   }
   return write_in_place(w, final, &info, e);
}

int make_folders_for(const char *path)
{
   char final[PATH_SIZE];
   PATH_INFO info;
   return follow_links(path, final, &info, MAKE_FOLDERS);
}

/* ---- the lock ---- */

/* only those who may write the score may read the lock file, and so take
 * the lock: a lock any reader could hold would stop every save */
static int lock_mode(int mode)
{
   int writers = mode < 0 ? 0200 : mode & 0222;
   return writers | writers << 1;
}

static int take_lock(FILE_WORK *w, const char *path)
{
   char final[PATH_SIZE];
   PATH_INFO info, like, held, now;
   if (!follow_links(path, final, &info, FOLLOW_TRUSTED))
      return errno == E_OTHERS_LINK || errno == E_NO_FOLDER;   /* nothing will be written there */
   if (!put_path(w->lock, final, ".lock", ""))
      return 1;
   w->lock_taking = 1;
   if (info.kind == PATH_FILE)
      like = info;
   else if (!owner_for_new(final, &like)) {
      like.owner = like.group = NO_OWNER;
      like.mode = -1;
   }
   like.mode = lock_mode(like.mode);
   for (;;) {
      int made;
      FILE_HANDLE h = sys_open_lock(w->lock, &like, &held, &made);
      w->lock_h = h;
      if (h == NO_HANDLE && errno == FILE_IN_USE && !time_is_up(w)) {
         sys_sleep_ms(IN_USE_TRY_MS);
         continue;
      }
      if (h == NO_HANDLE)
         return errno == ENOLCK ? 1 : errno == FILE_IN_USE ? (errno = E_LOCKED, 0) : 0;
      /* a lock file is trusted only when the player, the score file's
       * owner, or the one its new files go to made it: another user's
       * would let them hold every save, so it is never waited on */
      if (held.kind != PATH_FILE
          || !(held.owner == sys_player() || held.owner == info.owner || held.owner == like.owner
               || held.owner == NO_OWNER)) {
         w->lock_h = NO_HANDLE;
         sys_close(h);
         return 1;
      }
      if (!sys_try_lock(h)) {
         int err = errno;
         if (made && err == ENOLCK)
            sys_remove(w->lock);
         w->lock_h = NO_HANDLE;
         sys_close(h);
         if (err == FILE_IN_USE && !time_is_up(w)) {
            sys_sleep_ms(IN_USE_TRY_MS);
            continue;
         }
         errno = err == FILE_IN_USE ? E_LOCKED : err;
         return err == ENOLCK;
      }
      /* an earlier holder removes the lock file as it lets go: the one
       * held may be gone, and another copy may hold a new one */
      if (sys_path_info(w->lock, &now) && now.id == held.id && now.disk == held.disk) {
         w->lock_live = 1;
         return 1;
      }
      w->lock_h = NO_HANDLE;
      sys_close(h);
      if (time_is_up(w)) {
         errno = E_LOCKED;
         return 0;
      }
   }
}

int lock_file(FILE_WORK *w, const char *path)
{
   int ok = take_lock(w, path);
   int err = errno;
   w->lock_taking = 0;
   errno = err;
   return ok;
}

void unlock_file(FILE_WORK *w)
{
   if (!w->lock_live)
      return;
   w->lock_live = 0;
   sys_unlock(w->lock_h, w->lock);
   w->lock_h = NO_HANDLE;
}
