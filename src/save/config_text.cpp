/* config_text.cpp: the configuration file as the bytes it is.
 *
 * A line is read as the library reads one: it ends at CR, LF, or either
 * pair of them; a NUL ends what is read of it; spaces are skipped, then a
 * name runs up to a space, "=" or "#"; spaces and "=" after the name are
 * skipped and the rest, less its trailing spaces, is the value (so "#"
 * after a name starts the value: "h#x" is h with the value "#x").  A line
 * with no name is a comment or blank; a name is a section only when it is
 * in brackets whole ("[note" is a key).  Names are compared without
 * regard to case, and the first "h" met inside any "[s]" is the one read.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_text.h"

#define SCORE_SECTION  "[s]"
#define SCORE_KEY      "h"

/* The longest edit there is: a new section after a last line with no end,
 * the file's own line ends (at most two bytes each), the lowest int. */
static_assert(EDIT_PUT_MAX > 4 * 2 + sizeof SCORE_SECTION - 1 + sizeof SCORE_KEY " = " - 1 + sizeof "-2147483648" - 1,
              "an edit must always fit");

static int has_utf8_bom(const char *bytes, size_t n)
{
   return n >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0;
}

/* the length of the well-formed UTF-8 character at p, and its code point;
 * 0 for a byte that starts none */
static size_t utf8_char(const char *p, const char *end, unsigned int *code)
{
   const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
   size_t left = static_cast<size_t>(end - p), len;
   unsigned int c = s[0], min;
   if (c < 0x80) {
      *code = c;
      return 1;
   }
   if (c >= 0xC2 && c <= 0xDF)
      len = 2, c &= 0x1F, min = 0x80;
   else if (c >= 0xE0 && c <= 0xEF)
      len = 3, c &= 0x0F, min = 0x800;
   else if (c >= 0xF0 && c <= 0xF4)
      len = 4, c &= 0x07, min = 0x10000;
   else
      return 0;
   if (left < len)
      return 0;
   for (size_t i = 1; i < len; i++) {
      if ((s[i] & 0xC0) != 0x80)
         return 0;
      c = (c << 6) | (s[i] & 0x3F);
   }
   if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return 0;
   *code = c;
   return len;
}

int is_utf8(const char *bytes, size_t n)
{
   unsigned int code;
   for (const char *p = bytes, *end = bytes + n; p < end;) {
      size_t len = utf8_char(p, end, &code);
      if (!len)
         return 0;
      p += len;
   }
   return 1;
}

/* a byte that is no UTF-8 counts as one character */
static size_t char_len(const char *p, const char *end)
{
   unsigned int code;
   size_t len = utf8_char(p, end, &code);
   return len ? len : 1;
}

/* the library's idea of a space, ASCII and Unicode; the length of the one
 * at p, or 0 */
static size_t space_len(const char *p, const char *end)
{
   unsigned int c;
   size_t len = utf8_char(p, end, &c);
   if (!len)
      return 0;
   int space = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0x1680
               || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x202F || c == 0x3000;
   return space ? len : 0;
}

/* Without a byte-order mark, UTF-16 shows as a NUL beside every ASCII
 * letter, always on the same side of it; the score's line is ASCII.  A
 * NUL or two in a file of bytes are far fewer, or on both sides. */
int text_encoding(const char *bytes, size_t n)
{
   const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
   if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
      return TEXT_UTF16_LE;
   if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
      return TEXT_UTF16_BE;
   size_t units = (n < 512 ? n : 512) / 2, zero_odd = 0, zero_even = 0;
   for (size_t i = 0; i < units; i++) {
      zero_even += b[2 * i] == 0;
      zero_odd += b[2 * i + 1] == 0;
   }
   if (units < 2 || n % 2)
      return TEXT_BYTES;
   if (zero_odd * 4 >= units && zero_even == 0)
      return TEXT_UTF16_LE;
   if (zero_even * 4 >= units && zero_odd == 0)
      return TEXT_UTF16_BE;
   return TEXT_BYTES;
}

