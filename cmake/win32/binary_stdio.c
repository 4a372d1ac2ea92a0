/* Linked into every program of the cross build: the standard streams are
 * switched to binary mode before main, so that what a program prints (a trace
 * on stdout, a description, a test list) is byte for byte what the native
 * build prints, with no carriage return put before each newline. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static void __attribute__((constructor)) cgBinaryStdio(void) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
