// The same checks compiled as C++.
#include "consumer.c"
