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
const int NO_SCORE = -123456;   /* what an absent h reads as, never a score */

/* The bytes as the library should be given them, to check what it reads
 * against the game's own reader: no byte-order mark, a byte that is not
 * UTF-8 as the Latin-1 letter it would be, UTF-16 decoded. */
std::string fit_for_library(const std::string &bytes)
{
   std::string out, in = bytes;
   if (text_encoding(in.data(), in.size()) != TEXT_BYTES) {
      bool big = text_encoding(in.data(), in.size()) == TEXT_UTF16_BE;
      size_t i = (in.size() >= 2 && (in.compare(0, 2, "\xFF\xFE") == 0 || in.compare(0, 2, "\xFE\xFF") == 0)) ? 2 : 0;
      for (; i + 1 < in.size(); i += 2) {
         unsigned int c = big ? (static_cast<unsigned char>(in[i]) << 8 | static_cast<unsigned char>(in[i + 1]))
                              : (static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i]));
         if (c < 0x80)
            out += static_cast<char>(c);
         else if (c < 0x800)
            out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
         else
            out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               out += static_cast<char>(0x80 | (c & 0x3F));
      }
      return out;
   }
   if (in.compare(0, 3, "\xEF\xBB\xBF") == 0)
      in.erase(0, 3);
   for (size_t i = 0; i < in.size();) {
      size_t len = 0;
      while (len < 4 && i + len < in.size() && !is_utf8(in.data() + i, len + 1))
         len++;
      if (len < 4 && i + len < in.size()) {        /* a well-formed character of len + 1 bytes */
         out.append(in, i, len + 1);
         i += len + 1;
      }
      else {                                       /* a Latin-1 byte */
         unsigned char c = static_cast<unsigned char>(in[i++]);
         out += static_cast<char>(0xC0 | (c >> 6));
         out += static_cast<char>(0x80 | (c & 0x3F));
      }
   }
   return out;
}

/* [s] h as the library reads these bytes once they are made fit for it */
int library_reads(const std::string &bytes)
{
   std::string fit = fit_for_library(bytes);
   push_config_state();
   set_config_data(fit.data(), static_cast<int>(fit.size()));
   int h = get_config_int("s", "h", NO_SCORE);
   pop_config_state();
   return h;
}

/* [s] h as the game's own reader reads them */
int game_reads(const std::string &bytes)
{
   int score = NO_SCORE;
   EXPECT_TRUE(read_score(bytes.data(), bytes.size(), &scratch, &score));
   return score;
}

std::string edited(const std::string &before, int value, const char *eol = "\n")
{
   EDIT e;
   TEXT out = {};
   score_edit(before.data(), before.size(), value, eol, &e);
   EXPECT_FALSE(e.spoilt);
   EXPECT_TRUE(apply_edit(before.data(), before.size(), &e, &out));
   std::string after(out.bytes, out.len);
   text_free(&out);
   return after;
}

#define S(literal) std::string(literal, sizeof(literal) - 1)   /* NULs included */

std::string h_line(const std::string &value)
{
   return "[s]\nh = " + value + "\n";
}

