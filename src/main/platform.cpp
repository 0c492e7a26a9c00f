/* platform.cpp: the one file that knows which system the game runs on.
 *
 * On Windows the library's windowed GDI driver opens the window; elsewhere
 * (Linux and X11) the library's windowed autodetection does.  Start-up
 * failures are reported here, and here the game takes over the ways out
 * that the library handles badly on X: its own signal handlers can deadlock
 * or dump core, and a lost display aborts it.
 *
 * The best score's file is reached only through these functions, with the
 * path's bytes as the system gave them: the library would encode a
 * non-ASCII path twice and never find the file.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>

#ifdef ALLEGRO_WINDOWS
#include <winalleg.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <X11/Xlib.h>
#endif

#include "platform.h"
#include "../present/present.h"

/* the library's windowed GDI driver exists only on Windows */
#ifdef GFX_GDI
#define GAME_GFX  GFX_GDI
#else
#define GAME_GFX  GFX_AUTODETECT_WINDOWED
#endif

#define COPY_CHUNK  65536                /* bytes moved at a time between files */

/* ---- start-up and its failures ---- */

/* One line naming what failed and the best reason known: the library's own
 * words if it left some, else the system's.  Nothing has been written to
 * the best score's file at any point where this is called, and the library
 * never writes it itself, so leaving here loses nothing. */
[[noreturn]] static void fail_because(const char *what, const char *why)
{
   fprintf(stderr, "blockwell: %s%s%s\n", what, why && why[0] ? ": " : "", why ? why : "");
   exit(1);
}

void fail(const char *what)
{
   fail_because(what, allegro_error[0] ? allegro_error : errno ? strerror(errno) : nullptr);
}

/* Why allegro_init() failed.  It leaves no words of its own, and on X its
 * errno is that of the connection, so "no display" is said only when the
 * display really cannot be reached; a lack of memory is said as such. */
static const char *why_library_failed(int err)
{
#ifndef ALLEGRO_WINDOWS
   static char reason[256];
   const char *display = getenv("DISPLAY");
   if (err != ENOMEM) {
      if (!display || !display[0])
         return "no display (DISPLAY is not set)";
      Display *d = XOpenDisplay(nullptr);
      if (!d) {
         snprintf(reason, sizeof reason, "no display at %s", display);
         return reason;
      }
      XCloseDisplay(d);
   }
#endif
   if (allegro_error[0])
      return allegro_error;
   return err ? strerror(err) : "the library gave no reason";
}

/* ---- the ways out ---- */

static std::atomic<int> saving;          /* a save is under way on the main thread */
static std::atomic<int> pending_signal;

[[noreturn]] static void die_of(int sig)
{
   signal(sig, SIG_DFL);
   raise(sig);                           /* ends the process as that signal does */
   _exit(128 + sig);
}

/* SIGTERM, SIGINT and SIGHUP end the game at once, as a kill does, and
 * store nothing.  The library's own handler would shut the library down
 * first, from whatever thread the signal lands on: with the X connection
 * locked that deadlocks or aborts. */
static void leave_on_signal(int sig)
{
   pending_signal = sig;
   if (!saving)
      die_of(sig);
}

void begin_save(void)
{
   saving = 1;
}

void end_save(void)
{
   saving = 0;
   if (pending_signal)
      die_of(pending_signal);
}

#ifndef ALLEGRO_WINDOWS
/* Xlib calls this from whichever thread finds the display gone.  Xlib's own
 * handler would exit() through the library's shutdown, which then aborts
 * talking to the dead connection. */
static int display_lost(Display *)
{
   static const char line[] = "blockwell: lost the connection to the display\n";
   while (saving)                        /* a save needs no display: let it finish */
      usleep(10000);
   ssize_t ignored = write(2, line, sizeof line - 1);
   (void)ignored;
   _exit(1);
}
#endif

static void take_over_the_ways_out(void)
{
#ifndef ALLEGRO_WINDOWS
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = leave_on_signal;
   sa.sa_flags = SA_RESTART | SA_NODEFER;    /* unblocked, so die_of() can re-raise it */
   sigemptyset(&sa.sa_mask);
   for (int sig : { SIGTERM, SIGINT, SIGHUP })
      sigaction(sig, &sa, nullptr);
   XSetIOErrorHandler(display_lost);
#else
   signal(SIGTERM, leave_on_signal);
   signal(SIGINT, leave_on_signal);
#endif
}

