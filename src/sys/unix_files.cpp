/* unix_files.cpp: the file calls of files.h on Linux and other Unix
 * systems.
 *
 * A path's bytes go to the system as they are (the library would encode a
 * non-ASCII path twice and never find the file).  Nothing here needs
 * /proc, which some containers lack.  A call that a signal cuts short is
 * made again: a signal that ends the game ends the work in its handler.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files.h"

const char SYS_SEPARATOR = '/';

long sys_player(void)
{
   return static_cast<long>(geteuid());
}

int sys_is_absolute(const char *path)
{
   return path[0] == '/';
}

/* a call cut short by a signal that did not end the game: again */
static int try_again(void)
{
   return errno == EINTR;
}

void sys_sleep_ms(unsigned int ms)
{
   struct timespec t = { static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L };
   nanosleep(&t, nullptr);
}

/* straight from the kernel: a library preloaded to speed the program's
 * clock (the tests' faketime) takes over clock_gettime(), not the call */
unsigned long long sys_now_ms(void)
{
   struct timespec t;
   if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t) != 0)
      return 0;
   return static_cast<unsigned long long>(t.tv_sec) * 1000 + static_cast<unsigned long long>(t.tv_nsec) / 1000000;
}

/* ---- folders ---- */

static char program[PATH_MAX];

void sys_note_program(const char *argv0)
{
   snprintf(program, sizeof program, "%s", argv0 ? argv0 : "");
}

/* The executable's own path from the system, or, without /proc, from the
 * name it was started by: a path, or a name found on PATH. */
static int executable_path(char *path, size_t size)
{
   ssize_t len = readlink("/proc/self/exe", path, size - 1);
   if (len > 0 && static_cast<size_t>(len) < size - 1) {
      path[len] = '\0';
      return 1;
   }
   if (!program[0])
      return 0;
   char found[PATH_MAX];
   if (strchr(program, '/'))
      snprintf(found, sizeof found, "%s", program);
   else {
      const char *dirs = getenv("PATH");
      found[0] = '\0';
      for (const char *p = dirs ? dirs : ""; *p && !found[0];) {
         const char *colon = strchr(p, ':');
         size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
         int len = snprintf(found, sizeof found, "%.*s/%s", static_cast<int>(n ? n : 1), n ? p : ".", program);
         if (len < 0 || static_cast<size_t>(len) >= sizeof found || access(found, X_OK) != 0)
            found[0] = '\0';
         p += n + (colon ? 1 : 0);
      }
   }
   char real[PATH_MAX];
   if (!found[0] || !realpath(found, real) || strlen(real) >= size)
      return 0;
   snprintf(path, size, "%s", real);
   return 1;
}

/* a folder from the environment, with its separator */
static int folder_from(const char *value, const char *then, char *folder, size_t size)
{
   if (!value || !value[0])
      return 0;
   size_t len = strlen(value);
   int n = snprintf(folder, size, "%s%s%s", value, value[len - 1] == '/' ? "" : "/", then);
   return n > 0 && static_cast<size_t>(n) < size;
}

int sys_folder(int which, char *folder, size_t size)
{
   const char *config = getenv("XDG_CONFIG_HOME");
   switch (which) {
   case FOLDER_GAME: {
      if (!executable_path(folder, size))
         return 0;
      char *slash = strrchr(folder, '/');
      if (!slash)
         return 0;
      slash[1] = '\0';
      return 1;
   }
   case FOLDER_ALLEGRO: return folder_from(getenv("ALLEGRO"), "", folder, size);
   case FOLDER_HOME: return folder_from(getenv("HOME"), "", folder, size);
   case FOLDER_SYSTEM: return folder_from("/etc", "", folder, size);
   case FOLDER_PLAYER_CONFIG:
      /* XDG_CONFIG_HOME counts only as an absolute path */
      if (config && config[0] == '/')
         return folder_from(config, "", folder, size);
      return folder_from(getenv("HOME"), ".config/", folder, size);
   default: return 0;                   /* no TEMP that removes what it holds */
   }
}

/* ---- names ---- */

static void describe(const struct stat *st, int extras, PATH_INFO *info)
{
   info->kind = S_ISREG(st->st_mode) ? PATH_FILE : S_ISDIR(st->st_mode) ? PATH_FOLDER
              : S_ISLNK(st->st_mode) ? PATH_LINK : PATH_OTHER;
   info->size = static_cast<unsigned long long>(st->st_size);
   info->id = static_cast<unsigned long long>(st->st_ino);
   info->disk = static_cast<unsigned long long>(st->st_dev);
   info->changed = static_cast<unsigned long long>(st->st_mtim.tv_sec) * 1000000000ull
                   + static_cast<unsigned long long>(st->st_mtim.tv_nsec);
   info->links = static_cast<unsigned long>(st->st_nlink);
   info->owner = static_cast<long>(st->st_uid);
   info->group = static_cast<long>(st->st_gid);
   info->mode = static_cast<int>(st->st_mode & 07777);
   info->extras = extras;
}

int sys_path_info(const char *path, PATH_INFO *info)
{
   struct stat st;
   memset(info, 0, sizeof *info);
   if (lstat(path, &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
         return 0;
      info->kind = PATH_MISSING;
      info->owner = info->group = NO_OWNER;
      info->mode = -1;
      return 1;
   }
   /* an ACL is an extended attribute too: a new file would have none */
   describe(&st, S_ISREG(st.st_mode) && llistxattr(path, nullptr, 0) > 0, info);
   return 1;
}

int sys_handle_info(FILE_HANDLE h, PATH_INFO *info)
{
   struct stat st;
   int fd = static_cast<int>(h);
   if (fstat(fd, &st) != 0)
      return 0;
   describe(&st, S_ISREG(st.st_mode) && flistxattr(fd, nullptr, 0) > 0, info);
   return 1;
}

int sys_link_target(const char *link, char *target, size_t size)
{
   ssize_t n = readlink(link, target, size - 1);
   if (n < 0)
      return 0;
   if (static_cast<size_t>(n) >= size - 1) {
      errno = ENAMETOOLONG;
      return 0;
   }
   target[n] = '\0';
   return 1;
}

int sys_can_write(const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0)
      return 0;
   return access(path, S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK) == 0;
}