/* UTF-16 as bytes the reader below takes: ASCII as it is, any other
 * character as one byte that is no UTF-8 (so one character, no space).
 * The names and numbers the game reads are ASCII.  0 when out of memory. */
static int utf16_as_bytes(const char *bytes, size_t n, int big, TEXT *out)
{
   const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
   text_clear(out);
   if (!text_reserve(out, n / 2))
      return 0;
   size_t i = n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) ? 2 : 0;
   for (; i + 1 < n; i += 2) {
      unsigned int c = big ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
      if (c < 0xDC00 || c > 0xDFFF)      /* the second half of a pair adds nothing */
         out->bytes[out->len++] = static_cast<char>(c < 0x80 ? c : 0xFF);
   }
   out->bytes[out->len] = '\0';
   return 1;
}

/* one line of the file, as the library splits it */
typedef struct LINE {
   size_t start, end;              /* what is read of it: up to a NUL or its line end */
   size_t eol, next;               /* its line end, and the next line */
   size_t name, name_end;          /* name_end == name: a comment or a blank line */
   size_t value, value_end;
} LINE;

static int read_line(const char *bytes, size_t n, size_t at, LINE *line)
{
   if (at >= n)
      return 0;
   size_t i = at;
   while (i < n && bytes[i] != '\r' && bytes[i] != '\n')
      i++;
   line->eol = i;
   if (i < n) {
      i++;
      if (i < n && (bytes[i] == '\r' || bytes[i] == '\n') && bytes[i] != bytes[i - 1])
         i++;                      /* CR LF, or LF CR: one line end */
   }
   line->next = i;
   line->start = at == 0 && has_utf8_bom(bytes, n) ? 3 : at;   /* the mark is no part of the first line */
   const char *nul = static_cast<const char *>(memchr(bytes + line->start, '\0', line->eol - line->start));
   line->end = nul ? static_cast<size_t>(nul - bytes) : line->eol;

   const char *end = bytes + line->end, *p = bytes + line->start;
   size_t s;
   while (p < end && (s = space_len(p, end)) != 0)
      p += s;
   line->name = static_cast<size_t>(p - bytes);
   while (p < end && !space_len(p, end) && *p != '=' && *p != '#')
      p += char_len(p, end);
   line->name_end = static_cast<size_t>(p - bytes);
   if (line->name_end == line->name) {
      line->value = line->value_end = line->name_end;
      return 1;
   }
   while (p < end && ((s = space_len(p, end)) != 0 || *p == '='))
      p += s ? s : 1;
   line->value = static_cast<size_t>(p - bytes);
   const char *last = p;           /* just after the value's last character that is no space */
   while (p < end) {
      if ((s = space_len(p, end)) != 0)
         p += s;
      else
         last = p += char_len(p, end);
   }
   line->value_end = static_cast<size_t>(last - bytes);
   return 1;
}

static int name_is(const char *bytes, const LINE *line, const char *name)
{
   size_t len = strlen(name);
   if (line->name_end - line->name != len)
      return 0;
   for (size_t i = 0; i < len; i++) {
      char c = bytes[line->name + i];
      if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != name[i])
         return 0;
   }
   return 1;
}

static int is_section(const char *bytes, const LINE *line)
{
   return line->name_end > line->name && bytes[line->name] == '[' && bytes[line->name_end - 1] == ']';
}

/* what the library keeps as the line's data: a key's value, or the whole of
 * a comment; a blank line has none */
static int has_data(const LINE *line)
{
   return line->name_end > line->name ? line->value_end > line->value : line->end > line->start;
}

/* the first line of key in the first section named so ("[s]"; "" for the
 * keys before any section), as the library finds it */
static int find_key(const char *bytes, size_t n, const char *section, const char *key, LINE *line)
{
   int in_section = !section[0];
   for (size_t at = 0; read_line(bytes, n, at, line); at = line->next) {
      if (is_section(bytes, line))
         in_section = section[0] && name_is(bytes, line, section);
      else if (in_section && name_is(bytes, line, key))
         return 1;
   }
   return 0;
}

