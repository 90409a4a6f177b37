/* floor-list: the least work a listing can be, for timing zelm-list against.
 *
 *   floor-list [--encoding=utf-8|cp932] FILE
 *
 * Reads the header and the claimed records once through a 64 KiB buffer, writes the entries
 * with digits made by hand into a 64 KiB output buffer, and stops. The program's fixed texts are
 * compiled in both encodings; only a data name that is not ASCII goes through iconv. No checks
 * beyond what the output needs: it is a yardstick, not a tool.
 */
#include <fcntl.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kBuffer = 64 * 1024, kHeader = 144 };

static unsigned char in[kBuffer];
static size_t inLen, inPos;
static int inFd, inEnded;
static uint64_t inLeft; /* claimed bytes not yet read */

static char out[kBuffer];
static size_t outLen;

static void Flush(void)
{
    size_t done = 0;
    while (done < outLen) {
        ssize_t n = write(1, out + done, outLen - done);
        if (n <= 0)
            _exit(1);
        done += (size_t)n;
    }
    outLen = 0;
}

static void Put(const char* s, size_t n)
{
    if (outLen + n > kBuffer)
        Flush();
    memcpy(out + outLen, s, n);
    outLen += n;
}

/* The next claimed byte; 0xFF past the end of the file. */
static unsigned NextByte(void)
{
    if (inPos == inLen) {
        ssize_t n = 0;
        if (!inEnded && inLeft > 0)
            n = read(inFd, in, inLeft < kBuffer ? (size_t)inLeft : kBuffer);
        if (n <= 0) {
            inEnded = 1;
            return 0xFF;
        }
        inLen = (size_t)n;
        inPos = 0;
        inLeft -= (uint64_t)n;
    }
    return in[inPos++];
}

/* Right-aligned in `width` columns, as %*ld writes a non-negative value. */
static char* PutNumber(char* p, unsigned v, int width)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < width; ++i)
        *p++ = ' ';
    while (n)
        *p++ = digits[--n];
    return p;
}

static char* PutAngle(char* p, unsigned v)
{
    unsigned r = v % 28800, s = r % 480;
    p = PutNumber(p, v / 28800, 3);
    *p++ = ',';
    p = PutNumber(p, r / 480, 3);
    *p++ = ',';
    p = PutNumber(p, s / 8, 3);
    *p++ = '.';
    *p++ = (char)('0' + s % 8 * 5 / 4);
    return p;
}

int main(int argc, char** argv)
{
    int utf8 = 1;
    const char* path = argv[argc - 1];
    if (argc == 3 && strcmp(argv[1], "--encoding=cp932") == 0)
        utf8 = 0;
    inFd = open(path, O_RDONLY);
    if (argc < 2 || inFd < 0)
        return 2;

    unsigned char h[kHeader];
    size_t real = 0; /* header bytes the file really has */
    inLeft = kHeader;
    for (int i = 0; i < kHeader; ++i) {
        h[i] = (unsigned char)NextByte();
        real += !inEnded;
    }
    if (memcmp(h, "TRAC1.00", 8) != 0)
        return 1;
    unsigned count = (unsigned)h[34] << 8 | h[35];
    /* The name: what the file has of bytes 72 to 91, up to a NUL or after a line feed. */
    char name[21];
    size_t k = 0;
    while (k < 20 && 72 + k < real && h[72 + k] != '\0') {
        name[k] = (char)h[72 + k];
        if (name[k++] == '\n')
            break;
    }
    name[k] = '\0';

    char line[256];
    int n;
    if (utf8) {
        char converted[128];
        const char* shown = name;
        size_t ascii = 1;
        for (const char* c = name; *c; ++c)
            ascii &= (unsigned char)*c < 0x80;
        if (!ascii) {
            iconv_t cd = iconv_open("UTF-8", "CP932");
            char* src = name;
            char* dst = converted;
            size_t srcLeft = strlen(name), dstLeft = sizeof converted - 1;
            iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            *dst = '\0';
            shown = converted;
        }
        Put("=====ファイルヘッダ情報=================\n", 50);
        n = snprintf(line, sizeof line, "データ日時  %02x%02x年%02x月%02x日　%02x時%02x分%02x秒\n", h[12],
                     h[13], h[14], h[15], h[16], h[17], h[18]);
        Put(line, (size_t)n);
        /* %-20s counts Shift-JIS bytes: pad by the name's length in that encoding. */
        n = snprintf(line, sizeof line, "データ名称  %s%*s\n軌　跡　数  %4u\n", shown, (int)(20 - strlen(name)),
                     "", count);
        Put(line, (size_t)n);
    } else {
        Put("=====\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x77\x83\x62\x83\x5f\x8f\xee\x95\xf1=================\n", 41);
        n = snprintf(line, sizeof line,
                     "\x83\x66\x81\x5b\x83\x5e\x93\xfa\x8e\x9e  %02x%02x\x94\x4e%02x\x8c\x8e%02x\x93\xfa\x81\x40"
                     "%02x\x8e\x9e%02x\x95\xaa%02x\x95\x62\n",
                     h[12], h[13], h[14], h[15], h[16], h[17], h[18]);
        Put(line, (size_t)n);
        n = snprintf(line, sizeof line,
                     "\x83\x66\x81\x5b\x83\x5e\x96\xbc\x8f\xcc  %-20s\n\x8b\x4f\x81\x40\x90\xd5\x81\x40\x90\x94  %4u\n",
                     name, count);
        Put(line, (size_t)n);
    }
    Put("========================================\n\n", 42);

    inLeft = (uint64_t)count * 8;
    for (unsigned i = 1; i <= count; ++i) {
        unsigned b[8];
        for (int k = 0; k < 8; ++k)
            b[k] = NextByte();
        if (outLen + 64 > kBuffer)
            Flush();
        char* p = out + outLen;
        *p++ = '[';
        p = PutNumber(p, i, 4);
        memcpy(p, "]   N ", 6);
        p = PutAngle(p + 6, b[4] << 16 | b[5] << 8 | b[6]);
        memcpy(p, "     E ", 7);
        p = PutAngle(p + 7, b[0] << 16 | b[1] << 8 | b[2]);
        *p++ = '\n';
        outLen = (size_t)(p - out);
    }
    Flush();
    return 0;
}
