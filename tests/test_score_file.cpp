/* Where the best score lives and how a save keeps it, on real files through
 * the real library's configuration calls. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "headless.h"
#include "../src/main/platform.h"
#include "../src/main/shell.h"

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

class ScoreFile : public ::testing::Test {
protected:
   std::string root;

   void SetUp() override
   {
      start_headless();
      char pattern[] = "/tmp/blockwell-score-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      for (const char *sub : { "/game", "/home", "/env" })
         mkdir((root + sub).c_str(), 0755);
      setenv("HOME", (root + "/home").c_str(), 1);
      unsetenv("ALLEGRO");
      unsetenv("XDG_CONFIG_HOME");
   }

   void TearDown() override
   {
      std::string command = "rm -rf '" + root + "'";
      EXPECT_EQ(system(command.c_str()), 0);
   }

   std::string chosen(const std::string &exe_folder)
   {
      char path[PATH_SIZE];
      EXPECT_TRUE(choose_score_file(exe_folder.c_str(), path, sizeof path));
      return path;
   }
};

/* The first file the library itself would find wins; with none, a copy in
 * a folder it cannot write keeps the score in the player's own folder. */
TEST_F(ScoreFile, ChoosesTheFileTheLibraryWouldUseElseThePlayersOwn)
{
   static const struct {
      const char *name;
      const char *existing[3];           /* under root */
      bool game_writable;                /* else the game's folder is not there to write */
      const char *xdg;                   /* XDG_CONFIG_HOME under root, "rel" for a relative one */
      const char *want;                  /* under root */
   } cases[] = {
      /* name                        existing                                   writable  xdg     want */
      { "none_writable_folder",      { nullptr },                               true,  nullptr, "/game/allegro.cfg" },
      { "none_installed",            { nullptr },                               false, nullptr, "/home/.config/blockwell/allegro.cfg" },
      { "none_installed_xdg",        { nullptr },                               false, "/xdg",  "/xdg/blockwell/allegro.cfg" },
      { "relative_xdg_ignored",      { nullptr },                               false, "rel",   "/home/.config/blockwell/allegro.cfg" },
      { "allegrorc_wins_over_xdg",   { "/home/.allegrorc" },                    false, "/xdg",  "/home/.allegrorc" },
      { "home_cfg_before_rc",        { "/home/.allegrorc", "/home/allegro.cfg" }, true, nullptr, "/home/allegro.cfg" },
      { "env_before_home",           { "/home/.allegrorc", "/env/allegro.cfg" }, true,  nullptr, "/env/allegro.cfg" },
      { "beside_the_game_first",     { "/env/allegro.cfg", "/game/allegro.cfg" }, true,  nullptr, "/game/allegro.cfg" },
   };
   if (is_file("/etc/allegro.cfg") || is_file("/etc/allegrorc"))
      GTEST_SKIP() << "this machine has a system-wide allegro.cfg, which the library would use";
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      for (const char *f : { "/home/.allegrorc", "/home/allegro.cfg", "/env/allegro.cfg", "/game/allegro.cfg" })
         unlink((root + f).c_str());
      for (const char *f : t.existing)
         if (f)
            put(root + f, "");
      setenv("ALLEGRO", (root + "/env").c_str(), 1);
      if (t.xdg)
         setenv("XDG_CONFIG_HOME", strcmp(t.xdg, "rel") ? (root + t.xdg).c_str() : "rel/xdg", 1);
      else
         unsetenv("XDG_CONFIG_HOME");
      EXPECT_EQ(chosen(root + (t.game_writable ? "/game/" : "/not-there/")), root + t.want);
   }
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
      use_score_file((home + "/.allegrorc").c_str());
      EXPECT_EQ(read_best_score(), 321);
      EXPECT_TRUE(save_best_score(400));
      EXPECT_EQ(slurp(home + "/.allegrorc"), "[s]\nh = 400\n");
   }
}

