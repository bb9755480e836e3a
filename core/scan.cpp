// The game's own scanf over a Stream. The file readers rely on its exact results
// (-1 on a literal mismatch, %x without "0x", wrapping integers), so it differs
// from the runtime's scanf on purpose.
#include "core/scan.h"
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// These share one flags word with FS_SCAN_SUPPRESS (1) and FS_SCAN_SHORT (2), so each needs a bit
// of its own.
constexpr int FS_SCAN_LONG = 4;         // 'l': double
constexpr int FS_SCAN_LONG_DOUBLE = 8;  // 'll', 'L', 'q'
// Stands for "no width" in the number readers. fs_vscanf also stops adding digits to a width once
// it reaches this, so the width stays below 10000000 and cannot overflow.
constexpr int kNoWidth = 1000000;
// Beyond this the result is 0 or infinity anyway; clamping keeps the power loop short.
constexpr int64_t kExponentCap = 100000;

int is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes consumed so far: a peeked byte counts as delivered but not as consumed.
int64_t consumed(const Stream* s) { return s->delivered - (s->pushback >= 0 ? 1 : 0); }

// Skips white space; 0 when the input ended.
int skip_space(Stream* s)
{
    for (;;) {
        // Peeking leaves the first byte that is not white space in the stream for the conversion
        // that follows.
        int c = fs_peekc(s);
        if (c < 0) return 0;
        if (!is_space(c)) return 1;
        fs_getc(s);
    }
}

int digit_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above the bases used here, so the caller's d >= base test ends the number at such a
    // byte.
    return 99;
}

// 10^n for n < 8192 by the binary digits of n, then one 10^4096 per whole 4096.
long double power_of_ten(int64_t n)
{
    static const long double table[13] = {1e1L,   1e2L,   1e4L,   1e8L,    1e16L,   1e32L,  1e64L,
                                          1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};
    long double p = 1.0L;
    // For n = 5000 the low twelve bits are 904 = 512 + 256 + 128 + 8, so four table entries are
    // multiplied in; the loop below adds one 10^4096 for the rest.
    for (int bit = 11; bit >= 0; bit--)
        if (n & (int64_t(1) << bit)) p *= table[bit];
    // Once p is infinite further factors change nothing, so the loop stops early.
    for (int64_t k = n >> 12; k > 0 && p <= LDBL_MAX; k--) p *= table[12];
    return p;
}

// Reads a real number; 1 converted, 0 no number.
// A value beyond the stored type's range becomes infinity of its sign: converting it
// directly is undefined, and readers test for non-finite numbers anyway.
template <typename T>
T narrow_real(long double v)
{
    // As an example, 1e39 read by %f exceeds the float maximum of about 3.4e38 and is stored as
    // infinity.
    if (v > static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::infinity();
    if (v < -static_cast<long double>(std::numeric_limits<T>::max())) return -std::numeric_limits<T>::infinity();
    return static_cast<T>(v);
}

// Digits gather in value as if there were no dot, while exponent counts those after it. "-12.5e1"
// gives value 125 and exponent -1, the written exponent brings that to 0, and the result is -125.
// Signs, the dot and the 'e' all use up width.
int scan_real(Stream* s, long double* out, int width)
{
    int left = width > 0 ? width : kNoWidth;
    int negative = 0, any = 0, dot = 0;
    long double value = 0.0L;
    int64_t exponent = 0;
    int c = fs_peekc(s);
    if (left > 0 && (c == '+' || c == '-')) {
        negative = c == '-';
        fs_getc(s);
        left--;
    }
    while (left > 0) {
        c = fs_peekc(s);
        if (c >= '0' && c <= '9') {
            value = value * 10.0L + (c - '0');
            if (dot && exponent > -kExponentCap) exponent--;
            any = 1;
        } else if (c == '.' && !dot) {
            dot = 1;
        } else {
            break;
        }
        fs_getc(s);
        left--;
    }
    // A dot without digits counts as the number 0. A sign alone does not, and by then it has been
    // taken from the stream.
    if (!any && !dot) return 0;
    c = fs_peekc(s);
    if (left > 0 && (c == 'e' || c == 'E')) {
        // The stream can push back a single byte, so the 'e' is not returned when no digits
        // follow: "5em" reads as 5 and leaves "m".
        fs_getc(s);
        left--;
        int exp_negative = 0;
        c = fs_peekc(s);
        if (left > 0 && (c == '+' || c == '-')) {
            exp_negative = c == '-';
            fs_getc(s);
            left--;
        }
        int64_t e = 0;
        while (left > 0) {
            c = fs_peekc(s);
            if (c < '0' || c > '9') break;
            if (e < kExponentCap) e = e * 10 + (c - '0');
            fs_getc(s);
            left--;
        }
        exponent += exp_negative ? -e : e;
    }
    // Zero is left out because 0 times an infinite power would give NaN.
    if (value != 0.0L && exponent != 0) {
        int64_t mag = exponent < 0 ? -exponent : exponent;
        if (mag > kExponentCap) mag = kExponentCap;
        long double p = power_of_ten(mag);
        // The table holds positive powers only, so a negative exponent divides. If p is infinite,
        // the division gives 0.
        value = exponent > 0 ? value * p : value / p;
    }
    *out = negative ? -value : value;
    return 1;
}

}  // namespace

