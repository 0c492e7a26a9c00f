/* config_text.h: the configuration file as the bytes it is.
 *
 * The best score is key "h" of section "s" in a file that is also the
 * library's and the player's: it may hold a byte-order mark, CRLF ends,
 * Latin-1 or other bytes that are not UTF-8, NULs, lines without "=",
 * comments of any kind.  A save changes only the digits of "h" (or adds the
 * line, and the section, laid out as the library writes them), so these
 * functions find that place in the file's own bytes, with the library's own
 * rules for reading a line, and leave every other byte alone.  They touch no
 * file and no library state.
 */
#ifndef CONFIG_TEXT_H_INCLUDED
#define CONFIG_TEXT_H_INCLUDED

#include <cstddef>

#include "text.h"

/* UTF-16 text (it starts with that byte-order mark): the game reads it but
 * never writes it, as it cannot keep its every byte */
int is_utf16(const char *bytes, size_t n);

/* The text as the library should read it: UTF-8 without a byte-order mark,
 * a byte that is not part of UTF-8 taken as the Latin-1 letter it would be,
 * UTF-16 decoded.  Line ends stay where they were.  0 when out of memory. */
int text_for_library(const char *bytes, size_t n, TEXT *out);

/* what a save does to the bytes: `cut` bytes at `at` give way to `put`;
 * a spoilt edit (its text did not fit, as with a line end longer than the
 * two bytes a file's own can be) is never applied */
#define EDIT_PUT_MAX  64
typedef struct EDIT {
   size_t at, cut;
   char put[EDIT_PUT_MAX];
   size_t put_len;
   int spoilt;
} EDIT;

/* The edit that makes [s] h read `value`: its number replaced, or the line
 * (and the section) added; new lines end as the file's first line does, or
 * with `eol` in a file that has none.  1 if h is there with a number, 0 if
 * the edit gives it one.  The number is replaced whole, however it was
 * written ("08", "0x1F", "+12", "1e3", digits beyond any length); letters
 * after it stay when the library still reads the new number with them. */
int score_edit(const char *bytes, size_t n, int value, const char *eol, EDIT *e);

/* bytes with the edit made, into out; 0 when out of memory, or when the
 * edit is spoilt or reaches past the bytes */
int apply_edit(const char *bytes, size_t n, const EDIT *e, TEXT *out);

#endif