void start_library(void)
{
   errno = 0;
   if (allegro_init() != 0)
      fail_because("cannot start the game library", why_library_failed(errno));
   take_over_the_ways_out();          /* after the library has installed its own */
   errno = 0;
   /* without a timer driver rest() hardly waits on Linux, and rest(50) is
    * the game's clock: a game without it would race to its end */
   if (install_timer() != 0)
      fail("cannot start the timer");
}

void start_window(void)
{
   errno = 0;
   if (set_gfx_mode(GAME_GFX, WINDOW_W, WINDOW_H, 0, 0) != 0)
      fail("cannot open the window");
}

void start_keyboard(void)
{
   errno = 0;
   if (install_keyboard() != 0)
      fail("cannot install the keyboard");
}

/* The library's Windows driver copies the picture to the window from a
 * timer thread, 70 times a second.  Wine shows what another thread paints
 * only once the window's own thread handles a message, so the last thing
 * drawn ("Game Over", drawn straight onto the window) could stay unseen.
 * A repaint request makes the window's own thread paint the picture.
 * Elsewhere the library shows every draw by itself. */
void show_what_was_drawn(void)
{
#ifdef ALLEGRO_WINDOWS
   InvalidateRect(win_get_window(), nullptr, FALSE);
#endif
}

/* ---- the files the library would use ---- */

static int join(char *out, const char *folder, const char *sep, const char *name)
{
   return snprintf(out, PATH_SIZE, "%s%s%s", folder, sep, name) < PATH_SIZE;
}

#ifndef ALLEGRO_WINDOWS

int library_config_files(const char *exe_folder, char files[][PATH_SIZE])
{
   int n = 0;
   const char *env = getenv("ALLEGRO"), *home = getenv("HOME");
   /* the library's own order: beside the executable, $ALLEGRO, the home
    * folder's two names, then /etc */
   n += join(files[n], exe_folder, "", "allegro.cfg");
   if (env && env[0])
      n += join(files[n], env, env[strlen(env) - 1] == '/' ? "" : "/", "allegro.cfg");
   if (home && home[0]) {
      n += join(files[n], home, "/", "allegro.cfg");
      n += join(files[n], home, "/", ".allegrorc");
   }
   n += join(files[n], "/etc", "/", "allegro.cfg");
   n += join(files[n], "/etc", "/", "allegrorc");
   return n;
}

int executable_folder(char *folder, size_t size)
{
   ssize_t len = readlink("/proc/self/exe", folder, size - 1);
   if (len <= 0)
      return 0;
   folder[len] = '\0';
   char *slash = strrchr(folder, '/');
   if (!slash)
      return 0;
   slash[1] = '\0';
   return 1;
}

int user_config_file(char *path, size_t size)
{
   /* XDG_CONFIG_HOME counts only as an absolute path */
   const char *config = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
   int n;
   if (config && config[0] == '/')
      n = snprintf(path, size, "%s/blockwell/allegro.cfg", config);
   else if (home && home[0])
      n = snprintf(path, size, "%s/.config/blockwell/allegro.cfg", home);
   else
      return 0;
   return n > 0 && static_cast<size_t>(n) < size;
}

