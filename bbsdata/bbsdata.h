// The host data library: share-aware file I/O, the host records and the
// MWORK files.
#pragma once

#include "bbsdata/fsio.h"
#include "bbsdata/mwork.h"
#include "bbsdata/records.h"

// Puts every global of the library back to its start (closing its streams).
void bbsdataReset();
