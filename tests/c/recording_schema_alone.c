/* The recording's layout alone as C11: it needs nothing else, and every name of its list is a
 * string literal. */
#include "recording_schema.h"

#define QEL_REC_IS_NAME(name) _Static_assert(sizeof(QEL_REC_##name) > 1, #name " names something");
QEL_REC_SCHEMA_NAMES(QEL_REC_IS_NAME)
