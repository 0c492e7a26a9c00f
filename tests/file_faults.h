/* file_faults.h: a disk that fails, for the unit tests of the save.
 *
 * Linked in with the linker's --wrap, so the game's own calls meet them.
 * Each fault is off until a test sets it, and touches only files whose
 * path starts with `under`.  The save runs in a child process of its own:
 * what the calls did is written to a log file, which the test reads. */
#ifndef FILE_FAULTS_H_INCLUDED
#define FILE_FAULTS_H_INCLUDED

#include <string>
#include <vector>

struct FILE_FAULTS {
   std::string under;                    /* the files they touch */
   int fsync_error;                      /* every fsync fails so */
   int ftruncate_error;                  /* the first ftruncate fails so */
   int flock_error;                      /* every flock fails so */
   int create_error;                     /* no new file can be made */
   int realloc_fails_at;                 /* the n-th realloc from now fails (1 the next) */
};
extern FILE_FAULTS file_faults;

void clear_file_faults(void);
std::vector<std::string> file_calls(void);   /* "fsync PATH", "rename FROM TO", ... in order */

#endif
