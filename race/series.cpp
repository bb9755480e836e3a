// Points series.
// NOTE: a placeholder of the least behaviour: no series is loaded and none runs, so
// there is never a result to record; the points-series module replaces this file.
#include "race/series.h"

int series_load_all()
{
    return 1;
}

void series_record_result() {}
