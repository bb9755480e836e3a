// Search folders for file-layer tests: a temporary home folder (through XDG_DATA_HOME)
// and game-data folder (DV_HOME), with writers for loose files, archives and gzip members.
#pragma once
#include <zlib.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include "core/file.h"
#include "temp_dir.h"

struct FsFolders {
    TempDir tmp;
    std::string home;  // "<tmp>/xdg/Dirtvane/", not created until a test asks
    std::string data;  // "<tmp>/data/"

    FsFolders()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        data = tmp.file("data") + "/";
        home = tmp.file("xdg") + "/Dirtvane/";
        std::filesystem::create_directories(data);
        setenv("DV_HOME", tmp.file("data").c_str(), 1);
        fs_reset();
    }
    ~FsFolders() { fs_reset(); }

    // Writes folder + rel, creating its folders.
    static void put(const std::string& folder, const std::string& rel, const std::string& bytes)
    {
        std::filesystem::path p = folder + rel;
        std::filesystem::create_directories(p.parent_path());
        write_whole_file(p.string(), bytes);
    }
};

using Members = std::vector<std::pair<std::string, std::string>>;

// A .dvz archive: "size name" lines, "-", then the data back to back.
inline std::string make_dvz(const Members& members, const std::string& trailing = "")
{
    std::string out;
    for (auto& [name, data] : members) out += std::to_string(data.size()) + " " + name + "\n";
    out += "-\n";
    for (auto& m : members) out += m.second;
    return out + trailing;
}

inline std::string raw_deflate(const std::string& data)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

constexpr int GZ_FTEXT = 1, GZ_FHCRC = 2, GZ_FEXTRA = 4, GZ_FNAME = 8, GZ_FCOMMENT = 16;

// One gzip member with the optional header fields the flags ask for.
inline std::string make_gzip(const std::string& data, int flags = 0)
{
    std::string h = {'\x1f', '\x8b', 8, static_cast<char>(flags), 1, 2, 3, 4, 0, 3};
    if (flags & GZ_FEXTRA) h += std::string("\x05\x00" "AB\0" "CD", 7);
    if (flags & GZ_FNAME) h += std::string("original.name", 14);
    if (flags & GZ_FCOMMENT) h += std::string("a comment", 10);
    if (flags & GZ_FHCRC) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
        h += static_cast<char>(crc & 0xFF);
        h += static_cast<char>((crc >> 8) & 0xFF);
    }
    std::string out = h + raw_deflate(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (int i = 0; i < 4; i++) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; i++) out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    return out;
}

// Bytes that do not compress much, so gzip members span many input blocks.
inline std::string noisy_text(size_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>((i % 61 == 60) ? '\n' : 'a' + (seed >> 24) % 26);
    }
    return s;
}

// Everything left in the stream, read with fs_read in pieces of the given size.
inline std::string read_rest(Stream* s, size_t piece = 4096)
{
    std::string out, buf(piece, '\0');
    for (int guard = 0; guard < 1 << 22; guard++) {
        size_t n = fs_read(s, buf.data(), piece);
        if (n == 0) break;
        out.append(buf.data(), n);
    }
    return out;
}

inline std::string read_name(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return "<none>";
    std::string out = read_rest(s);
    fs_close(s);
    return out;
}