// Expects white space to have been skipped already. The argument list comes by pointer so that
// taking a target here also advances the caller's list. A return of 0 can leave a sign or "0x"
// consumed.
int fs_scan_int(Stream* s, va_list* args, int base, int width, int flags)
{
    int left = width > 0 ? width : kNoWidth;
    int c = fs_peekc(s);
    if (c < 0) return -1;
    int negative = 0;
    if (c == '+' || c == '-') {
        negative = c == '-';
        fs_getc(s);
        left--;
    }
    uint32_t value = 0;
    int digits = 0;
    // Base 0 is %i: "17" is read as decimal, "017" as octal 15 and "0x1F" as 31. The leading 0
    // counts as a digit, so a plain "0" is a whole number.
    if (base == 0) {
        c = left > 0 ? fs_peekc(s) : -1;
        if (c >= '1' && c <= '9') base = 10;
        else if (c == '0') {
            fs_getc(s);
            left--;
            digits = 1;
            base = 8;
            c = left > 0 ? fs_peekc(s) : -1;
            if (c == 'x' || c == 'X') {
                fs_getc(s);
                left--;
                base = 16;
                digits = 0;  // "0x" must be followed by a digit
            }
        } else {
            return 0;
        }
    }
    while (left > 0) {
        c = fs_peekc(s);
        if (c < 0) break;
        int d = digit_value(c);
        if (d >= base) break;
        // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour: 4294967297 ends up as
        // 1. The negation below relies on the same rule.
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        digits++;
        fs_getc(s);
        left--;
    }
    if (!digits) return 0;
    if (negative) value = 0u - value;
    if (!(flags & FS_SCAN_SUPPRESS)) {
        if (flags & FS_SCAN_SHORT) *va_arg(*args, short*) = static_cast<short>(value);
        else *va_arg(*args, int*) = static_cast<int>(value);
    }
    return 1;
}

