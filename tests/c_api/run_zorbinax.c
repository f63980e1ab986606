/* Drives the engine library from plain C through its public header only: a whole run with every
 * callback null, a run with every callback set (the variadic ones written in C), and the edge
 * cases of StopZorbinax. Holds for any default machine. Exit code 0 = pass. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "zorbinax/zorbinax.h"

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static int sawFinished = 0;
static int messageCount = 0;
static int statusCount = 0;

static void OnStatus(DefragContext* context) {
  (void)context;
  ++statusCount;
}

static void OnMove(FileItem* item, uint64_t clusters, uint64_t fromLcn, uint64_t toLcn,
                   uint64_t vcn) {
  (void)item;
  (void)clusters;
  (void)fromLcn;
  (void)toLcn;
  (void)vcn;
}

static void OnAnalyze(DefragContext* context, FileItem* item) {
  (void)context;
  (void)item;
}

static void OnPaintClusters(DefragContext* context, uint64_t firstLcn, uint64_t endLcn,
                            int32_t colour) {
  (void)context;
  (void)firstLcn;
  (void)endLcn;
  (void)colour;
}

/* The formats use the Microsoft dialect, so only the format itself is inspected here. */
static void OnMessage(int32_t level, FileItem* item, const char* format, ...) {
  va_list args;
  va_start(args, format);
  (void)level;
  (void)item;
  ++messageCount;
  va_end(args);
}

static void OnResetDisplay(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (format != NULL && strcmp(format, "Finished.") == 0) sawFinished = 1;
  va_end(args);
}

static double SecondsSince(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

int main(void) {
  int32_t runState = 1;
  int32_t redrawRequest = 1;
  struct timespec start;

  RunZorbinax(NULL, 0, 100, 0.0, NULL, NULL, &runState, &redrawRequest, NULL, NULL, NULL, NULL,
              NULL, NULL, NULL);
  CHECK(runState == 2);
  CHECK(redrawRequest == 0);

  runState = 0;
  RunZorbinax(NULL, 0, 100, 0.0, NULL, NULL, &runState, &redrawRequest, OnStatus, OnMove, OnAnalyze,
              OnMessage, OnPaintClusters, OnResetDisplay, NULL);
  CHECK(runState == 2);
  CHECK(sawFinished);

  StopZorbinax(NULL, 1000);

  runState = 0;
  StopZorbinax(&runState, -1);
  CHECK(runState == 1);

  /* A stopped run is not waited for: any sleep would take 100 ms. */
  runState = 2;
  clock_gettime(CLOCK_MONOTONIC, &start);
  StopZorbinax(&runState, 10000);
  CHECK(runState == 2);
  CHECK(SecondsSince(&start) < 0.1);

  printf("%s (%d messages, %d status reports)\n", failures == 0 ? "pass" : "FAIL", messageCount,
         statusCount);
  return failures == 0 ? 0 : 1;
}
