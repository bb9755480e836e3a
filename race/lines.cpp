// Racing-line files and the bookkeeping of the line tables.
// NOTE: only the --learn switch exists yet; the racing-line module replaces this file.
#include "race/lines.h"

int g_learn_lines = 1;
