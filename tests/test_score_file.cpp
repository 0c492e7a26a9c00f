/* Where the best score lives and how a save keeps it, on real files through
 * the real library's configuration calls. */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <csignal>
#include <sys/file.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_faults.h"
#include "headless.h"
#include "../src/save/score.h"
#include "../src/sys/files.h"

namespace {

std::string slurp(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream s;
   s << f.rdbuf();
   return s.str();
}

void put(const std::string &path, const std::string &text)
{
   std::ofstream(path, std::ios::binary) << text;
}

#define S(literal) std::string(literal, sizeof(literal) - 1)   /* NULs included */

/* where the first call for which is(call) holds comes in the log, at or
 * after `from`; calls.size() when none does */
template <typename F> size_t first_call(const std::vector<std::string> &calls, F is, size_t from = 0)
{
   for (size_t i = from; i < calls.size(); i++)
      if (is(calls[i]))
         return i;
   return calls.size();
}

std::string log_of(const std::vector<std::string> &calls)
{
   std::string all;
   for (const std::string &c : calls)
      all += "\n  " + c;
   return all;
}

/* Another copy of the game holding the lock file at path (made new, or
 * opened as it is) until release(): a process of its own, so that no save
 * of this one inherits its lock, and let go by a signal, which no
 * descriptor a save's work inherited can hold up */
struct LOCK_HOLDER {
   pid_t pid;

   LOCK_HOLDER(const std::string &path, bool make)
   {
      int ready[2];
      if (pipe(ready) != 0)
         abort();
      pid = fork();
      if (pid == 0) {
         int fd = open(path.c_str(), O_RDWR | (make ? O_CREAT | O_EXCL : 0), 0600);
         char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'r' : 'x';
         ssize_t ignored = write(ready[1], &c, 1);
         (void)ignored;
         for (;;)
            pause();
      }
      close(ready[1]);
      char c = 0;
      EXPECT_EQ(read(ready[0], &c, 1), 1);
      EXPECT_EQ(c, 'r') << "the other copy could not take " << path;
      close(ready[0]);
   }

   void release()
   {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
   }
};

class ScoreFile : public ::testing::Test {
protected:
   std::string root, game_folder, own;

   void SetUp() override
   {
      start_headless();
      clear_file_faults();
      char pattern[] = "/tmp/blockwell-score-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      for (const char *sub : { "/game", "/home", "/env" })
         mkdir((root + sub).c_str(), 0755);
      game_folder = root + "/game/";
      own = root + "/home/.config/blockwell/allegro.cfg";
      setenv("HOME", (root + "/home").c_str(), 1);
      unsetenv("ALLEGRO");
      unsetenv("XDG_CONFIG_HOME");
      if (system_files_here())
         GTEST_SKIP() << "this machine has a system-wide allegro.cfg, which the game would read too";
   }

   void TearDown() override
   {
      clear_file_faults();
      std::string command = "rm -rf '" + root + "'";
      EXPECT_EQ(system(command.c_str()), 0);
   }

   static bool system_files_here()
   {
      return library_file_at("/etc/allegro.cfg", 1) || library_file_at("/etc/allegrorc", 1);
   }

   /* the files as a game in `folder` finds them, and where a save goes */
   std::string chosen(const std::string &folder)
   {
      use_score_files(folder.c_str());
      char path[PATH_SIZE];
      EXPECT_TRUE(choose_score_file(path, sizeof path));
      return path;
   }

