// Racing-line files and the bookkeeping of the line tables.
// NOTE: only the --learn switch exists yet; the files, the tables and the learning come
// with the racing-line module.
#pragma once

// --learn / --nolearn: the tables are written back only while set (on by default).
extern int g_learn_lines;