/* A save reads the file afresh: a higher score stored meanwhile by another
 * copy wins, and whatever was added meanwhile stays, with every section,
 * key and # comment as the library keeps them. */
TEST_F(ScoreFile, SaveKeepsTheHigherScoreAndWhatOthersAddedMeanwhile)
{
   static const struct { int on_disk_later, ours, want; } cases[] = {
      { 58, 8, 58 },                     /* another copy stored more since start-up */
      { 8, 58, 58 },
      { -5, 0, 0 },
   };
   const std::string file = root + "/game/allegro.cfg";
   for (const auto &t : cases) {
      put(file, "# scores\n[s]\nh = 3\nq=5\n[zz]\ny = 2\n");
      use_score_file(file.c_str());
      EXPECT_EQ(read_best_score(), 3);
      put(file, "# scores\n[s]\nh = " + std::to_string(t.on_disk_later) + "\nq=5\n[zz]\ny = 2\n[new]\nz = 1\n");
      EXPECT_TRUE(save_best_score(t.ours));
      EXPECT_EQ(slurp(file), "# scores\n[s]\nh = " + std::to_string(t.want) + "\nq = 5\n[zz]\ny = 2\n[new]\nz = 1\n")
         << t.on_disk_later << " on disk, " << t.ours << " ours";
   }
}

/* A new file gets its folders, made private; an existing one keeps its
 * permissions, and a link keeps pointing where it did. */
TEST_F(ScoreFile, SaveMakesFoldersKeepsModesAndLinks)
{
   const std::string fresh = root + "/home/.config/blockwell/allegro.cfg";
   use_score_file(fresh.c_str());
   EXPECT_EQ(read_best_score(), 0);
   ASSERT_TRUE(save_best_score(12));
   EXPECT_EQ(slurp(fresh), "[s]\nh = 12\n");
   struct stat st;
   ASSERT_EQ(stat((root + "/home/.config/blockwell").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0700u);

   const std::string real = root + "/env/real.cfg", link = root + "/home/.allegrorc";
   put(real, "[s]\nh = 1\n");
   chmod(real.c_str(), 0640);
   ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
   use_score_file(link.c_str());
   ASSERT_TRUE(save_best_score(77));
   EXPECT_EQ(slurp(real), "[s]\nh = 77\n");
   ASSERT_EQ(lstat(link.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   ASSERT_EQ(stat(real.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
}

/* A save that cannot be made says so in one line naming the file, and
 * leaves nothing behind: here the file's folder is a file. */
TEST_F(ScoreFile, FailedSaveSaysSoNamingTheFile)
{
   put(root + "/blocker", "not a folder\n");
   const std::string file = root + "/blocker/allegro.cfg";
   use_score_file(file.c_str());
   ::testing::internal::CaptureStderr();
   EXPECT_FALSE(save_best_score(5));
   std::string said = ::testing::internal::GetCapturedStderr();
   EXPECT_EQ(said, "blockwell: cannot save the best score in " + file + ": Not a directory\n");
   EXPECT_EQ(slurp(root + "/blocker"), "not a folder\n");
}

/* Replacing is all or nothing even when the new content cannot be written
 * whole: a device in the file's place is written as the library would,
 * and a pipe without a reader fails at once instead of hanging. */
TEST_F(ScoreFile, DevicesAndPipesAreWrittenInPlaceNeverReplaced)
{
   const std::string link = root + "/home/.allegrorc";
   ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
   use_score_file(link.c_str());
   EXPECT_TRUE(save_best_score(9));
   struct stat st;
   ASSERT_EQ(stat("/dev/null", &st), 0);
   EXPECT_TRUE(S_ISCHR(st.st_mode));

   const std::string pipe = root + "/game/allegro.cfg";
   ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
   use_score_file(pipe.c_str());
   ::testing::internal::CaptureStderr();
   EXPECT_FALSE(save_best_score(9));
   EXPECT_NE(::testing::internal::GetCapturedStderr().find(pipe), std::string::npos);
   ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
   EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}
