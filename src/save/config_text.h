/* config_text.h: the configuration file as the bytes it is.
 *
 * The best score is key "h" of section "s" in a file that is also the
 * library's and the player's: it may hold a byte-order mark, CRLF ends,
 * Latin-1 or other bytes that are not UTF-8, NULs, lines without "=",
 * comments of any kind.  A save changes only the digits of "h" (or adds the
 * line, and the section, laid out as the library writes them), so these
 * functions find that place in the file's own bytes, with the library's own
 * rules for reading a line, and leave every other byte alone.  They read
 * values as the library does, so the game needs the library for none of
 * it.  They touch no file and no library state.
 */
#ifndef CONFIG_TEXT_H_INCLUDED
#define CONFIG_TEXT_H_INCLUDED

#include <cstddef>

#include "text.h"

/* How the text is encoded: UTF-16 with its byte-order mark, or without
 * one (a NUL beside nearly every ASCII letter), or else bytes read as
 * UTF-8.  The game reads UTF-16 but never writes it, as it cannot keep
 * its every byte, and a line of single bytes would make a file of two
 * encodings. */
enum { TEXT_BYTES, TEXT_UTF16_LE, TEXT_UTF16_BE };
int text_encoding(const char *bytes, size_t n);

int is_utf8(const char *bytes, size_t n);   /* every byte part of a well-formed UTF-8 character */

/* The key lines of the text one after another, from next = 0 on: each
 * key's section (its name inside the brackets), name and value, as the
 * library reads them.  0 after the last. */
typedef struct CONFIG_KEY {
   size_t section, section_len, name, name_len, value, value_len;
   size_t next;
} CONFIG_KEY;
int next_config_key(const char *bytes, size_t n, CONFIG_KEY *k);

/* A value as the library's get_config_int() takes it: strtol() in base 0,
 * cut to an int; a value with characters beyond ASCII counts only its
 * first 63 characters; an empty one is `missing`.  The value lies in text
 * that a NUL ends (a TEXT's), as what follows it ends any number. */
int config_int(const char *value, size_t len, int missing);

/* [s] h as the library reads it from these bytes, in whatever encoding;
 * 0 when missing.  UTF-16 is decoded into `scratch` first: 0 returned, and
 * errno ENOMEM, when memory runs out. */
int read_score(const char *bytes, size_t n, TEXT *scratch, int *score);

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
