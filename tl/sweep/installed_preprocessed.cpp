// Every header the library installs, only preprocessed (its object is the
// preprocessor's output): the export table's test reads each header's
// declarations as the compiler sees them, those made through macros too.
#include "installed_headers.inc"