   /* one game started from the game's folder, ending with this best score */
   bool game_ends_with(int best, const std::string &folder = "")
   {
      use_score_files((folder.empty() ? game_folder : folder).c_str());
      int shown = read_best_score();
      return save_best_score(best > shown ? best : shown);
   }
};

/* The first file the library itself would find is used when it is the
 * player's to write; else, and with none in a folder the game cannot
 * write, the player's own file. */
TEST_F(ScoreFile, ChoosesTheLibrarysFileWhenItIsThePlayersElseTheirOwn)
{
   static const struct {
      const char *name;
      const char *existing[3];           /* under root */
      bool installed;                    /* the game's folder not there to write in */
      const char *xdg;                   /* XDG_CONFIG_HOME under root, "rel" for a relative one */
      const char *want;                  /* under root */
   } cases[] = {
      /* name                        existing                                     installed xdg      want */
      { "none_writable_folder",      { nullptr },                                 false, nullptr, "/game/allegro.cfg" },
      { "none_installed",            { nullptr },                                 true,  nullptr, "/home/.config/blockwell/allegro.cfg" },
      { "none_installed_xdg",        { nullptr },                                 true,  "/xdg",  "/xdg/blockwell/allegro.cfg" },
      { "relative_xdg_ignored",      { nullptr },                                 true,  "rel",   "/home/.config/blockwell/allegro.cfg" },
      { "allegrorc_wins_over_own",   { "/home/.allegrorc" },                      true,  "/xdg",  "/home/.allegrorc" },
      { "home_cfg_before_rc",        { "/home/.allegrorc", "/home/allegro.cfg" }, false, nullptr, "/home/allegro.cfg" },
      { "env_before_home",           { "/home/.allegrorc", "/env/allegro.cfg" },  false, nullptr, "/env/allegro.cfg" },
      { "beside_the_game_first",     { "/env/allegro.cfg", "/game/allegro.cfg" }, false, nullptr, "/game/allegro.cfg" },
      { "utf16_first_is_chosen",  { "/home/utf16.cfg" },                          false, nullptr, "/home/allegro.cfg" },   /* the save then finds it UTF-16 */
      { "folder_named_like_the_file", { "/game/allegro.cfg/" },                   false, nullptr, "/home/.config/blockwell/allegro.cfg" },
      { "folder_then_a_file",        { "/game/allegro.cfg/", "/home/.allegrorc" }, false, nullptr, "/home/.allegrorc" },
      { "dangling_link_counts",      { "/home/.allegrorc->missing" },             false, nullptr, "/home/.allegrorc" },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      std::string command = "rm -rf '" + root + "/game/allegro.cfg' '" + root + "/home/.allegrorc' '" + root
                            + "/home/allegro.cfg' '" + root + "/env/allegro.cfg'";
      ASSERT_EQ(system(command.c_str()), 0);
      for (const char *f : t.existing) {
         if (!f)
            continue;
         std::string name = f;
         if (name == "/home/utf16.cfg")
            put(root + "/home/allegro.cfg", S("\xFF\xFE[\0s\0]\0\n\0"));
         else if (name.back() == '/')
            mkdir((root + name).c_str(), 0755);
         else if (name.find("->") != std::string::npos)
            ASSERT_EQ(symlink((root + "/env/missing.cfg").c_str(), (root + name.substr(0, name.find("->"))).c_str()), 0);
         else
            put(root + name, "");
      }
      setenv("ALLEGRO", (root + "/env").c_str(), 1);
      if (t.xdg)
         setenv("XDG_CONFIG_HOME", strcmp(t.xdg, "rel") ? (root + t.xdg).c_str() : "rel/xdg", 1);
      else
         unsetenv("XDG_CONFIG_HOME");
      EXPECT_EQ(chosen(root + (t.installed ? "/not-there/" : "/game/")), root + t.want);
   }
}

/* Every file the game reads counts, so no kept score stops counting when
 * another file comes first; and the save keeps the highest. */
TEST_F(ScoreFile, ShowsAndKeepsTheHighestScoreOfEveryFileItReads)
{
   put(game_folder + "allegro.cfg", "[s]\nh = 10\n");
   put(root + "/home/.allegrorc", "\xEF\xBB\xBF[s]\nh = 30\n");
   put(root + "/home/allegro.cfg", S("\xFF\xFE[\0s\0]\0\n\0h\0=\0""7\0""0\0\n\0"));   /* UTF-16 */
   mkdir((root + "/home/.config").c_str(), 0700);
   mkdir((root + "/home/.config/blockwell").c_str(), 0700);
   put(own, "[s]\nh = 50\n");
   use_score_files(game_folder.c_str());
   EXPECT_EQ(read_best_score(), 70);
   ASSERT_TRUE(save_best_score(read_best_score()));
   EXPECT_EQ(slurp(game_folder + "allegro.cfg"), "[s]\nh = 70\n");
   EXPECT_EQ(slurp(own), "[s]\nh = 50\n");
}

/* Paths are the system's bytes: a folder named in Latin-1 (not valid
 * UTF-8) and one in UTF-8 both find their file. */
TEST_F(ScoreFile, NonAsciiFoldersFindTheirFile)
{
   for (const char *name : { "/Spiele f\xfcr J\xfcrgen", "/Spiele f\xc3\xbcr J\xc3\xbcrgen" }) {
      std::string home = root + name;
      mkdir(home.c_str(), 0755);
      put(home + "/.allegrorc", "[s]\nh = 321\n");
      setenv("HOME", home.c_str(), 1);
      EXPECT_EQ(chosen(root + "/not-there/"), home + "/.allegrorc");
      EXPECT_EQ(read_best_score(), 321);
      EXPECT_TRUE(save_best_score(400));
      EXPECT_EQ(slurp(home + "/.allegrorc"), "[s]\nh = 400\n");
   }
}

/* A save reads the file afresh: a higher score stored meanwhile by another
 * copy wins, whatever was added meanwhile stays, and nothing but the
 * score's digits changes. */
TEST_F(ScoreFile, SaveKeepsTheHigherScoreAndWhatOthersAddedMeanwhile)
{
   static const struct { int on_disk_later, ours; const char *want; } cases[] = {
      { 58, 8, "58" },                   /* another copy stored more since start-up: untouched */
      { 8, 58, "58" },
      { -5, 0, "0" },
   };
   const std::string file = game_folder + "allegro.cfg";
   for (const auto &t : cases) {
      put(file, "# scores\n[s]\nh = 3\nq=5\n[zz]\ny = 2\n");
      use_score_files(game_folder.c_str());
      EXPECT_EQ(read_best_score(), 3);
      std::string later = "# scores\n[s]\nh = " + std::to_string(t.on_disk_later) + "\nq=5\n[zz]\ny = 2\n[new]\nz = 1\n";
      put(file, later);
      EXPECT_TRUE(save_best_score(t.ours));
      EXPECT_EQ(slurp(file), "# scores\n[s]\nh = " + std::string(t.want) + "\nq=5\n[zz]\ny = 2\n[new]\nz = 1\n")
         << t.on_disk_later << " on disk, " << t.ours << " ours";
   }
}

/* The player's own file gets folders of its own, private; a new file is
 * made as the umask says. */
TEST_F(ScoreFile, NewFileInPrivateFoldersAsTheUmaskSays)
{
   for (mode_t mask : { 022, 027 }) {
      SCOPED_TRACE(mask);
      std::string command = "rm -rf '" + root + "/home/.config'";
      ASSERT_EQ(system(command.c_str()), 0);
      mode_t old = umask(mask);
      EXPECT_TRUE(game_ends_with(12, root + "/not-there/"));
      umask(old);
      EXPECT_EQ(slurp(own), "[s]\nh = 12\n");
      struct stat st;
      ASSERT_EQ(stat((root + "/home/.config/blockwell").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ASSERT_EQ(stat(own.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
   }
}

/* A link stays a link, through a chain of them, and keeps pointing where
 * it did; a dangling one gets its target made.  One into a folder that is
 * not there (not mounted yet) is left alone: the score goes to the
 * player's own file meanwhile. */
TEST_F(ScoreFile, LinksStayLinks)
{
   const std::string real = root + "/env/real.cfg", link = root + "/home/.allegrorc", hop = root + "/env/hop";
   put(real, "[s]\nh = 1\n");
   chmod(real.c_str(), 0640);
   ASSERT_EQ(symlink("real.cfg", hop.c_str()), 0);           /* relative to its own folder */
   ASSERT_EQ(symlink(hop.c_str(), link.c_str()), 0);
   ASSERT_TRUE(game_ends_with(77, root + "/not-there/"));
   EXPECT_EQ(slurp(real), "[s]\nh = 77\n");
   struct stat st;
   ASSERT_EQ(lstat(link.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   ASSERT_EQ(lstat(hop.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   ASSERT_EQ(stat(real.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);

   unlink(real.c_str());                 /* dangling now */
   ASSERT_TRUE(game_ends_with(5, root + "/not-there/"));
   EXPECT_EQ(slurp(real), "[s]\nh = 5\n");
   ASSERT_EQ(lstat(link.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));

   unlink(hop.c_str());
   const std::string away = root + "/unmounted/real.cfg";
   ASSERT_EQ(symlink(away.c_str(), hop.c_str()), 0);
   EXPECT_TRUE(game_ends_with(6, root + "/not-there/"));
   EXPECT_EQ(slurp(own), "[s]\nh = 6\n");
   char target[PATH_SIZE] = {};
   ASSERT_GT(readlink(hop.c_str(), target, sizeof target - 1), 0);
   EXPECT_EQ(target, away);
   EXPECT_NE(access((root + "/unmounted").c_str(), F_OK), 0) << "no folder is made where the link points";
}

/* A link into another filesystem: the new file is made beside the target,
 * where the rename can reach it, not beside the link. */
TEST_F(ScoreFile, LinkIntoAnotherFilesystemIsReplacedWhereItPoints)
{
   struct stat here, there;
   char elsewhere[] = "/dev/shm/blockwell-score-XXXXXX";
   if (stat("/tmp", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev
       || !mkdtemp(elsewhere))
      GTEST_SKIP() << "no second filesystem at /dev/shm";
   const std::string real = std::string(elsewhere) + "/real.cfg", link = root + "/home/.allegrorc";
   put(real, "[s]\nh = 1\n");
   ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
   EXPECT_TRUE(game_ends_with(31, root + "/not-there/"));
   EXPECT_EQ(slurp(real), "[s]\nh = 31\n");
   struct stat st;
   EXPECT_EQ(lstat(link.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   std::string command = "rm -rf '" + std::string(elsewhere) + "'";
   EXPECT_EQ(system(command.c_str()), 0);
}

/* A file that is not the player's to replace (here another user's, which
 * root may write) is written in place: owner, group, mode and inode stay,
 * a longer text gets its room, a shorter one loses its old tail. */
TEST_F(ScoreFile, AnotherPlayersFileIsWrittenInPlace)
{
   struct passwd *nobody = getpwnam("nobody");
   if (geteuid() != 0 || !nobody)
      GTEST_SKIP() << "needs root, to own a file by another user";
   static const struct { const char *before; int best; const char *after; } cases[] = {
      { "[s]\nh   =   42   # mine\n[t]\nx = 1\n", 1234567, "[s]\nh   =   1234567   # mine\n[t]\nx = 1\n" },
      { "[s]\nh = 0000000012\n[t]\nx = 1\n",      11,      "[s]\nh = 11\n[t]\nx = 1\n" },   /* octal 10 */
      { "[t]\nx = 1",                             9,       "[t]\nx = 1\n\n[s]\nh = 9\n" },
   };
   const std::string file = game_folder + "allegro.cfg";
   for (const auto &t : cases) {
      SCOPED_TRACE(t.before);
      put(file, t.before);
      ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      chmod(file.c_str(), 0664);
      struct stat before, after;
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      EXPECT_TRUE(game_ends_with(t.best));
      EXPECT_EQ(slurp(file), t.after);
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, nobody->pw_uid);
      EXPECT_EQ(after.st_gid, nobody->pw_gid);
      EXPECT_EQ(after.st_mode & 07777, 0664u);
   }
}

/* A save that cannot be made says so in one line naming the file, and the
 * window's few words: here the file's folder is a file. */
TEST_F(ScoreFile, FailedSaveSaysSoNamingTheFile)
{
   put(root + "/blocker", "not a folder\n");
   setenv("XDG_CONFIG_HOME", (root + "/blocker").c_str(), 1);
   ::testing::internal::CaptureStderr();
   EXPECT_FALSE(game_ends_with(5, root + "/not-there/"));
   EXPECT_EQ(::testing::internal::GetCapturedStderr(),
             "blockwell: cannot save the best score in " + root + "/blocker/blockwell/allegro.cfg: Not a directory\n");
   EXPECT_STREQ(save_failure(), "Not a directory");
   EXPECT_EQ(slurp(root + "/blocker"), "not a folder\n");
}

/* Only a regular file is ever the score: a link to a device and a pipe in
 * the file's place are neither read nor written, that is said, and the
 * score goes to the player's own file. */
TEST_F(ScoreFile, DevicesAndPipesAreNeverTheScoreFile)
{
   static const struct { const char *name; const char *where; } cases[] = {
      { "link_to_a_device", "/home/.allegrorc" },
      { "pipe",             "/game/allegro.cfg" },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      const std::string path = root + t.where;
      std::string command = "rm -rf '" + path + "' '" + root + "/home/.config'";
      ASSERT_EQ(system(command.c_str()), 0);
      if (strcmp(t.name, "pipe") == 0)
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      else
         ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(chosen(game_folder), own);
      EXPECT_EQ(read_best_score(), 0);
      EXPECT_TRUE(save_best_score(9));
      std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find(path + ": it is not a regular file"), std::string::npos) << said;
      EXPECT_EQ(slurp(own), "[s]\nh = 9\n");
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
   }
}

/* Another copy of the game holding the lock does not keep the game
 * waiting for good: the save waits its few seconds, then the player's own
 * file keeps the score, and that is said; the file is as it was.  The
 * lock is a file only those who may write the score can open: a reader
 * holding a lock on the folder, or on a lock file it could read, stops
 * nothing. */
TEST_F(ScoreFile, LockHeldElsewhereIsWaitedForWithinTheDeadline)
{
   const std::string file = game_folder + "allegro.cfg", lock = file + ".lock";
   put(file, "[s]\nh = 3\n");
   int folder = open(game_folder.c_str(), O_RDONLY | O_DIRECTORY);
   ASSERT_EQ(flock(folder, LOCK_EX), 0);
   EXPECT_TRUE(game_ends_with(4));
   EXPECT_EQ(slurp(file), "[s]\nh = 4\n");
   close(folder);
   EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock file goes with the save";

   LOCK_HOLDER holder(lock, true);
   ::testing::internal::CaptureStderr();
   auto start = std::chrono::steady_clock::now();
   EXPECT_TRUE(game_ends_with(40));
   double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   std::string said = ::testing::internal::GetCapturedStderr();
   holder.release();
   EXPECT_EQ(said, "blockwell: the best score is kept in " + own + ": " + file + " cannot keep it: it stayed locked for "
                   + std::to_string(SAVE_SECONDS) + " s\n");
   EXPECT_GE(waited, SAVE_SECONDS - 0.5);
   EXPECT_EQ(slurp(file), "[s]\nh = 4\n");
   EXPECT_EQ(slurp(own), "[s]\nh = 40\n");
}

/* A UTF-16 file, with its byte-order mark or without one, is read, and
 * never written: no line of single bytes ever joins it.  Beside the game,
 * the player's own file keeps the score instead, said; as the player's
 * own, the failure is said. */
TEST_F(ScoreFile, Utf16FileIsReadButNeverWritten)
{
   static const struct { const char *name; bool own_file; std::string text; } cases[] = {
      { "own_with_mark",   true,  S("\xFF\xFE[\0s\0]\0\n\0h\0=\0""6\0\n\0") },
      { "own_no_mark",     true,  S("[\0s\0]\0\r\0\n\0h\0 \0=\0 \0""6\0\r\0\n\0") },
      { "beside_no_mark",  false, S("[\0s\0]\0\r\0\n\0h\0 \0=\0 \0""6\0\r\0\n\0") },
   };
   const std::string beside = game_folder + "allegro.cfg";
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      std::string command = "rm -rf '" + root + "/home/.config' '" + beside + "'";
      ASSERT_EQ(system(command.c_str()), 0);
      mkdir((root + "/home/.config").c_str(), 0700);
      mkdir((root + "/home/.config/blockwell").c_str(), 0700);
      const std::string file = t.own_file ? own : beside;
      put(file, t.text);
      use_score_files((t.own_file ? root + "/not-there/" : game_folder).c_str());
      EXPECT_EQ(read_best_score(), 6);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(save_best_score(60), !t.own_file);
      std::string said = ::testing::internal::GetCapturedStderr();
      if (t.own_file) {
         EXPECT_EQ(said, "blockwell: cannot save the best score in " + own
                            + ": it is UTF-16 text, which the game does not change\n");
      }
      else {
         EXPECT_EQ(said, "blockwell: the best score is kept in " + own + ": " + beside
                            + " cannot keep it: it is UTF-16 text, which the game does not change\n");
         EXPECT_EQ(slurp(own), "[s]\nh = 60\n");
      }
      EXPECT_EQ(slurp(file), t.text);
   }
}

/* A save that fails once the file's bytes were changed in place (its
 * sync or its cut failing with EIO) leaves every byte as it was, and the
 * player's own file keeps the score: here a file with a second name,
 * which is always written in place. */
TEST_F(ScoreFile, InPlaceSaveThatFailsLeavesEveryByte)
{
   static const struct { const char *fault; const char *before; } cases[] = {
      { "fsync",     "[s]\nh = 3\n# mine\n" },
      { "fsync",     "[s]\n# the line is added: the file grows\n" },
      { "fsync",     "[s]\nh = 0000030\n# shorter after, and cut before the sync\n" },
      { "ftruncate", "[s]\nh = 0000030\n# shorter after\n" },
      { "ftruncate", "[s]\nh = 0000030" },                      /* no line end: what is cut is the number's end */
   };
   const std::string file = game_folder + "allegro.cfg", second = root + "/env/second-name.cfg";
   for (const auto &t : cases) {
      SCOPED_TRACE(std::string(t.fault) + ": " + t.before);
      unlink(second.c_str());
      put(file, t.before);
      ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
      clear_file_faults();
      file_faults.under = file;
      (strcmp(t.fault, "fsync") == 0 ? file_faults.fsync_error : file_faults.ftruncate_error) = EIO;
      std::string command = "rm -rf '" + root + "/home/.config'";
      ASSERT_EQ(system(command.c_str()), 0);
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(game_ends_with(40));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "blockwell: the best score is kept in " + own + ": " + file
                                                             + " cannot keep it: Input/output error\n");
      EXPECT_EQ(slurp(file), t.before);
      EXPECT_EQ(slurp(second), t.before);
      EXPECT_EQ(slurp(own), "[s]\nh = 40\n");
      /* the bytes put back reach the disk before the failure is said: a
       * sync of the file follows its last write */
      std::vector<std::string> calls = file_calls();
      size_t last_write = calls.size();
      for (size_t i = 0; i < calls.size(); i++)
         if (calls[i] == "pwrite " + file || calls[i] == "ftruncate " + file)
            last_write = i;
      ASSERT_LT(last_write, calls.size()) << "the file was never written" << log_of(calls);
      EXPECT_LT(first_call(calls, [&](const std::string &c) { return c == "fsync " + file; }, last_write + 1),
                calls.size()) << "the undo was never synced" << log_of(calls);
   }
}

/* The new file's bytes reach the disk before it takes the old one's
 * place: else a crash could leave an empty file where the score was. */
TEST_F(ScoreFile, NewFileIsSyncedBeforeItTakesTheOldOnesPlaceAndTheFolderAfter)
{
   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 3\n");
   ASSERT_TRUE(game_ends_with(40));
   EXPECT_EQ(slurp(file), "[s]\nh = 40\n");
   std::vector<std::string> calls = file_calls();
   auto synced = std::find(calls.begin(), calls.end(), "fsync " + file + ".new");
   auto renamed = std::find(calls.begin(), calls.end(), "rename " + file + ".new " + file);
   ASSERT_NE(renamed, calls.end());
   EXPECT_LT(synced, renamed) << "synced at " << (synced - calls.begin()) << ", renamed at " << (renamed - calls.begin());
   /* and the new name reaches the disk with its folder: else a power loss
    * could bring the old name back */
   std::string folder = game_folder.substr(0, game_folder.size() - 1);
   EXPECT_NE(std::find(renamed, calls.end(), "fsync " + folder), calls.end()) << "the folder was not synced after the rename"
                                                                             << log_of(calls);
}

/* An editor, which takes no lock, rewrites the file while the save is
 * between its read and putting its new file in place: the save reads it
 * again, so the editor's change is kept, and stores the new score in it.
 * The editor writes in place, or renames a file of its own over it. */
TEST_F(ScoreFile, EditorsRewriteDuringTheSaveIsKept)
{
   const std::string file = game_folder + "allegro.cfg";
   for (bool by_rename : { false, true }) {
      SCOPED_TRACE(by_rename ? "renamed over" : "written in place");
      put(file, "[s]\nh = 3\n");
      clear_file_faults();
      file_faults.under = game_folder;
      file_faults.edit_on = "close " + file + ".new";   /* written and synced, not yet in place */
      file_faults.edit_path = file;
      file_faults.edit_text = "[s]\nh = 3\n[editor]\nadded = 1\n";
      file_faults.edit_by_rename = by_rename;
      EXPECT_TRUE(game_ends_with(40));
      std::vector<std::string> calls = file_calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "edited " + file), calls.end())
         << "the editor never came" << log_of(calls);
      EXPECT_EQ(slurp(file), "[s]\nh = 40\n[editor]\nadded = 1\n");
      EXPECT_NE(access((file + ".new").c_str(), F_OK), 0);
   }
}

/* A file with a second name keeps its inode, and both names read the new
 * score: a rename would cut the link. */
TEST_F(ScoreFile, HardLinkedFileKeepsItsInodeAndBothNames)
{
   const std::string file = game_folder + "allegro.cfg", second = root + "/env/synced.cfg";
   put(file, "[s]\nh = 3\n");
   ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
   struct stat before, after;
   ASSERT_EQ(stat(file.c_str(), &before), 0);
   ASSERT_TRUE(game_ends_with(12345));
   ASSERT_EQ(stat(file.c_str(), &after), 0);
   EXPECT_EQ(after.st_ino, before.st_ino);
   EXPECT_EQ(after.st_nlink, 2u);
   EXPECT_EQ(slurp(file), "[s]\nh = 12345\n");
   EXPECT_EQ(slurp(second), "[s]\nh = 12345\n");
}

/* A filesystem without locks: the save goes on unlocked. */
TEST_F(ScoreFile, FilesystemWithoutLocksSavesUnlocked)
{
   const std::string file = game_folder + "allegro.cfg";
   for (int err : { EOPNOTSUPP, ENOLCK }) {
      SCOPED_TRACE(strerror(err));
      put(file, "[s]\nh = 3\n");
      clear_file_faults();
      file_faults.under = game_folder;
      file_faults.flock_error = err;
      EXPECT_TRUE(game_ends_with(41));
      EXPECT_EQ(slurp(file), "[s]\nh = 41\n");
      std::vector<std::string> calls = file_calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "flock " + file + ".lock LOCK_EX"), calls.end()) << "the lock was tried";
      EXPECT_NE(access((file + ".lock").c_str(), F_OK), 0);
   }
}

/* A folder that takes no new file (immutable, or refusing with EPERM)
 * holding a file the player may write: written in place, no lock. */
TEST_F(ScoreFile, FolderThatTakesNoNewFileGetsItsFileWrittenInPlace)
{
   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 3\n");
   struct stat before, after;
   ASSERT_EQ(stat(file.c_str(), &before), 0);
   file_faults.under = game_folder;
   file_faults.create_error = EPERM;
   EXPECT_TRUE(game_ends_with(42));
   EXPECT_EQ(slurp(file), "[s]\nh = 42\n");
   ASSERT_EQ(stat(file.c_str(), &after), 0);
   EXPECT_EQ(after.st_ino, before.st_ino);
}

/* Memory running out anywhere in a save never writes a lower score over a
 * higher one, and a save that must write leaves the file whole: its old
 * bytes, or the new score's edit. */
TEST_F(ScoreFile, RunningOutOfMemoryNeverWritesALowerScore)
{
   const std::string file = game_folder + "allegro.cfg";
   /* large, so that the save's buffers must grow: reading it, editing it */
   const std::string tail = std::string(200000, '#') + "\n";
   static const struct { int stored, best; } cases[] = { { 500, 10 }, { 5, 10 } };
   for (const auto &t : cases) {
      const std::string text = "[s]\nh = " + std::to_string(t.stored) + "\n" + tail,
                        saved = "[s]\nh = " + std::to_string(std::max(t.stored, t.best)) + "\n" + tail;
      int faults_met = 0;
      for (int n = 1; n <= 24; n++) {
         SCOPED_TRACE(std::to_string(t.stored) + " stored, allocation " + std::to_string(n));
         put(file, "[s]\n");
         use_score_files(game_folder.c_str());
         put(file, text);
         clear_file_faults();
         file_faults.realloc_fails_at = n;
         ::testing::internal::CaptureStderr();
         save_best_score(t.best);
         ::testing::internal::GetCapturedStderr();
         std::vector<std::string> calls = file_calls();
         faults_met += std::find(calls.begin(), calls.end(), "realloc-failed") != calls.end();
         clear_file_faults();
         std::string after = slurp(file);
         EXPECT_TRUE(after == text || after == saved) << after.substr(0, 20);
      }
      EXPECT_GT(faults_met, 0) << "no allocation of the save was ever made to fail";
   }
}

/* A game folder whose path leaves no room for the file's name is no place
 * beside the game: the score goes to the player's own file, never to the
 * next of the library's places. */
TEST_F(ScoreFile, GameFolderTooLongForTheFileIsNoPlaceBesideTheGame)
{
   setenv("ALLEGRO", (root + "/env").c_str(), 1);
   std::string folder = root + "/" + std::string(PATH_SIZE - root.size() - 8, 'x') + "/";
   EXPECT_EQ(chosen(folder), own);
}

/* What an earlier save killed on its way left (its new file, not yet in
 * place) goes with the next save. */
TEST_F(ScoreFile, LeftoverOfAKilledSaveGoesWithTheNextSave)
{
   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 3\n");
   put(file + ".new", "[s]\nh = 9");
   ASSERT_TRUE(game_ends_with(7));
   EXPECT_EQ(slurp(file), "[s]\nh = 7\n");
   EXPECT_NE(access((file + ".new").c_str(), F_OK), 0);
}

/* A file larger than any score file is not read whole: skipped, said,
 * never written; the player's own file keeps the score. */
TEST_F(ScoreFile, FileLargerThanTheBoundIsSkippedAndSaid)
{
   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 3\n");
   ASSERT_EQ(truncate(file.c_str(), READ_LIMIT + 1), 0);   /* sparse: no disk needed */
   ::testing::internal::CaptureStderr();
   use_score_files(game_folder.c_str());
   EXPECT_EQ(read_best_score(), 0);
   EXPECT_TRUE(save_best_score(8));
   std::string said = ::testing::internal::GetCapturedStderr();
   EXPECT_NE(said.find("blockwell: cannot read the best score or the game library's settings in " + file
                       + ": it is larger than "),
             std::string::npos) << said;
   EXPECT_NE(said.find("blockwell: the best score is kept in " + own), std::string::npos) << said;
   EXPECT_EQ(slurp(own), "[s]\nh = 8\n");
   struct stat st;
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   EXPECT_EQ(static_cast<unsigned long>(st.st_size), READ_LIMIT + 1ul);
}

/* Extended attributes (an ACL is one) would be lost by a new file: a file
 * that has them is written in place and keeps them. */
TEST_F(ScoreFile, FileWithExtendedAttributesKeepsThem)
{
   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 3\n");
   if (setxattr(file.c_str(), "user.blockwell", "kept", 4, 0) != 0)
      GTEST_SKIP() << "no extended attributes here: " << strerror(errno);
   struct stat before, after;
   ASSERT_EQ(stat(file.c_str(), &before), 0);
   ASSERT_TRUE(game_ends_with(77));
   EXPECT_EQ(slurp(file), "[s]\nh = 77\n");
   char value[8] = {};
   EXPECT_EQ(getxattr(file.c_str(), "user.blockwell", value, sizeof value), 4);
   EXPECT_STREQ(value, "kept");
   ASSERT_EQ(stat(file.c_str(), &after), 0);
   EXPECT_EQ(after.st_ino, before.st_ino);
}

/* Links another user made in a shared folder are never followed, nor a
 * dangling one's target made: the player's file stays as it was, the
 * score goes to the player's own file, and that is said. */
TEST_F(ScoreFile, LinksOfAnotherUserAreNeverFollowed)
{
   struct passwd *other = getpwnam("nobody");
   if (geteuid() != 0 || !other)
      GTEST_SKIP() << "needs root, to make a link another user owns";
   const std::string shared = root + "/shared/", victim = root + "/home/.bashrc", missing = root + "/home/rc";
   mkdir(shared.c_str(), 01777);
   chmod(shared.c_str(), 01777);
   for (const char *target : { "victim", "missing" }) {
      SCOPED_TRACE(target);
      std::string command = "rm -rf '" + root + "/home/.config' '" + shared + "allegro.cfg'";
      ASSERT_EQ(system(command.c_str()), 0);
      put(victim, "export PATH\n");
      const std::string to = strcmp(target, "victim") == 0 ? victim : missing;
      ASSERT_EQ(symlink(to.c_str(), (shared + "allegro.cfg").c_str()), 0);
      ASSERT_EQ(lchown((shared + "allegro.cfg").c_str(), other->pw_uid, other->pw_gid), 0);
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(game_ends_with(5, shared));
      std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find("it is a link another user made"), std::string::npos) << said;
      EXPECT_EQ(slurp(victim), "export PATH\n");
      EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a dangling link's target is never made for another user";
      EXPECT_EQ(slurp(own), "[s]\nh = 5\n");
   }
}

/* Root playing with a player's HOME (sudo -E) leaves the player owning
 * every folder and file it made there; and a file of root's own in a group
 * that is not root's primary one keeps that group when it is replaced. */
TEST_F(ScoreFile, RootLeavesThePlayerOwningWhatItMadeInTheirHome)
{
   struct passwd *player = getpwnam("nobody");
   struct group *games = getgrnam("games");
   if (geteuid() != 0 || !player || !games)
      GTEST_SKIP() << "needs root, a player (nobody) and the group games";
   ASSERT_EQ(chown((root + "/home").c_str(), player->pw_uid, player->pw_gid), 0);
   EXPECT_TRUE(game_ends_with(6, root + "/not-there/"));
   EXPECT_EQ(slurp(own), "[s]\nh = 6\n");
   for (const std::string &path : { root + "/home/.config", root + "/home/.config/blockwell", own }) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_uid, player->pw_uid) << path;
      EXPECT_EQ(st.st_gid, player->pw_gid) << path;
   }

   const std::string file = game_folder + "allegro.cfg";
   put(file, "[s]\nh = 1\n");
   ASSERT_EQ(chown(file.c_str(), 0, games->gr_gid), 0);
   chmod(file.c_str(), 0664);
   EXPECT_TRUE(game_ends_with(9));
   struct stat st;
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   EXPECT_EQ(st.st_gid, games->gr_gid);
   EXPECT_EQ(st.st_mode & 07777, 0664u);
   EXPECT_EQ(slurp(file), "[s]\nh = 9\n");
}

/* A leftover new file beside the score's that the save cannot tell for its
 * own is never deleted, truncated, filled or put in the score's place, and
 * no existing one is ever opened to be written: the new file is made
 * afresh or not at all.  Another user's (root plays here): a plain file,
 * one with a second name, a link. */
TEST_F(ScoreFile, LeftoverNewFileOfAnotherUserIsNeverTouched)
{
   struct passwd *other = getpwnam("nobody");
   if (geteuid() != 0 || !other)
      GTEST_SKIP() << "needs root, to leave a file another user owns";
   const std::string file = game_folder + "allegro.cfg", leftover = file + ".new", victim = root + "/env/theirs.cfg";
   chmod(game_folder.c_str(), 0777);
   for (const char *kind : { "plain", "second_name", "link" }) {
      SCOPED_TRACE(kind);
      unlink(leftover.c_str());
      put(file, "[s]\nh = 3\n");
      put(victim, "theirs\n");
      ASSERT_EQ(chown(victim.c_str(), other->pw_uid, other->pw_gid), 0);
      if (strcmp(kind, "plain") == 0) {
         put(leftover, "[s]\nh = 99999\n");
         ASSERT_EQ(chown(leftover.c_str(), other->pw_uid, other->pw_gid), 0);
      }
      else if (strcmp(kind, "second_name") == 0) {
         ASSERT_EQ(link(victim.c_str(), leftover.c_str()), 0);
      }
      else {
         ASSERT_EQ(symlink(victim.c_str(), leftover.c_str()), 0);
         ASSERT_EQ(lchown(leftover.c_str(), other->pw_uid, other->pw_gid), 0);
      }
      struct stat before, after;
      ASSERT_EQ(lstat(leftover.c_str(), &before), 0);
      EXPECT_TRUE(game_ends_with(40));
      EXPECT_EQ(slurp(file), "[s]\nh = 40\n");
      ASSERT_EQ(lstat(leftover.c_str(), &after), 0) << "the leftover was removed";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, other->pw_uid);
      EXPECT_EQ(slurp(victim), "theirs\n");
      if (strcmp(kind, "plain") == 0) {
         EXPECT_EQ(slurp(leftover), "[s]\nh = 99999\n");
      }
   }
}

/* The player's own leftover goes with the next save, as a name: when it
 * is a second name of another file of theirs, that file keeps its bytes. */
TEST_F(ScoreFile, OwnLeftoverThatIsASecondNameIsRemovedNeverWritten)
{
   const std::string file = game_folder + "allegro.cfg", other = root + "/env/mine.cfg";
   put(file, "[s]\nh = 3\n");
   put(other, "[s]\nh = 777\n# elsewhere\n");
   ASSERT_EQ(link(other.c_str(), (file + ".new").c_str()), 0);
   ASSERT_TRUE(game_ends_with(40));
   EXPECT_EQ(slurp(file), "[s]\nh = 40\n");
   EXPECT_EQ(slurp(other), "[s]\nh = 777\n# elsewhere\n");
}

/* A lock file that the score file's own owner made is a lock of that
 * owner's game: the save waits for it, so it never writes while that game
 * saves, and removes it as it lets go. */
TEST_F(ScoreFile, LockFileOfTheScoreFilesOwnerIsWaitedForAndRemoved)
{
   struct passwd *owner = getpwnam("nobody");
   if (geteuid() != 0 || !owner)
      GTEST_SKIP() << "needs root, to play beside a file another user owns";
   const std::string file = game_folder + "allegro.cfg", lock = file + ".lock";
   put(file, "[s]\nh = 3\n# theirs\n");
   ASSERT_EQ(chown(file.c_str(), owner->pw_uid, owner->pw_gid), 0);
   chmod(file.c_str(), 0664);
   int holder = open(lock.c_str(), O_RDWR | O_CREAT, 0660);
   ASSERT_GE(holder, 0);
   ASSERT_EQ(fchown(holder, owner->pw_uid, owner->pw_gid), 0);
   ASSERT_EQ(flock(holder, LOCK_EX), 0);
   /* the owner's game, saving for a second; what the file held just
    * before it let go comes back through the pipe */
   int seen[2];
   ASSERT_EQ(pipe(seen), 0);
   pid_t game = fork();
   if (game == 0) {
      usleep(1000000);
      std::string held = slurp(file);
      ssize_t ignored = write(seen[1], held.data(), held.size());
      (void)ignored;
      _exit(0);                          /* its lock goes with it */
   }
   close(holder);
   close(seen[1]);
   EXPECT_TRUE(game_ends_with(40));
   char bytes[256];
   ssize_t n = read(seen[0], bytes, sizeof bytes);
   close(seen[0]);
   waitpid(game, nullptr, 0);
   EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0), "[s]\nh = 3\n# theirs\n")
      << "the save wrote while the owner's game held the lock";
   EXPECT_EQ(slurp(file), "[s]\nh = 40\n# theirs\n");
   EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock file stayed";
}

