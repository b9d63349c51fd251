// The C host built as C++: the public header must compile there as well,
// with C linkage for vantryTransfer.
#include "c_host.c"
