/* The configuration file as bytes: a save changes nothing but the score's
 * digits, or adds the line laid out as the library writes it, and the score
 * is read right from files the library alone would misread.  Every case is
 * also read back through the library's own configuration calls. */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <allegro.h>
#include <gtest/gtest.h>

#include "headless.h"
#include "../src/save/config_text.h"

namespace {

class ConfigText : public ::testing::Test {
protected:
   void SetUp() override { start_headless(); }
};

TEXT scratch;

/* [s] h as the library reads these bytes once they are made fit for it */
int library_reads(const std::string &bytes)
{
   EXPECT_TRUE(text_for_library(bytes.data(), bytes.size(), &scratch));
   push_config_state();
   set_config_data(scratch.bytes, static_cast<int>(scratch.len));
   int h = get_config_int("s", "h", 0);
   pop_config_state();
   return h;
}

std::string edited(const std::string &before, int value, const char *eol = "\n")
{
   EDIT e;
   TEXT out = {};
   score_edit(before.data(), before.size(), value, eol, &e);
   EXPECT_TRUE(apply_edit(before.data(), before.size(), &e, &out));
   std::string after(out.bytes, out.len);
   text_free(&out);
   return after;
}

#define S(literal) std::string(literal, sizeof(literal) - 1)   /* NULs included */

TEST_F(ConfigText, SaveChangesOnlyTheDigitsOrAddsTheLine)
{
   static const struct { const char *name; std::string before, after; } cases[] = {
      /* name                    before                                       after (h = 7) */
      { "new_file",              "",                                          "[s]\nh = 7\n" },
      { "spacing_and_comment",   "[s]\nh   =   42   # mine\n",                "[s]\nh   =   7   # mine\n" },
      { "crlf",                  "[a]\r\nx=1\r\n[s]\r\nh=42\r\n",             "[a]\r\nx=1\r\n[s]\r\nh=7\r\n" },
      { "byte_order_mark",       "\xEF\xBB\xBF[s]\r\nh = 42\r\n",             "\xEF\xBB\xBF[s]\r\nh = 7\r\n" },
      { "latin1_bytes",          "# J\xFCrgen\n[s]\nn = \xFC\nh = 42\n[\xFC]\n", "# J\xFCrgen\n[s]\nn = \xFC\nh = 7\n[\xFC]\n" },
      { "nul_in_the_line",       S("[s]\nh = 42\0 junk\n"),                   S("[s]\nh = 7\0 junk\n") },
      { "bare_and_semicolon",    "bare word\n; note\n[s]\nh = 42\n",          "bare word\n; note\n[s]\nh = 7\n" },
      { "names_ignore_case",     "[S]\nH = 42\n",                             "[S]\nH = 7\n" },
      { "first_of_two",          "[s]\nh = 5\nh = 6\n",                       "[s]\nh = 7\nh = 6\n" },
      { "in_a_later_s",          "[s]\nq = 1\n[t]\nh = 9\n[s]\nh = 3\n",      "[s]\nq = 1\n[t]\nh = 9\n[s]\nh = 7\n" },
      { "unicode_space",         "[s]\n\xE3\x80\x80h = 42\n",                 "[s]\n\xE3\x80\x80h = 7\n" },
      { "no_equals_sign",        "[s]\nh 42\n",                               "[s]\nh 7\n" },
      { "letters_after",         "[s]\nh = 12abc\n",                          "[s]\nh = 7abc\n" },
      { "hex_and_octal",         "[s]\nh = 0x1F\nq = 010\n",                  "[s]\nh = 7\nq = 010\n" },
      { "negative",              "[s]\nh = -5\n",                             "[s]\nh = 7\n" },
      { "no_number",             "[s]\nh = abc\n",                            "[s]\nh = 7\n" },
      { "empty_value",           "[s]\nh =\n",                                "[s]\nh = 7\n" },
      { "bare_key",              "[s]\nh\n",                                  "[s]\nh = 7\n" },
      /* the line added to [s], at its end, before a blank line */
      { "key_added",             "[s]\nq = 5\n\n# later\n",                   "[s]\nq = 5\nh = 7\n\n# later\n" },
      /* the library would run on into [zz], where h would not count */
      { "key_added_before_next", "[s]\nq = 5\n[zz]\ny = 2\n",                 "[s]\nq = 5\nh = 7\n[zz]\ny = 2\n" },
      { "key_added_no_end",      "[s]",                                       "[s]\nh = 7\n" },
      { "blank_line_is_a_comment_in_s", S("[s]\n\0h = 42\n"),                 S("[s]\nh = 7\n\0h = 42\n") },
      /* a new section at the end, after a blank line where the library puts one */
      { "section_added",         "[t]\nx = 1\n",                              "[t]\nx = 1\n\n[s]\nh = 7\n" },
      { "section_after_header",  "[t]\n",                                     "[t]\n[s]\nh = 7\n" },
      { "section_after_blank",   "a = 1\n\n",                                 "a = 1\n\n[s]\nh = 7\n" },
      { "section_crlf_no_end",   "[t]\r\nx = 1",                              "[t]\r\nx = 1\r\n\r\n[s]\r\nh = 7\r\n" },
      { "spaced_brackets",       "[ s ]\nh = 3\n",                            "[ s ]\nh = 3\n\n[s]\nh = 7\n" },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(edited(t.before, 7), t.after);
      EXPECT_EQ(library_reads(t.after), 7);
   }
   EXPECT_EQ(edited("", 7, "\r\n"), "[s]\r\nh = 7\r\n") << "a new file ends its lines as the system's library does";
}

/* A file already in the library's own layout comes out exactly as the
 * library itself would write it. */
TEST_F(ConfigText, LaidOutAsTheLibraryWritesIt)
{
   char path[] = "/tmp/blockwell-layout-XXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   close(fd);
   for (const char *before : { "", "[s]\nh = 42\n", "# scores\n[s]\nq = 5\n", "[t]\nx = 1\n", "[t]\n",
                               "a = 1\n\n", "[s]\nq = 5\n\n[zz]\ny = 2\n", "[t]\nx = 1\n[s]\nq = 2\n" }) {
      SCOPED_TRACE(before);
      std::ofstream(path, std::ios::binary) << before;
      push_config_state();
      set_config_file(path);
      set_config_int("s", "h", 7);
      flush_config_file();
      pop_config_state();
      std::ifstream f(path, std::ios::binary);
      std::stringstream library;
      library << f.rdbuf();
      EXPECT_EQ(edited(before, 7), library.str());
   }
   unlink(path);
}

/* What the library reads once the text is made fit for it, where it alone
 * reads something else. */
TEST_F(ConfigText, ScoreReadRightFromFilesTheLibraryMisreads)
{
   static const struct { const char *name; std::string bytes; } cases[] = {
      { "byte_order_mark",      "\xEF\xBB\xBF[s]\nh = 50\n" },
      { "latin1_before_the_s",  "[x]\nk = J\xFC\n[s]\nh = 50\n" },
      { "latin1_at_line_end",   "[s]\nname = \xFC\nh = 50\n" },
      { "nul_after_the_value",  S("[s]\nh = 50\0 x\n") },
      { "utf16_little_endian",  S("\xFF\xFE[\0s\0]\0\r\0\n\0h\0 \0=\0 \0""5\0""0\0\r\0\n\0") },
      { "utf16_big_endian",     S("\xFE\xFF\0[\0s\0]\0\n\0h\0=\0""5\0""0\0\n") },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(library_reads(t.bytes), 50);
   }
   EXPECT_TRUE(is_utf16(cases[4].bytes.data(), cases[4].bytes.size()));
   EXPECT_FALSE(is_utf16(cases[0].bytes.data(), cases[0].bytes.size()));
}

}
