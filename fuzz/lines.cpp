// Fuzz target for the racing-line file reader: any bytes as a "ct03" file over tables of
// three sections, then what the game does with what was read (writing it back, planning
// routes over it, choosing a slot to replace).
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "core/file.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"
#include "terrain/gates.h"

namespace {

const std::string& scratch_name()
{
    static std::string name = [] {
        char pattern[] = "/tmp/dvfuzz-lines-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        return std::string(pattern);
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& name = scratch_name();
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // One first-lap section and two normal-lap ones, as the gate reader would size them.
    gates_free();
    g_firstlap_sections = 1;
    g_normallap_sections = 2;
    g_racing_lines = static_cast<RacingLine*>(std::calloc(3 * RACING_LINE_SLOTS, sizeof(RacingLine)));
    g_racing_line_aux = static_cast<int*>(std::calloc(3 * 3, sizeof(int)));
    lines_clear();
    lines_read(name.c_str());

    autopilot_plan_all();
    for (int s = 0; s < 3; s++) autopilot_pick_slot(lines_section(s));
    // Written back without the save's fsync, which would slow the fuzzing down.
    std::string out = name + ".out";
    if (Stream* s = fs_open(out.c_str(), "wb")) {
        lines_write(s);
        fs_close(s);
    }
    std::remove(out.c_str());
    gates_free();
    return 0;
}