/* the owner and group `like` gives, as far as the player may give them */
static int give(int fd, const PATH_INFO *like)
{
   uid_t owner = static_cast<uid_t>(-1);
   gid_t group = static_cast<gid_t>(-1);
   if (like->owner != NO_OWNER && geteuid() == 0 && static_cast<uid_t>(like->owner) != geteuid())
      owner = static_cast<uid_t>(like->owner);
   if (like->group != NO_OWNER && static_cast<gid_t>(like->group) != getegid())
      group = static_cast<gid_t>(like->group);
   if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1))
      return 1;
   return fchown(fd, owner, group) == 0;
}

int sys_make_folder(const char *path, const PATH_INFO *owner_like)
{
   if (mkdir(path, 0700) != 0)
      return errno == EEXIST;
   if (!owner_like)
      return 1;
   int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return 0;
   int ok = give(fd, owner_like);
   int err = errno;
   close(fd);
   errno = err;
   return ok;
}

int sys_remove(const char *path)
{
   return unlink(path) == 0;
}

int sys_replace(const char *by, const char *path)
{
   return rename(by, path) == 0;
}

int sys_sync_folder(const char *folder)
{
   int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0)
      return 0;
   int ok = fsync(fd) == 0;
   close(fd);
   return ok;
}

/* ---- a file's bytes ---- */

/* not blocking: a pipe put in the file's place must not hang the game */
FILE_HANDLE sys_open_read(const char *path)
{
   int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   return fd < 0 ? NO_HANDLE : fd;
}

FILE_HANDLE sys_open_write(const char *path)
{
   int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   return fd < 0 ? NO_HANDLE : fd;
}

FILE_HANDLE sys_create(const char *path, const PATH_INFO *like)
{
   mode_t mode = like && like->mode >= 0 ? static_cast<mode_t>(like->mode) : 0666;
   int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);   /* the umask applies */
   if (fd < 0)
      return NO_HANDLE;
   if (like && ((like->mode >= 0 && fchmod(fd, mode) != 0) || !give(fd, like))) {
      unlink(path);
      close(fd);
      errno = EPERM;                     /* it could not be made like the old one */
      return NO_HANDLE;
   }
   return fd;
}

long sys_read(FILE_HANDLE h, void *bytes, size_t n)
{
   for (;;) {
      ssize_t got = read(static_cast<int>(h), bytes, n);
      if (got >= 0)
         return static_cast<long>(got);
      if (errno == EAGAIN)
         return 0;                       /* a pipe with nothing in it */
      if (!try_again())
         return -1;
   }
}

int sys_write_at(FILE_HANDLE h, const void *bytes, size_t n, unsigned long long at)
{
   const char *p = static_cast<const char *>(bytes);
   for (size_t done = 0; done < n;) {
      ssize_t put = pwrite(static_cast<int>(h), p + done, n - done, static_cast<off_t>(at + done));
      if (put < 0 && try_again())
         continue;
      if (put < 0)
         return 0;
      if (put == 0) {
         errno = EIO;
         return 0;
      }
      done += static_cast<size_t>(put);
   }
   return 1;
}

int sys_set_length(FILE_HANDLE h, unsigned long long length)
{
   while (ftruncate(static_cast<int>(h), static_cast<off_t>(length)) != 0)
      if (!try_again())
         return 0;
   return 1;
}

int sys_sync(FILE_HANDLE h)
{
   while (fsync(static_cast<int>(h)) != 0)
      if (!try_again())
         return 0;
   return 1;
}

int sys_close(FILE_HANDLE h)
{
   return close(static_cast<int>(h)) == 0 || errno == EINTR;   /* closed either way */
}

/* ---- the lock ---- */

FILE_HANDLE sys_open_lock(const char *path, const PATH_INFO *like, PATH_INFO *opened, int *made)
{
   mode_t mode = like && like->mode >= 0 ? static_cast<mode_t>(like->mode) : 0600;
   int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
   *made = fd >= 0;
   if (*made && like && !(fchmod(fd, mode) == 0 && give(fd, like))) {
      unlink(path);
      close(fd);
      errno = ENOLCK;
      return NO_HANDLE;
   }
   if (fd < 0 && errno == EEXIST)
      fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) {
      /* none to be had here: a folder that takes no new file, a link or
       * a lock file the player may not open */
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ELOOP || errno == EEXIST
          || errno == ENOENT || errno == ENXIO || errno == ENOSPC || errno == EDQUOT)
         errno = ENOLCK;
      return NO_HANDLE;
   }
   if (!sys_handle_info(fd, opened)) {
      int err = errno;
      close(fd);
      errno = err;
      return NO_HANDLE;
   }
   return fd;
}

int sys_try_lock(FILE_HANDLE lock)
{
   while (flock(static_cast<int>(lock), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR)
         continue;
      if (errno == EWOULDBLOCK)
         errno = FILE_IN_USE;
      else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOLCK)
         errno = ENOLCK;                 /* a filesystem without locks */
      return 0;
   }
   return 1;
}

/* the lock file goes before the lock: a copy that opened it meanwhile
 * finds it gone and makes a new one */
void sys_unlock(FILE_HANDLE lock, const char *path)
{
   unlink(path);
   close(static_cast<int>(lock));
}
