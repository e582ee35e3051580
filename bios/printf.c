/* printf (A(3Fh)) and the kernel's own formatted output. Conversions: c, s,
   d, i, D (signed), u, U, o, O, x, X, p (hexadecimal), n (stores the count
   so far) and %%. Between "%" and the conversion stand any of these, in any
   order: the flags -, +, space, # and 0; a width (digits starting with 1 to
   9, or * for an argument, negative meaning -); a precision ("." with
   digits or *); h (a 16-bit number), l and L (no change: every argument is
   32 bits). So "%2-d" is "%-2d" and "%h5d" is "%5hd"; a later width or
   precision replaces an earlier one. An unknown conversion is printed as
   it stands. */
#include "kernel.h"

/* Where the characters go; the count is what %n and the result give. */
struct sink {
  u32 count;
  void (*put)(u8 c);
};

static void put_std_out(u8 c) { bios_putchar(c); }

static void emit(struct sink* s, char c) {
  s->put((u8)c);
  ++s->count;
}

static void emit_repeat(struct sink* s, char c, s32 n) {
  while (n-- > 0) emit(s, c);
}

static const char* parse_number(const char* f, s32* out) {
  s32 v = 0;
  while (*f >= '0' && *f <= '9') v = v * 10 + (*f++ - '0');
  *out = v;
  return f;
}

static s32 format(struct sink* s, const char* f, va_list ap) {
  if (f == NULL) f = "<NULL>";
  while (*f != 0) {
    u32 left = 0, plus = 0, space = 0, alt = 0, zero = 0, half = 0;
    s32 width = 0, prec = -1;
    char conv;
    if (*f != '%') {
      emit(s, *f++);
      continue;
    }
    ++f;
    for (;;) {
      const char c = *f;
      if (c == '-') left = 1;
      else if (c == '+') plus = 1;
      else if (c == ' ') space = 1;
      else if (c == '#') alt = 1;
      else if (c == '0') zero = 1;
      else if (c == 'h') half = 1;
      else if (c == 'l' || c == 'L') half = 0;
      else if (c == '*') {
        width = va_arg(ap, s32);
        if (width < 0) {
          left = 1;
          width = -width;
        }
      } else if (c >= '1' && c <= '9') {
        f = parse_number(f, &width);
        continue;
      } else if (c == '.') {
        ++f;
        if (*f == '*') {
          prec = va_arg(ap, s32);
        } else {
          f = parse_number(f, &prec);
          continue;
        }
      } else {
        break;
      }
      ++f;
    }
    conv = *f;
    if (conv == 0) break;
    ++f;
    switch (conv) {
      case '%':
        emit(s, '%');
        break;
      case 'c': {
        const char c = (char)va_arg(ap, s32);
        if (!left) emit_repeat(s, ' ', width - 1);
        emit(s, c);
        if (left) emit_repeat(s, ' ', width - 1);
        break;
      }
      case 's': {
        const char* str = va_arg(ap, const char*);
        s32 n = 0;
        if (str == NULL) str = "<NULL>";
        while (str[n] != 0 && (prec < 0 || n < prec)) ++n;
        if (!left) emit_repeat(s, ' ', width - n);
        for (s32 i = 0; i < n; ++i) emit(s, str[i]);
        if (left) emit_repeat(s, ' ', width - n);
        break;
      }
      case 'n': {
        void* p = va_arg(ap, void*);
        if (half) *(u16*)p = (u16)s->count;
        else *(u32*)p = s->count;
        break;
      }
      case 'd': case 'i': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'p': {
        u32 v = va_arg(ap, u32);
        const u32 is_signed = conv == 'd' || conv == 'i' || conv == 'D';
        const u32 base = (conv == 'o' || conv == 'O') ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
        const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[12];
        s32 n = 0, pad, ndigits;
        char sign = 0;
        const char* prefix = "";
        if (half && conv != 'D' && conv != 'U' && conv != 'O' && conv != 'p') v = (u32)(s32)(s16)v;
        if (is_signed && (s32)v < 0) {
          sign = '-';
          v = 0u - v;
        } else if (is_signed && plus) {
          sign = '+';
        } else if (is_signed && space) {
          sign = ' ';
        }
        do {
          tmp[n++] = digits[v % base];
          v /= base;
        } while (v != 0);
        if (prec == 0 && n == 1 && tmp[0] == '0') n = 0;
        ndigits = prec > n ? prec : n;
        if (alt && base == 16) prefix = conv == 'X' ? "0X" : "0x";
        if (alt && base == 8 && ndigits == n && (n == 0 || tmp[n - 1] != '0')) ++ndigits;
        pad = width - ndigits - (sign != 0) - (s32)bios_strlen(prefix);
        if (!left && !(zero && prec < 0)) emit_repeat(s, ' ', pad);
        if (sign != 0) emit(s, sign);
        for (const char* p = prefix; *p != 0; ++p) emit(s, *p);
        if (!left && zero && prec < 0) emit_repeat(s, '0', pad);
        emit_repeat(s, '0', ndigits - n);
        while (n > 0) emit(s, tmp[--n]);
        if (left) emit_repeat(s, ' ', pad);
        break;
      }
      default:
        emit(s, '%');
        emit(s, conv);
        break;
    }
  }
  return (s32)s->count;
}

int bios_printf(const char* fmt, ...) {
  struct sink s = {0, put_std_out};
  va_list ap;
  s32 n;
  va_start(ap, fmt);
  n = format(&s, fmt, ap);
  va_end(ap);
  return n;
}

int kprintf(const char* fmt, ...) {
  struct sink s = {0, tty_console_out};
  const char* tag = "BIOS: ";
  va_list ap;
  s32 n;
  while (*tag != 0) tty_console_out((u8)*tag++);
  va_start(ap, fmt);
  n = format(&s, fmt, ap);
  va_end(ap);
  return n;
}