TEST_F(ConfigText, SaveChangesOnlyTheDigitsOrAddsTheLine)
{
   static const struct { const char *name; std::string before, after; int value = 7; } cases[] = {
      /* name                    before                                       after (h = 7, or the value given) */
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
      { "space_after_equals_utf8", "[s]\nh =\xE3\x80\x80 42\n",              "[s]\nh =\xE3\x80\x80 7\n" },
      /* the number is replaced whole, not only what strtol() took of it:
       * what it left would join the new digits */
      { "octal_stops_at_8",      h_line("08"),                                h_line("7") },
      { "octal_stops_at_9",      h_line("0099"),                              h_line("7") },
      { "leading_zeros",         h_line("0009"),                              h_line("7") },
      { "zeros_beyond_63",       h_line(std::string(63, '0') + "01"),         h_line("7") },
      { "nines_beyond_63",       h_line(std::string(70, '9')),                h_line("7") },
      /* the library reads only 63 characters of a value that is not ASCII */
      { "long_then_utf8",        h_line(std::string(70, '0') + "12 # J\xC3\xBCrgen"), h_line("7 # J\xC3\xBCrgen") },
      { "hex_and_octal",         "[s]\nh = 0x1F\nq = 010\n",                  "[s]\nh = 7\nq = 010\n" },
      { "shortest_hex",          h_line("0x1"),                               h_line("7") },
      { "hex_then_letters",      h_line("0x1Fzz"),                            h_line("7zz") },
      { "plus_sign",             h_line("+12"),                               h_line("7") },
      { "negative",              "[s]\nh = -5\n",                             "[s]\nh = 7\n" },
      { "exponent",              h_line("1e3"),                               h_line("7") },
      { "fraction",              h_line("2.5"),                               h_line("7") },
      /* letters after the number stay while the library reads the new one */
      { "letters_after",         "[s]\nh = 12abc\n",                          "[s]\nh = 7abc\n" },
      { "letters_kept",          h_line("12x1F"),                             h_line("7x1F") },
      { "letters_after_octal",   h_line("0099abc"),                           h_line("7abc") },
      { "letters_after_sign",    h_line("+12abc"),                            h_line("7abc") },
      { "letters_would_be_hex",  h_line("12x1F"),                             h_line("0"), 0 },
      { "no_number",             "[s]\nh = abc\n",                            "[s]\nh = 7\n" },
      { "no_number_spaces",      "[s]\nh = abc   \n",                         "[s]\nh = 7   \n" },
      { "no_number_tab",         "[s]\nh = abc\t\n",                          "[s]\nh = 7\t\n" },
      { "no_number_comment",     "[s]\nh = abc # mine\n",                     "[s]\nh = 7 # mine\n" },
      /* "#" ends a name but starts the value: h#x is h with the value "#x" */
      { "hash_after_name",       "[s]\nh#x\n",                                "[s]\nh = 7#x\n" },
      { "hash_then_equals",      "[s]\nh# = 5\n",                             "[s]\nh = 7# = 5\n" },
      { "hash_value",            "[s]\nh = #x\n",                             "[s]\nh = 7#x\n" },
      /* no closing bracket: a key, not a section */
      { "open_bracket",          "[s]\n[note\nh = 42\n",                      "[s]\n[note\nh = 7\n" },
      { "open_bracket_no_h",     "[s]\n[note\n",                              "[s]\n[note\nh = 7\n" },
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
      EXPECT_EQ(edited(t.before, t.value), t.after);
      EXPECT_EQ(library_reads(t.after), t.value);
      EXPECT_EQ(game_reads(t.after), t.value);
   }
   EXPECT_EQ(edited("", 7, "\r\n"), "[s]\r\nh = 7\r\n") << "a new file ends its lines as the system's library does";
}

/* Every space the library skips after "=" stays where it is when the
 * digits change: the library's own list, the last of U+2000-U+200A too. */
TEST_F(ConfigText, EverySpaceTheLibrarySkipsStaysBeforeTheNewDigits)
{
   static const char *const spaces[] = {
      " ", "\t", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xAF", "\xE3\x80\x80",
   };
   for (const char *space : spaces) {
      SCOPED_TRACE(::testing::PrintToString(space));
      std::string before = std::string("[s]\nh =") + space + "5\n";
      EXPECT_EQ(library_reads(before), 5);
      EXPECT_EQ(edited(before, 27), std::string("[s]\nh =") + space + "27\n");
   }
}

/* A number already there, however written, is seen as one: the save then
 * leaves a file that holds as much alone.  No number is seen where the
 * library reads none. */
TEST_F(ConfigText, TheNumberIsSeenHoweverItIsWritten)
{
   static const struct { const char *line; int numeric; } cases[] = {
      { "h = 08", 1 }, { "h = +12", 1 }, { "h = -5", 1 }, { "h = 0x1F", 1 }, { "h = 1e3", 1 }, { "h 12abc", 1 },
      { "h = abc", 0 }, { "h = +", 0 }, { "h = +-5", 0 }, { "h = #5", 0 }, { "h#5", 0 }, { "h =", 0 }, { "x = 5", 0 },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.line);
      std::string before = std::string("[s]\n") + t.line + "\n";
      EDIT e;
      EXPECT_EQ(score_edit(before.data(), before.size(), 7, "\n", &e), t.numeric);
   }
}