int is_file(const char *path)
{
   struct stat st;
   return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int folder_writable(const char *folder)
{
   return access(folder, W_OK) == 0;
}

int make_folders_for(const char *path)
{
   char folder[PATH_SIZE];
   snprintf(folder, sizeof folder, "%s", path);
   for (char *p = folder + 1; *p; p++) {
      if (*p != '/')
         continue;
      *p = '\0';
      if (mkdir(folder, 0700) != 0 && errno != EEXIST)
         return 0;
      *p = '/';
   }
   return 1;
}

/* ---- the scratch file: memory of the process's own, by a path ---- */

static int scratch = -1;
static char scratch_path[64];

const char *scratch_file(void)
{
   if (scratch < 0) {
      scratch = memfd_create("blockwell-config", MFD_CLOEXEC);
      if (scratch < 0)
         return nullptr;
      snprintf(scratch_path, sizeof scratch_path, "/proc/self/fd/%d", scratch);
   }
   return scratch_path;
}

static char chunk[COPY_CHUNK];

/* everything from fd to out from offset 0; 0 on failure */
static int copy_fd(int from, int to, int from_scratch)
{
   off_t at = 0;
   for (;;) {
      ssize_t got = from_scratch ? pread(from, chunk, sizeof chunk, at) : read(from, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
         continue;
      if (got < 0 && errno == EAGAIN)    /* a pipe with nothing in it */
         return 1;
      if (got < 0)
         return 0;
      if (got == 0)
         return 1;
      for (ssize_t done = 0; done < got;) {
         ssize_t put = from_scratch ? write(to, chunk + done, static_cast<size_t>(got - done))
                                    : pwrite(to, chunk + done, static_cast<size_t>(got - done), at + done);
         if (put < 0 && errno == EINTR)
            continue;
         if (put <= 0)
            return 0;
         done += put;
      }
      at += got;
   }
}

int copy_to_scratch(const char *path)
{
   if (!scratch_file() || ftruncate(scratch, 0) != 0)
      return 0;
   /* not blocking: a pipe in the file's place must not hang the game */
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR;    /* no file yet */
   int ok = copy_fd(fd, scratch, 0);
   int saved = errno;
   close(fd);
   errno = saved;
   return ok;
}

static int fail_keeping_errno(int fd, const char *remove)
{
   int saved = errno;
   if (fd >= 0)
      close(fd);
   if (remove)
      unlink(remove);
   errno = saved;
   return 0;
}

/* Writes into the file itself, for what cannot be replaced: a device or a
 * pipe (written as the library writes, but without waiting for a reader), or
 * a writable file in a folder where no new file can be made.  A regular file
 * gets room for the new content first, so a full disk fails before any of
 * the old content is lost. */
static int write_in_place(const char *target, int regular)
{
   int fd = open(target, O_WRONLY | O_CLOEXEC | (regular ? 0 : O_NONBLOCK));
   if (fd < 0)
      return 0;
   off_t len = lseek(scratch, 0, SEEK_END);
   if (regular && len > 0) {
      int err = posix_fallocate(fd, 0, len);
      if (err && err != EOPNOTSUPP && err != EINVAL) {
         errno = err;
         return fail_keeping_errno(fd, nullptr);
      }
   }
   if (!copy_fd(scratch, fd, 1) || (regular && (ftruncate(fd, len) != 0 || fsync(fd) != 0)))
      return fail_keeping_errno(fd, nullptr);
   return close(fd) == 0;
}

int replace_with_scratch(const char *path)
{
   /* a link stays a link: what it points to is replaced */
   char target[PATH_SIZE];
   if (!realpath(path, target)) {
      if (errno != ENOENT)
         return 0;
      snprintf(target, sizeof target, "%s", path);
   }
   struct stat st;
   int exists = stat(target, &st) == 0;
   if (exists && !S_ISREG(st.st_mode))
      return write_in_place(target, 0);
   if (exists && access(target, W_OK) != 0)
      return 0;                          /* a read-only file stays as the player made it */

   char temp[PATH_SIZE + 8];
   snprintf(temp, sizeof temp, "%s.XXXXXX", target);
   int fd = mkostemp(temp, O_CLOEXEC);
   if (fd < 0) {
      if (exists && (errno == EACCES || errno == EPERM))
         return write_in_place(target, 1);
      return 0;
   }
   mode_t mask = umask(0);
   umask(mask);
   if (fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~mask) != 0
       || !copy_fd(scratch, fd, 1) || fsync(fd) != 0)
      return fail_keeping_errno(fd, temp);
   if (close(fd) != 0)
      return fail_keeping_errno(-1, temp);
   if (rename(temp, target) != 0)
      return fail_keeping_errno(-1, temp);

   /* the rename itself reaches the disk with the folder */
   char *slash = strrchr(target, '/');
   if (slash && slash != target) {
      *slash = '\0';
      int dir = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
         fsync(dir);
         close(dir);
      }
   }
   return 1;
}

