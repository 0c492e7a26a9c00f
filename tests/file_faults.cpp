#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_faults.h"

FILE_FAULTS file_faults;
static char log_path[4096];
static bool log_made;
static int realloc_calls;

extern "C" {
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_flock(int fd, int op);
int __real_rename(const char *from, const char *to);
int __real_open(const char *path, int flags, ...);
void *__real_realloc(void *p, size_t n);
ssize_t __real_pwrite(int fd, const void *bytes, size_t n, off_t at);
int __real_unlink(const char *path);
int __real_close(int fd);
}

/* the log goes with the test process, however many tests it ran; a save's
 * child ends with _exit and leaves it alone */
static struct LOG_REMOVER {
   ~LOG_REMOVER()
   {
      if (log_made)
         __real_unlink(log_path);
   }
} log_remover;

static std::string path_of(int fd)
{
   char link[64], path[4096];
   snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
   ssize_t n = readlink(link, path, sizeof path - 1);
   std::string p = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
   const std::string deleted = " (deleted)";     /* a lock file removed while held */
   if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
      p.resize(p.size() - deleted.size());
   return p;
}

static bool touched(const std::string &path)
{
   // A plain prefix match: "/tmp/a" also covers "/tmp/ab". An empty prefix would match every path,
   // so it is ruled out first.
   return !file_faults.under.empty() && path.compare(0, file_faults.under.size(), file_faults.under) == 0;
}

static void note(const std::string &line);

/* what an editor does to the file, with none of the calls the log notes */
static void edit_as_another_program(void)
{
   const std::string &path = file_faults.edit_path, &text = file_faults.edit_text;
   std::string to = file_faults.edit_by_rename ? path + ".editor" : path;
   int fd = __real_open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
   if (fd >= 0)
      __real_close(fd);
   if (ok && file_faults.edit_by_rename)
      ok = __real_rename(to.c_str(), path.c_str()) == 0;
   note((ok ? "edited " : "edit-failed ") + path);
}

static void note(const std::string &line)
{
   if (!log_made)
      return;
   int fd = __real_open(log_path, O_WRONLY | O_APPEND | O_CLOEXEC);
   if (fd >= 0) {
      std::string l = line + "\n";
      ssize_t ignored = write(fd, l.data(), l.size());
      (void)ignored;
      __real_close(fd);
   }
   if (!file_faults.edit_on.empty() && line == file_faults.edit_on) {
      file_faults.edit_on.clear();      /* once */
      edit_as_another_program();
   }
}

void clear_file_faults(void)
{
   file_faults = FILE_FAULTS();
   realloc_calls = 0;
   if (!log_made) {
      const char *tmp = getenv("TMPDIR");
      snprintf(log_path, sizeof log_path, "%s/blockwell-file-calls-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
      int fd = mkstemp(log_path);
      if (fd >= 0) {
         __real_close(fd);
         log_made = true;
      }
   }
   else
      truncate(log_path, 0);
}

std::vector<std::string> file_calls(void)
{
   std::vector<std::string> lines;
   std::ifstream f(log_path);
   for (std::string line; std::getline(f, line);)
      lines.push_back(line);
   return lines;
}

extern "C" int __wrap_fsync(int fd)
{
   std::string path = path_of(fd);
   // Noted before the fault is tried, so a failed fsync is in the log too.
   note("fsync " + path);
   if (file_faults.fsync_error && touched(path)) {
      errno = file_faults.fsync_error;
      return -1;
   }
   return __real_fsync(fd);
}

extern "C" int __wrap_ftruncate(int fd, off_t length)
{
   std::string path = path_of(fd);
   note("ftruncate " + path);
   if (file_faults.ftruncate_error && touched(path)) {
      errno = file_faults.ftruncate_error;
      file_faults.ftruncate_error = 0;   /* once: the undo's own cut goes through */
      return -1;
   }
   return __real_ftruncate(fd, length);
}

extern "C" ssize_t __wrap_pwrite(int fd, const void *bytes, size_t n, off_t at)
{
   note("pwrite " + path_of(fd));
   return __real_pwrite(fd, bytes, n, at);
}

extern "C" int __wrap_flock(int fd, int op)
{
   std::string path = path_of(fd);
   note("flock " + path + ((op & LOCK_UN) ? " LOCK_UN" : (op & LOCK_EX) ? " LOCK_EX" : " LOCK_SH"));
   if (file_faults.flock_error && touched(path)) {
      errno = file_faults.flock_error;
      return -1;
   }
   return __real_flock(fd, op);
}

extern "C" int __wrap_rename(const char *from, const char *to)
{
   note(std::string("rename ") + from + " " + to);
   return __real_rename(from, to);
}

extern "C" int __wrap_unlink(const char *path)
{
   note(std::string("unlink ") + path);
   return __real_unlink(path);
}

extern "C" int __wrap_close(int fd)
{
   std::string path = file_faults.under.empty() ? std::string() : path_of(fd);
   if (touched(path))
      note("close " + path);
   return __real_close(fd);
}

extern "C" int __wrap_open(const char *path, int flags, ...)
{
   mode_t mode = 0;
   if (flags & O_CREAT) {
      va_list ap;
      va_start(ap, flags);
      mode = static_cast<mode_t>(va_arg(ap, int));
      va_end(ap);
      if (file_faults.create_error && touched(path)) {
         errno = file_faults.create_error;
         return -1;
      }
   }
   bool swap = !(flags & O_CREAT) && (flags & O_ACCMODE) != O_RDONLY && !file_faults.swap_path.empty()
               && file_faults.swap_path == path;
   if (swap) {
      file_faults.swap_path.clear();     /* once */
      std::string moved = std::string(path) + ".moved";
      if (__real_rename(path, moved.c_str()) != 0 || symlink(file_faults.swap_to.c_str(), path) != 0)
         note("swap-failed " + std::string(path));
   }
   int fd = __real_open(path, flags, mode);
   if (fd >= 0 && !(flags & O_CREAT) && !file_faults.after_open_of.empty() && file_faults.after_open_of == path) {
      file_faults.after_open_of.clear();   /* once */
      file_faults.after_open();
   }
   struct stat opened, target;
   if (swap && fd >= 0 && fstat(fd, &opened) == 0 && stat(file_faults.swap_to.c_str(), &target) == 0
       && opened.st_ino == target.st_ino && opened.st_dev == target.st_dev)
      note("opened-through-link " + std::string(path));
   return fd;
}

extern "C" void *__wrap_realloc(void *p, size_t n)
{
   if (file_faults.realloc_fails_at && ++realloc_calls == file_faults.realloc_fails_at) {
      note("realloc-failed");
      errno = ENOMEM;
      return nullptr;
   }
   return __real_realloc(p, n);
}
