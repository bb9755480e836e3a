// Bikes in tests: an ODE world, a GL context for the skins, the built game data as the
// data folder and a temporary home folder (search folder 0) for fixture files.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "gl_context.h"
#include "core/msglog.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "temp_dir.h"

struct BikeWorld {
    TempDir tmp;
    std::string home;
    TestGlContext gl;

    BikeWorld()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        home = tmp.file("xdg") + "/Dirtvane/";
        std::filesystem::create_directories(home);
        fs_reset();
        startup_physics_open();
    }
    ~BikeWorld()
    {
        startup_physics_close();
        fs_reset();
    }

    // A member of the built archive, or "" when it has none.
    static std::string archive_member(const std::string& name)
    {
        std::string dvz = read_whole_file(std::string(DV_GAME_DIR) + "/zzzz.dvz");
        size_t pos = 0, offset = 0, found = std::string::npos, size = 0;
        while (pos < dvz.size()) {
            size_t end = dvz.find('\n', pos);
            if (end == std::string::npos) return "";
            std::string line = dvz.substr(pos, end - pos);
            pos = end + 1;
            if (line == "-") break;
            size_t blank = line.find(' ');
            size_t n = std::stoul(line.substr(0, blank));
            if (line.substr(blank + 1) == name) found = offset, size = n;
            offset += n;
        }
        return found == std::string::npos ? "" : dvz.substr(pos + found, size);
    }

    void put_home(const std::string& rel, const std::string& bytes)
    {
        std::filesystem::path p = home + rel;
        std::filesystem::create_directories(p.parent_path());
        write_whole_file(p.string(), bytes);
        fs_reset();  // the index is built once; let it see the new file
    }
};

// Whether the message ring holds a line containing text.
inline bool msglog_has(const char* text)
{
    for (int i = 0; i < MSGLOG_LINES; i++)
        if (strstr(g_msglog_lines[i], text)) return true;
    return false;
}
