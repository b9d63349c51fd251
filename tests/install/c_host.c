/* A host written in C: includes the public header alone (built as C99 with
 * -pedantic, warnings as errors), links with the transfer library and calls
 * vantryTransfer as a host does. Arguments: the sample old history and a
 * fresh folder to work in. Exit 0 when every call gave what the header
 * promises. */
#include <stdio.h>
#include <string.h>

#include "vantry_transfer.h"

/* The declaration and the pointer type agree (a mismatch is an error here). */
static const vantryTransferFn kEntry = &vantryTransfer;

static int g_failures = 0;

static void Expect(const char* what, int32_t got, int32_t want) {
  if (got != want) {
    fprintf(stderr, "c_host: %s: %d, want %d\n", what, (int)got, (int)want);
    ++g_failures;
  }
}

static long FileSize(const char* path) {
  long size = -1;
  FILE* file = fopen(path, "rb");
  if (file != NULL) {
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    fclose(file);
  }
  return size;
}

int main(int argc, char** argv) {
  char store[4096];
  char missing[4096];
  if (argc != 3 || strlen(argv[2]) > 4000) {
    fprintf(stderr, "usage: c_host OLD_HISTORY FOLDER\n");
    return 2;
  }
  sprintf(store, "%s/history.db", argv[2]);
  sprintf(missing, "%s/no-such-history.xml", argv[2]);
  remove(store);

  Expect("the sample", vantryTransfer(argv[1], 0, 0, store), 0);
  if (FileSize(store) <= 0) {
    fprintf(stderr, "c_host: the store %s was not written\n", store);
    ++g_failures;
  }
  /* Through the pointer type, with the reserved words set: never read. */
  Expect("the sample again, by pointer", kEntry(argv[1], 7, 9, store), 0);
  /* A missing old file gives the default content and 0. */
  Expect("a missing old file", vantryTransfer(missing, 0, 0, store), 0);
  /* A folder cannot be read as the old file: -1. */
  Expect("a folder as the old file", vantryTransfer(argv[2], 0, 0, store), -1);
  return g_failures == 0 ? 0 : 1;
}