int next_config_key(const char *bytes, size_t n, CONFIG_KEY *k)
{
   LINE line;
   for (size_t at = k->next; read_line(bytes, n, at, &line); at = line.next) {
      k->next = line.next;
      if (is_section(bytes, &line)) {
         k->section = line.name + 1;
         k->section_len = line.name_end - line.name - 2;
      }
      else if (line.name_end > line.name) {
         k->name = line.name;
         k->name_len = line.name_end - line.name;
         k->value = line.value;
         k->value_len = line.value_end - line.value;
         return 1;
      }
   }
   return 0;
}

int config_int(const char *value, size_t len, int missing)
{
   char text[4 * 63 + 1];
   const char *p = value, *end = value + len;
   if (len == 0)
      return missing;
   size_t i = 0;
   while (i < len && static_cast<unsigned char>(value[i]) < 0x80)
      i++;
   if (i == len)                         /* ASCII: read whole, where it stands */
      return static_cast<int>(strtol(value, nullptr, 0));
   /* any other value goes through a 64-byte buffer of the library's, so
    * only its first 63 characters count */
   for (int chars = 0; p < end && chars < 63; chars++)
      p += char_len(p, end);
   memcpy(text, value, static_cast<size_t>(p - value));
   text[p - value] = '\0';
   return static_cast<int>(strtol(text, nullptr, 0));
}

int read_score(const char *bytes, size_t n, TEXT *scratch, int *score)
{
   int encoding = text_encoding(bytes, n);
   if (encoding != TEXT_BYTES) {
      if (!utf16_as_bytes(bytes, n, encoding == TEXT_UTF16_BE, scratch)) {
         errno = ENOMEM;
         return 0;
      }
      bytes = scratch->bytes;
      n = scratch->len;
   }
   /* the first h of the first [s], as the library finds it */
   LINE line;
   *score = 0;
   if (find_key(bytes, n, SCORE_SECTION, SCORE_KEY, &line))
      *score = config_int(bytes + line.value, line.value_end - line.value, 0);
   return 1;
}

/* the line end the file itself uses first, or eol in a file with none */
static const char *line_end_of(const char *bytes, size_t n, const char *eol, char *own)
{
   LINE line;
   if (!read_line(bytes, n, 0, &line) || line.next == line.eol)
      return eol;
   size_t len = line.next - line.eol;
   memcpy(own, bytes + line.eol, len);
   own[len] = '\0';
   return own;
}

/* A piece that does not fit marks the edit spoilt: half an edit written
 * would leave the file wrong, so apply_edit() refuses a spoilt one. */
static void put(EDIT *e, const char *text)
{
   size_t len = strlen(text);
   if (e->spoilt || e->put_len + len >= EDIT_PUT_MAX) {
      e->spoilt = 1;
      return;
   }
   memcpy(e->put + e->put_len, text, len + 1);
   e->put_len += len;
}

static int is_digit(char c)
{
   return c >= '0' && c <= '9';
}