int fs_vscanf(Stream* s, const char* format, va_list args)
{
    va_list ap;
    // On some platforms va_list is an array type, which turns into a pointer as a parameter, so
    // &args would have the wrong type for fs_scan_int. The local copy keeps the real type and
    // needs a va_end on each way out.
    va_copy(ap, args);
    int count = 0;
    int64_t start = consumed(s);
    const char* f = format;
    // End of input in a conversion: the count so far, or -1 before any assignment.
#define FS_SCAN_EOF()                     \
    do {                                  \
        va_end(ap);                       \
        return count > 0 ? count : -1;    \
    } while (0)
#define FS_SCAN_DONE()  \
    do {                \
        va_end(ap);     \
        return count;   \
    } while (0)

    for (;;) {
        unsigned char fc = static_cast<unsigned char>(*f);
        if (fc == 0) FS_SCAN_DONE();
        if (is_space(fc)) {
            // White space in the format matches any amount, including none, and the end of input
            // is no failure here.
            skip_space(s);
            f++;
            continue;
        }
        if (fc != '%') {
            int c = fs_peekc(s);
            // The mismatch gives -1 even after successful conversions, whose targets have already
            // been written. The byte that did not match stays in the stream.
            if (c < 0 || c != fc) {
                va_end(ap);
                return -1;
            }
            fs_getc(s);
            f++;
            continue;
        }
        f++;
        int flags = 0, width = 0;
        // Star, width and size letters are accepted in any order; a second 'l' raises double to
        // long double.
        for (;; f++) {
            if (*f == '*') flags |= FS_SCAN_SUPPRESS;
            else if (*f >= '0' && *f <= '9') {
                if (width < kNoWidth) width = width * 10 + (*f - '0');
            } else if (*f == 'h') flags |= FS_SCAN_SHORT;
            else if (*f == 'l') flags |= (flags & FS_SCAN_LONG) ? FS_SCAN_LONG_DOUBLE : FS_SCAN_LONG;
            else if (*f == 'L' || *f == 'q') flags |= FS_SCAN_LONG_DOUBLE;
            else break;
        }
        int suppress = flags & FS_SCAN_SUPPRESS;
        char conv = *f;
        if (conv == 0) FS_SCAN_DONE();
        f++;
        switch (conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X': {
            if (!skip_space(s)) FS_SCAN_EOF();
            int base = conv == 'd' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
            int r = fs_scan_int(s, &ap, base, width, flags & (FS_SCAN_SUPPRESS | FS_SCAN_SHORT));
            if (r < 0) FS_SCAN_EOF();
            // Input that is no number ends the scan with the count so far, which can be 0, while
            // the end of input before any assignment gives -1.
            if (r == 0) FS_SCAN_DONE();
            if (!suppress) count++;
            break;
        }
        case 'f': {
            if (!skip_space(s)) FS_SCAN_EOF();
            long double v;
            if (!scan_real(s, &v, width)) FS_SCAN_DONE();
            if (!suppress) {
                if (flags & FS_SCAN_LONG_DOUBLE) *va_arg(ap, long double*) = v;
                else if (flags & FS_SCAN_LONG) *va_arg(ap, double*) = narrow_real<double>(v);
                else *va_arg(ap, float*) = narrow_real<float>(v);
                count++;
            }
            break;
        }
        case 's': {
            if (!skip_space(s)) FS_SCAN_EOF();
            char* out = suppress ? nullptr : va_arg(ap, char*);
            // The width does not include the terminator, so "%31s" needs a buffer of 32 bytes.
            int left = width > 0 ? width : INT_MAX;
            for (; left > 0; left--) {
                int c = fs_peekc(s);
                if (c < 0 || is_space(c)) break;
                fs_getc(s);
                if (out) *out++ = static_cast<char>(c);
            }
            if (out) *out = 0;
            if (!suppress) count++;
            break;
        }
        // Unlike %s, this neither skips white space nor adds a terminator. If the input ends
        // partway, the bytes already stored remain but are not counted.
        case 'c': {
            char* out = suppress ? nullptr : va_arg(ap, char*);
            int n = width > 0 ? width : 1;
            for (int i = 0; i < n; i++) {
                int c = fs_getc(s);
                if (c < 0) FS_SCAN_EOF();
                if (out) *out++ = static_cast<char>(c);
            }
            if (!suppress) count++;
            break;
        }
        case '[': {
            unsigned char member[256] = {};
            int invert = 0;
            if (*f == '^') {
                invert = 1;
                f++;
            }
            int first = 1, closed = 0;
            while (*f) {
                unsigned char a = static_cast<unsigned char>(*f);
                // A ']' in first place is a member, so "[]a]" matches ']' and 'a'.
                if (a == ']' && !first) {
                    f++;
                    closed = 1;
                    break;
                }
                first = 0;
                // A '-' just before the closing ']' is not a range and becomes a member itself.
                if (f[1] == '-' && f[2] && f[2] != ']') {
                    // Range ends compare as signed bytes, so 0x80 to 0xFF sort below ASCII. A
                    // range whose start is above its end adds nothing.
                    signed char lo = static_cast<signed char>(a), hi = static_cast<signed char>(f[2]);
                    for (int b = 0; b < 256; b++) {
                        signed char sb = static_cast<signed char>(b);
                        if (sb >= lo && sb <= hi) member[b] = 1;
                    }
                    f += 3;
                } else {
                    member[a] = 1;
                    f++;
                }
            }
            char* out = suppress ? nullptr : va_arg(ap, char*);
            int left = width > 0 ? width : INT_MAX, got = 0;
            for (; left > 0; left--) {
                int c = fs_peekc(s);
                if (c < 0) break;
                // Stops at a non-member for a plain set and at a member for an inverted one.
                if (!member[c] == !invert) break;
                fs_getc(s);
                got++;
                if (out) *out++ = static_cast<char>(c);
            }
            // A set must match at least one byte; otherwise the target is left untouched, without
            // even a terminator.
            if (got == 0) {
                if (fs_peekc(s) < 0) FS_SCAN_EOF();
                FS_SCAN_DONE();
            }
            if (out) *out = 0;
            if (!suppress) count++;
            if (!closed) FS_SCAN_DONE();
            break;
        }
        case 'n': {
            if (!suppress) {
                // Counts from the start of this call and leaves out a byte that was only peeked.
                // The result does not add to the returned count.
                int64_t n = consumed(s) - start;
                if (flags & FS_SCAN_SHORT) *va_arg(ap, short*) = static_cast<short>(n);
                else *va_arg(ap, int*) = static_cast<int>(n);
            }
            break;
        }
        case '%': {
            int c = fs_peekc(s);
            if (c < 0) FS_SCAN_EOF();
            // A mismatch here returns the count so far, unlike other literal characters, which
            // give -1.
            if (c != '%') FS_SCAN_DONE();
            fs_getc(s);
            break;
        }
        default:
            FS_SCAN_DONE();
        }
    }
#undef FS_SCAN_EOF
#undef FS_SCAN_DONE
}

int fs_scanf(Stream* s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = fs_vscanf(s, format, args);
    va_end(args);
    return r;
}

int fs_read_int(Stream* s)
{
    int v;
    if (fs_scanf(s, "%d", &v) == 1) return v;
    // INT_MIN marks failure, so a file value of -2147483648 looks the same to the caller.
    return INT_MIN;
}

int fs_scan_is_token(const char* text, int width)
{
    // An empty name is refused because %s skips white space and would read the next word in its
    // place.
    if (!text || !text[0]) return 0;
    int n = 0;
    for (; text[n]; n++)
        if (is_space(static_cast<unsigned char>(text[n]))) return 0;
    return n <= width;
}

int fs_skip_comments(Stream* s)
{
    int n = 0;
    for (;;) {
        int64_t before = consumed(s);
        n = 0;
        fs_scanf(s, " #%*[^\n]%n", &n);
        // Progress is judged by bytes consumed, since a suppressed match adds nothing to the
        // scan's count. With "# a", a newline and "5", the first pass takes the comment, the
        // second takes the newline and stops at 5, and the third moves nothing and ends the loop.
        if (consumed(s) == before) break;
    }
    return n;
}
