// One whole transfer of an old history into a store that keeps nothing, as
// a process of its own: for the peak memory of the transfer itself, without
// a real store's caches (e.g. /usr/bin/time -v bench/transfer_only FILE).
#include <cstdio>

#include "tests/support/null_store.h"
#include "transfer/transfer_sequence.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: transfer_only OLD_HISTORY\n");
    return 2;
  }
  vantry::NullStore store;
  return vantry::RunTransfer(store, argv[1], "null") == 0 ? 0 : 1;
}