/* Three copies at once: B opens the lock file A holds; right then C puts
 * a new lock file of its own, already held, in its place, and A lets go.
 * B's lock on A's file comes through, but its file is gone from the
 * name: B looks again and waits for C, never writing beside it. */
TEST_F(ScoreFile, CopyWakingOnARemovedLockFileWaitsForTheNewHolder)
{
   const std::string file = game_folder + "allegro.cfg", lock = file + ".lock", next = lock + ".c";
   put(file, "[s]\nh = 3\n");
   LOCK_HOLDER a(lock, true), c(next, true);
   file_faults.after_open_of = lock;
   file_faults.after_open = [&] {        /* in B's work, between its open and its lock */
      int old = open(lock.c_str(), O_RDWR);
      rename(next.c_str(), lock.c_str());
      kill(a.pid, SIGKILL);
      while (flock(old, LOCK_EX | LOCK_NB) != 0)   /* until A's lock is gone with A */
         usleep(1000);
      close(old);
   };
   bool kept = false;
   std::thread b([&] { kept = game_ends_with(40); });
   usleep(700000);
   EXPECT_EQ(slurp(file), "[s]\nh = 3\n") << "B wrote while C held the lock";
   unlink(lock.c_str());
   c.release();
   b.join();
   a.release();                          /* reaped: it died in B's work */
   EXPECT_TRUE(kept);
   EXPECT_EQ(slurp(file), "[s]\nh = 40\n");
}

