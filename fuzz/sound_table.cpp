// "SOUNDTABLE" sample tables: the input is the table file, read with the raw sample files
// of the fixture folder ("@a.raw", "@odd.raw", "@one.raw", "@empty.raw"); a table that
// loads is checked and then played by a description that names it.
#include "fuzz/sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SoundFuzz f;
    f.put("in.table", std::string(reinterpret_cast<const char*>(data), size));
    const SoundTable* t = sound_table_get("@in.table");
    if (t) {
        if (t->rows < 1 || t->rows > SOUND_TABLE_MAX_KEYS || t->columns < 1 || t->columns > SOUND_TABLE_MAX_KEYS) abort();
        for (int i = 0; i < t->rows * t->columns; i++) {
            const SoundCell& c = t->cells[i];
            if (!c.samples || c.count < 1 || c.period < 1 || (c.remap_count > 0) != (c.remap != nullptr)) abort();
            for (int k = 0; k < c.remap_count; k++)
                if (c.remap[k] < 0 || c.remap[k] >= c.period) abort();
            // Keys strictly ascending along rows and columns.
            if (i >= t->columns && !(c.row_key > t->cells[i - t->columns].row_key)) abort();
            if (i % t->columns && !(c.column_key > t->cells[i - 1].column_key)) abort();
        }
    }
    sound_tables_free();
    f.put("in.braap", "soundtable @in.table\npipe 0.3 0.2 -0.5 0 15\n");
    f.play("@in.png");
    return 0;
}
