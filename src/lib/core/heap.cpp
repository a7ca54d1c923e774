#include "lib/core/heap.h"

#include <malloc.h>

namespace tavrin {

void release_free_heap() { (void)::malloc_trim(0); }

}  // namespace tavrin