/* The lock file goes before the lock is let go: a copy waiting on it then
 * wakes to find it gone, never holding a lock whose file is still at its
 * name while a newcomer makes another. */
TEST_F(ScoreFile, LockFileIsRemovedBeforeTheLockIsLetGo)
{
   const std::string file = game_folder + "allegro.cfg", lock = file + ".lock";
   put(file, "[s]\nh = 3\n");
   file_faults.under = game_folder;
   ASSERT_TRUE(game_ends_with(40));
   std::vector<std::string> calls = file_calls();
   size_t locked = first_call(calls, [&](const std::string &c) { return c == "flock " + lock + " LOCK_EX"; });
   ASSERT_LT(locked, calls.size()) << log_of(calls);
   size_t removed = first_call(calls, [&](const std::string &c) { return c == "unlink " + lock; }, locked);
   size_t let_go = first_call(calls, [&](const std::string &c) {
      return c == "flock " + lock + " LOCK_UN" || c == "close " + lock;
   }, locked);
   ASSERT_LT(removed, calls.size()) << "the lock file was never removed" << log_of(calls);
   EXPECT_LT(removed, let_go) << log_of(calls);
}

/* A file written in place (it has a second name) that another program
 * swaps for a link between the save's look and its open is never opened
 * through the link: the file it leads to keeps its bytes. */
