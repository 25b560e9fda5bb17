/* Argon2id through libargon2's argon2_ctx, which (unlike the argon2 command) takes associated data: the
 * reference timing for the front end's Argon2id. Prints the tag and the median time of the given runs.
 * Usage: argon2_native <memory KiB> <iterations> <parallelism> <runs> <password> <salt hex> <associated data> */
#include <argon2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The monotonic clock is not moved by changes to the system time, so the difference of two
   readings is a true duration; one reading alone means nothing. */
static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

/* Gives 1, 0 or -1 from two comparisons, as qsort expects. Returning x - y as an int would cut a
   gap of 0.4 ms to 0 and leave such times unsorted. */
static int compare_doubles(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static int from_hex(const char* hex, uint8_t* out, size_t capacity, size_t* length)
{
    const size_t digits = strlen(hex);
    /* The capacity counts bytes, two digits each, so the caller's 64-byte salt takes at most 128
       digits. */
    if (digits % 2 != 0 || digits / 2 > capacity)
        return -1;
    for (size_t i = 0; i < digits / 2; ++i) {
        unsigned int byte;
        if (sscanf(hex + 2 * i, "%2x", &byte) != 1)
            return -1;
        out[i] = (uint8_t)byte;
    }
    *length = digits / 2;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: %s memory iterations parallelism runs password salt-hex associated-data\n", argv[0]);
        return 2;
    }
    const uint32_t memory = (uint32_t)strtoul(argv[1], NULL, 10);
    const uint32_t iterations = (uint32_t)strtoul(argv[2], NULL, 10);
    const uint32_t lanes = (uint32_t)strtoul(argv[3], NULL, 10);
    const int runs = atoi(argv[4]);
    uint8_t salt[64];
    size_t salt_length = 0;
    if (runs < 1 || from_hex(argv[6], salt, sizeof salt, &salt_length) != 0) {
        fprintf(stderr, "bad runs or salt\n");
        return 2;
    }
    uint8_t tag[32];
    double* times = calloc((size_t)runs, sizeof *times);
    if (times == NULL)
        return 1;
    /* The context is built anew for each run. Zeroing it leaves the secret empty and the
       allocation callbacks null, so libargon2 uses its own allocator. */
    for (int run = 0; run < runs; ++run) {
        argon2_context ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.out = tag;
        ctx.outlen = sizeof tag;
        ctx.pwd = (uint8_t*)argv[5];
        ctx.pwdlen = (uint32_t)strlen(argv[5]);
        ctx.salt = salt;
        ctx.saltlen = (uint32_t)salt_length;
        ctx.ad = (uint8_t*)argv[7];
        ctx.adlen = (uint32_t)strlen(argv[7]);
        ctx.t_cost = iterations;
        ctx.m_cost = memory;
        ctx.lanes = lanes;
        /* The lane count is part of what the tag depends on; the thread count changes only the
           speed. */
        ctx.threads = lanes;
        ctx.version = ARGON2_VERSION_13;
        const double start = now_ms();
        const int result = argon2_ctx(&ctx, Argon2_id);
        times[run] = now_ms() - start;
        if (result != ARGON2_OK) {
            fprintf(stderr, "argon2_ctx: %s\n", argon2_error_message(result));
            free(times);
            return 1;
        }
    }
    qsort(times, (size_t)runs, sizeof *times, compare_doubles);
    /* After the sort the first entry is the fastest; with an even count the upper middle one is
       taken, index 2 of 4 runs. The tag is the last run's, and equal inputs give equal tags. */
    printf("{\"median_ms\":%.3f,\"fastest_ms\":%.3f,\"tag\":\"", times[runs / 2], times[0]);
    for (size_t i = 0; i < sizeof tag; ++i)
        printf("%02x", tag[i]);
    printf("\"}\n");
    free(times);
    return 0;
}