/* An edit whose text cannot be held is refused whole, never written cut
 * short; the longest one a file can ask for fits. */
TEST_F(ConfigText, AnEditTooLongIsRefused)
{
   const std::string eol(30, '\n');
   EDIT e;
   TEXT out = {};
   score_edit("[t]", 3, 7, "\n", &e);
   EXPECT_FALSE(e.spoilt);
   score_edit("", 0, 7, eol.c_str(), &e);
   EXPECT_TRUE(e.spoilt);
   EXPECT_FALSE(apply_edit("", 0, &e, &out));
   EXPECT_EQ(edited("[t]\r\nx = 1", -2147483647 - 1), "[t]\r\nx = 1\r\n\r\n[s]\r\nh = -2147483648\r\n");
   text_free(&out);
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
                               "a = 1\n\n", "[s]\nq = 5\n\n[zz]\ny = 2\n", "[t]\nx = 1\n[s]\nq = 2\n",
                               "[s]\n[note\n\n# end\n", "[s]\nq = \n\n[t]\n", "[t]\nx = \n" }) {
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

/* What the game reads, where the library alone, given the raw bytes, reads
 * something else; the library given them made fit reads the same. */
TEST_F(ConfigText, ScoreReadRightFromFilesTheLibraryMisreads)
{
   static const struct { const char *name; std::string bytes; } cases[] = {
      { "byte_order_mark",      "\xEF\xBB\xBF[s]\nh = 50\n" },
      { "latin1_before_the_s",  "[x]\nk = J\xFC\n[s]\nh = 50\n" },
      { "latin1_at_line_end",   "[s]\nname = \xFC\nh = 50\n" },
      { "nul_after_the_value",  S("[s]\nh = 50\0 x\n") },
      { "utf16_little_endian",  S("\xFF\xFE[\0s\0]\0\r\0\n\0h\0 \0=\0 \0""5\0""0\0\r\0\n\0") },
      { "utf16_big_endian",     S("\xFE\xFF\0[\0s\0]\0\n\0h\0=\0""5\0""0\0\n") },
      { "utf16_le_no_mark",     S("[\0s\0]\0\r\0\n\0h\0 \0=\0 \0""5\0""0\0\r\0\n\0") },
      { "utf16_be_no_mark",     S("\0[\0s\0]\0\n\0h\0=\0""5\0""0\0\n") },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(game_reads(t.bytes), 50);
      EXPECT_EQ(library_reads(t.bytes), 50);
   }
}

/* Which texts are UTF-16, which the game reads but never writes: with a
 * byte-order mark or without one; a file of bytes with a NUL or two is
 * none. */
TEST_F(ConfigText, Utf16IsToldFromBytesWithNuls)
{
   static const struct { const char *name; std::string bytes; int encoding; } cases[] = {
      { "mark_le",              S("\xFF\xFE[\0s\0]\0"),                       TEXT_UTF16_LE },
      { "mark_be",              S("\xFE\xFF\0[\0s\0]"),                       TEXT_UTF16_BE },
      { "no_mark_le",           S("[\0s\0]\0\n\0h\0=\0""1\0\n\0"),            TEXT_UTF16_LE },
      { "no_mark_be",           S("\0[\0s\0]\0\n\0h\0=\0""1\0\n"),            TEXT_UTF16_BE },
      { "le_with_japanese",     S("\xB2\x30\xFC\x30\xE0\x30\n\0[\0s\0]\0\n\0h\0=\0""1\0\n\0"), TEXT_UTF16_LE },
      { "nuls_in_bytes",        S("[s]\nh = 66\0 junk\n[t]\nx\0y = 1\n"),      TEXT_BYTES },
      { "plain",                "[s]\nh = 5\n",                                TEXT_BYTES },
      { "empty",                "",                                            TEXT_BYTES },
      { "odd_length",           S("[\0s\0]\0\n"),                               TEXT_BYTES },
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(text_encoding(t.bytes.data(), t.bytes.size()), t.encoding);
   }
}

}