TEST_F(ScoreFile, FileSwappedForALinkBeforeItsOpenIsNeverWrittenThroughIt)
{
   const std::string file = game_folder + "allegro.cfg", second = root + "/env/second.cfg",
                     victim = root + "/home/.bashrc";
   put(file, "[s]\nh = 3\n");
   ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
   put(victim, "export PATH\n");
   file_faults.swap_path = file;
   file_faults.swap_to = victim;
   ::testing::internal::CaptureStderr();
   game_ends_with(40);
   ::testing::internal::GetCapturedStderr();
   std::vector<std::string> calls = file_calls();
   EXPECT_EQ(std::find(calls.begin(), calls.end(), "opened-through-link " + file), calls.end()) << log_of(calls);
   EXPECT_EQ(std::find(calls.begin(), calls.end(), "swap-failed " + file), calls.end());
   EXPECT_EQ(slurp(victim), "export PATH\n");
   EXPECT_EQ(slurp(second), "[s]\nh = 3\n");
}

/* Memory running out while the game reads and scores the files at the
 * start is said, naming the file: the best it held never passes for 0
 * unsaid.  A UTF-8 file and a UTF-16 one, whose text must be decoded. */
TEST_F(ScoreFile, RunningOutOfMemoryAtTheStartIsSaidNamingTheFile)
{
   const std::string file = game_folder + "allegro.cfg";
   std::string utf16 = S("\xFF\xFE");
   for (char c : std::string("[s]\nh = 7\n") + std::string(3000, '#') + "\n")
      utf16 += std::string(1, c) + std::string(1, '\0');
   for (const std::string &text : { "[s]\nh = 7\n" + std::string(100000, '#') + "\n", utf16 }) {
      put(file, text);
      for (int n = 1; n <= 12; n++) {
         SCOPED_TRACE(n);
         clear_file_faults();
         file_faults.realloc_fails_at = n;
         ::testing::internal::CaptureStderr();
         use_score_files(game_folder.c_str());
         std::string said = ::testing::internal::GetCapturedStderr();
         clear_file_faults();
         if (read_best_score() != 7) {
            size_t line = said.find("blockwell: cannot read ");
            EXPECT_NE(line, std::string::npos) << "best " << read_best_score() << ", said: " << said;
            EXPECT_NE(said.find(" in " + file + ": Cannot allocate memory\n", line), std::string::npos) << said;
         }
      }
   }
}

/* A game that only equals the stored best writes nothing: not the file,
 * not a new one beside it, not a lock file, so that a full disk cannot
 * fail it, however the number is written. */
TEST_F(ScoreFile, EqualToTheStoredBestWritesNothing)
{
   const std::string file = game_folder + "allegro.cfg";
   for (const char *line : { "h = 40", "h = 0x28", "h = 050", "h = 40abc # mine" }) {
      SCOPED_TRACE(line);
      const std::string text = std::string("[s]\n") + line + "\n";
      put(file, text);
      struct stat before, after;
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      clear_file_faults();
      file_faults.under = root;          /* the whole disk is full */
      file_faults.create_error = ENOSPC;
      file_faults.fsync_error = EIO;
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(game_ends_with(40));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(slurp(file), text);
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_NE(access(own.c_str(), F_OK), 0) << "the player's own file was made";
      std::vector<std::string> calls = file_calls();
      EXPECT_EQ(first_call(calls, [](const std::string &c) {
                   return c.rfind("pwrite ", 0) == 0 || c.rfind("rename ", 0) == 0 || c.rfind("ftruncate ", 0) == 0;
                }), calls.size()) << log_of(calls);
   }
}

}
