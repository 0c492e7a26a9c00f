/*
 * Stands between the calling code and fsync, ftruncate, flock, rename, open and realloc: a wrapper
 * either fails with the error a test chose or hands the call to its __real_ counterpart. For calls
 * on a descriptor, the path is looked up through /proc. The fsync, flock and rename wrappers also
 * append a line to a log file, which outlives a child process and is read back by file_calls().
 * clear_file_faults() has to run first, as nothing is logged until it has made that file.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "file_faults.h"

FILE_FAULTS file_faults;
static char log_path[] = "/tmp/blockwell-file-calls-XXXXXX";
static bool log_made;                    /* mkstemp's own letters may end in an X too */
static int realloc_calls;

extern "C" {
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_flock(int fd, int op);
int __real_rename(const char *from, const char *to);
int __real_open(const char *path, int flags, ...);
void *__real_realloc(void *p, size_t n);
}

static std::string path_of(int fd)
{
   char link[64], path[4096];
   snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
   ssize_t n = readlink(link, path, sizeof path - 1);
   // readlink() adds no terminating NUL, so the length it returns bounds the string.
   return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

static bool touched(const std::string &path)
{
   // A plain prefix match: "/tmp/a" also covers "/tmp/ab". An empty prefix would match every path,
   // so it is ruled out first.
   return !file_faults.under.empty() && path.compare(0, file_faults.under.size(), file_faults.under) == 0;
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
      close(fd);
   }
}

void clear_file_faults(void)
{
   file_faults = FILE_FAULTS();
   realloc_calls = 0;
   // mkstemp writes the chosen name over the template, so it runs once; later clears empty that
   // same file.
   if (!log_made) {
      int fd = mkstemp(log_path);
      if (fd >= 0) {
         close(fd);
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
   if (file_faults.ftruncate_error && touched(path)) {
      errno = file_faults.ftruncate_error;
      file_faults.ftruncate_error = 0;   /* once: the undo's own cut goes through */
      return -1;
   }
   return __real_ftruncate(fd, length);
}

extern "C" int __wrap_flock(int fd, int op)
{
   std::string path = path_of(fd);
   note("flock " + path);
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
   return __real_open(path, flags, mode);
}

extern "C" void *__wrap_realloc(void *p, size_t n)
{
   // Counts only while the fault is set, and ignores `under`. With 2, the first call passes, the
   // second fails and the third passes again.
   if (file_faults.realloc_fails_at && ++realloc_calls == file_faults.realloc_fails_at) {
      errno = ENOMEM;
      return nullptr;
   }
   return __real_realloc(p, n);
}
