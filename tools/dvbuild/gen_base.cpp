// The archive's first members: a description of the data and its version, so the
// archive and its digest exist before any asset generator does.
#include "tools/dvbuild/builder.h"

namespace {

Bytes text_bytes(const char* text)
{
    Bytes b;
    for (const char* p = text; *p; p++) b.push_back(static_cast<uint8_t>(*p));
    return b;
}

int gen_base(BuildContext&)
{
    build_add_member("readme.txt",
                     text_bytes("Dirtvane game data\n"
                                "\n"
                                "zzzz.dvz holds the assets the game loads: a text header of\n"
                                "\"size name\" lines ended by a line \"-\", then the members back to back.\n"
                                "Every member is made by the data builder (tools/dvbuild) from code;\n"
                                "the game checks the digest of the archive's first megabyte at start-up.\n"
                                "Files in the home folder or loose beside the program take precedence.\n"));
    build_add_member("version.txt", text_bytes("1\n"));
    return 1;
}

}  // namespace

DV_DATA_GENERATOR("base", 0, gen_base);