int lock_folder_of(const char *path)
{
   char folder[PATH_SIZE];
   snprintf(folder, sizeof folder, "%s", path);
   char *slash = strrchr(folder, '/');
   if (!slash)
      return -1;
   slash[slash == folder ? 1 : 0] = '\0';
   int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

void unlock_folder(int lock)
{
   if (lock >= 0)
      close(lock);                       /* closing the folder releases the lock */
}

#else   /* ALLEGRO_WINDOWS */

int library_config_files(const char *exe_folder, char files[][PATH_SIZE])
{
   int n = 0;
   const char *env = getenv("ALLEGRO");
   n += join(files[n], exe_folder, "", "allegro.cfg");
   if (env && env[0])
      n += join(files[n], env, strchr("\\/", env[strlen(env) - 1]) ? "" : "\\", "allegro.cfg");
   return n;
}

int executable_folder(char *folder, size_t size)
{
   DWORD len = GetModuleFileNameA(nullptr, folder, static_cast<DWORD>(size));
   if (len == 0 || len >= size)
      return 0;
   char *sep = strrchr(folder, '\\');
   if (!sep)
      return 0;
   sep[1] = '\0';
   return 1;
}

int user_config_file(char *, size_t)
{
   return 0;                             /* the copy's own folder, as the library does */
}

int is_file(const char *path)
{
   DWORD attr = GetFileAttributesA(path);
   return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

int folder_writable(const char *folder)
{
   return _access(folder, 2) == 0;
}

int make_folders_for(const char *)
{
   return 1;
}

static char scratch_path[MAX_PATH];

static void remove_scratch(void)
{
   DeleteFileA(scratch_path);
}

const char *scratch_file(void)
{
   if (!scratch_path[0]) {
      char folder[MAX_PATH];
      DWORD len = GetTempPathA(sizeof folder, folder);
      if (len == 0 || len >= sizeof folder || !GetTempFileNameA(folder, "blw", 0, scratch_path)) {
         scratch_path[0] = '\0';
         return nullptr;
      }
      atexit(remove_scratch);            /* runs after the library's own shutdown */
   }
   return scratch_path;
}

static char chunk[COPY_CHUNK];

static int copy_file(FILE *from, FILE *to)
{
   size_t got;
   while ((got = fread(chunk, 1, sizeof chunk, from)) > 0)
      if (fwrite(chunk, 1, got, to) != got)
         return 0;
   return !ferror(from);
}

int copy_to_scratch(const char *path)
{
   if (!scratch_file())
      return 0;
   FILE *out = fopen(scratch_path, "wb");
   if (!out)
      return 0;
   FILE *in = fopen(path, "rb");
   int ok = in ? copy_file(in, out) : errno == ENOENT;
   if (in)
      fclose(in);
   return fclose(out) == 0 && ok;
}

int replace_with_scratch(const char *path)
{
   if (is_file(path) && _access(path, 2) != 0)
      return 0;                          /* a read-only file stays as the player made it */
   char folder[MAX_PATH], temp[MAX_PATH];
   snprintf(folder, sizeof folder, "%s", path);
   char *sep = strrchr(folder, '\\');
   if (sep)
      sep[1] = '\0';
   else
      snprintf(folder, sizeof folder, ".");
   if (!GetTempFileNameA(folder, "blw", 0, temp)) {
      errno = EACCES;
      return 0;
   }
   FILE *in = fopen(scratch_path, "rb"), *out = fopen(temp, "wb");
   int ok = in && out && copy_file(in, out) && fflush(out) == 0 && _commit(_fileno(out)) == 0;
   if (in)
      fclose(in);
   if (out && fclose(out) != 0)
      ok = 0;
   /* a plain rename does not replace a file on Windows */
   if (!ok || !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      int saved = ok ? EACCES : errno ? errno : EIO;
      DeleteFileA(temp);
      errno = saved;
      return 0;
   }
   return 1;
}

int lock_folder_of(const char *)
{
   return -1;
}

void unlock_folder(int)
{
}

#endif