static int is_hex_digit(char c)
{
   return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* The end of the number written at the start of [p, end), or p if none
 * starts there.  The number is all of what a person wrote as one, not only
 * what strtol() takes: "08" and "0099" are read in octal and stop at the
 * first 8 or 9, a long run of digits overflows, "1e3" reads 1, and any digit
 * left behind would join the new number.  So: a sign, then 0x and its hex
 * digits, or decimal digits with a fraction and an exponent. */
static const char *number_end(const char *p, const char *end)
{
   const char *q = p;
   if (q < end && (*q == '+' || *q == '-'))
      q++;
   if (q >= end || !is_digit(*q))
      return p;                    /* strtol() reads nothing here either */
   if (end - q >= 3 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && is_hex_digit(q[2])) {
      for (q += 2; q < end && is_hex_digit(*q); q++)
         ;
      return q;
   }
   while (q < end && is_digit(*q))
      q++;
   if (q < end && *q == '.')
      for (q++; q < end && is_digit(*q); q++)
         ;
   if (q < end && (*q == 'e' || *q == 'E')) {
      const char *e = q + 1;
      if (e < end && (*e == '+' || *e == '-'))
         e++;
      if (e < end && is_digit(*e))
         for (q = e; q < end && is_digit(*q); q++)
            ;
   }
   return q;
}

/* Whether the library, reading `number` followed by the text at p, still
 * reads exactly that number.  No digit follows a number's end (it took
 * them all), so only a new "0" followed by "x" and a hex digit ("12x1F"
 * saved as 0) can be read otherwise: two bytes of what follows decide it. */
static int reads_as_number(const char *number, int value, const char *p, const char *end)
{
   char text[24];
   size_t len = strlen(number), more = static_cast<size_t>(end - p) < 2 ? static_cast<size_t>(end - p) : 2;
   memcpy(text, number, len);
   memcpy(text + len, p, more);
   text[len + more] = '\0';
   char *stop;
   long read = strtol(text, &stop, 0);
   return stop == text + len && read == value;
}

int score_edit(const char *bytes, size_t n, int value, const char *eol, EDIT *e)
{
   char number[16], own_eol[3];
   snprintf(number, sizeof number, "%d", value);
   eol = line_end_of(bytes, n, eol, own_eol);
   e->put_len = 0;
   e->put[0] = '\0';
   e->spoilt = 0;

   LINE line;
   if (find_key(bytes, n, SCORE_SECTION, SCORE_KEY, &line)) {
      if (line.value_end == line.value) {
         /* no value: "h", "h =", "h = " */
         e->at = line.name_end;
         e->cut = line.end - line.name_end;
         put(e, " = ");
         put(e, number);
         return 0;
      }
      /* The value's first word (up to a space, a "#" or its end) gives way
       * to the number.  Letters after a number stay when the library still
       * reads the new number with them; text after the word always stays,
       * as strtol() stops at a space or a "#". */
      const char *text = bytes + line.value, *text_end = bytes + line.value_end, *word_end = text;
      while (word_end < text_end && !space_len(word_end, text_end) && *word_end != '#')
         word_end += char_len(word_end, text_end);
      const char *old_end = number_end(text, word_end);
      e->at = line.value;
      e->cut = static_cast<size_t>(word_end - text);
      if (old_end > text && reads_as_number(number, value, old_end, word_end))
         e->cut = static_cast<size_t>(old_end - text);
      /* "h#x" is key h with the value "#x": the name needs its "=" before
       * the number, or the digits would lengthen the name */
      if (line.value == line.name_end)
         put(e, " = ");
      put(e, number);
      return old_end > text;
   }

   /* A new line goes at the end of the first [s], before a blank line or
    * the next section: the library would run on into the next section, and
    * the score would be lost there.  A new section goes at the end of the
    * file, after a blank line unless the last line holds no data. */
   LINE last = {};
   int any = 0, found = 0;
   for (size_t at = 0; read_line(bytes, n, at, &line); at = line.next) {
      last = line;
      any = 1;
      if (is_section(bytes, &line) && name_is(bytes, &line, SCORE_SECTION)) {
         found = 1;
         /* the library walks on over every key, an empty one too ("q =",
          * "[note"), and over comments; a blank line stops it */
         for (LINE more; read_line(bytes, n, last.next, &more) && (more.name_end > more.name || has_data(&more))
                         && !is_section(bytes, &more);)
            last = more;
         break;
      }
   }
   e->at = found ? last.next : n;
   e->cut = 0;
   if (any && last.next == last.eol)          /* the line has no end yet */
      put(e, eol);
   if (!found) {
      if (any && has_data(&last))
         put(e, eol);
      put(e, SCORE_SECTION);
      put(e, eol);
   }
   put(e, SCORE_KEY " = ");
   put(e, number);
   put(e, eol);
   return 0;
}

int apply_edit(const char *bytes, size_t n, const EDIT *e, TEXT *out)
{
   text_clear(out);
   if (e->spoilt || e->at > n || e->cut > n - e->at)
      return 0;
   return text_append(out, bytes, e->at) && text_append(out, e->put, e->put_len)
          && text_append(out, bytes + e->at + e->cut, n - e->at - e->cut);
}
