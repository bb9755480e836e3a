// The file layer: one name space over the search folders and the members of their
// .dvz archives, gzip members inflated on the fly, and Streams with their own reads.
// Names that begin with "@" are looked up in the search folders (read) or name the
// home folder (write); any other name is an ordinary path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>
#include "core/mem.h"

constexpr int FS_GZ_IN_SIZE = 16384;
constexpr int FS_GZ_OUT_SIZE = 1024;
constexpr int FS_PATH_MAX = 1024;      // every path buffer of the layer; longer paths fail
constexpr int FS_AT_PATH_MAX = 511;    // folder + "@" name; longer ones fail rather than being cut

// One entry of the name index: a loose file or an archive member.
struct FsEntry {
    const char* path;  // the file that holds the data (for a member, its archive)
    const char* name;  // relative name below the search folder, or the member's name
    int64_t offset;    // of the data in that file (0 for a loose file)
    int64_t size;
    int source;        // search folder index; archives number on after the folders
};

// Sorted by name (byte order), then by source number, so a loose file comes
// before an archive member of the same name and the home folder before the data folder.
extern DynArray<FsEntry> g_fs_index;
int fs_entry_compare(const void* a, const void* b);
void fs_build_index();

struct Stream {
    FILE* file;
    int64_t base;        // offset of the data in the file (an archive member's offset)
    int64_t limit;       // bytes that may be delivered
    int64_t delivered;   // read position relative to base
    int pushback;        // -1 when none
    int gzip;
    int64_t gz_budget;   // compressed bytes available
    int64_t gz_used;
    int gz_end;
    z_stream zs;
    unsigned char gz_in[FS_GZ_IN_SIZE];
    unsigned char gz_out[FS_GZ_OUT_SIZE];
    unsigned char* gz_read;  // read pointer into gz_out
    unsigned char* gz_fill;  // end of the inflated bytes in gz_out
    int gz_input_done;       // the compressed input is used up (budget or end of file)
    char name[256];          // what was opened, cut; for warnings only
};

Stream* fs_open(const char* name, const char* mode);
void fs_close(Stream* s);
int fs_open_stream(Stream* s, const char* name, const char* mode);
void fs_close_stream(Stream* s);

int fs_getc(Stream* s);
int fs_peekc(Stream* s);
char* fs_gets(Stream* s, char* buffer, int size);
size_t fs_read(Stream* s, void* buffer, size_t n);
int fs_seek(Stream* s, int64_t offset);

int fs_putc(Stream* s, int byte);
int fs_puts(Stream* s, const char* text);
size_t fs_write(Stream* s, const void* data, size_t n);
int fs_printf(Stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fs_flush(Stream* s);

int fs_rename(const char* from, const char* to);
// Renames like fs_rename but never over an existing file: 1 on success, -1 when to
// exists already, 0 on any other failure (nothing changed in either case).
int fs_rename_new(const char* from, const char* to);
// Distinct relative names of the index, NULL-terminated, in byte order.
const char* const* fs_list();
void fs_open_home_folder();
// The i-th search folder (with a trailing '/'), or NULL past the end.
const char* fs_search_folder(int i);
// The home folder (with a trailing '/', maybe not created yet), or NULL when there is none.
const char* fs_home_folder();
// Creates every prefix of path that ends at a '/'; 1 on success.
int fs_make_folders(const char* path);

// Concatenates a and b into out, '\' becoming '/' and runs of '/' collapsing;
// 0 (out empty) when it does not fit.
int path_join(char* out, size_t out_size, const char* a, const char* b);
// 1 when a name taken from a console, a demo header or a server stays inside its
// folder: no "..", no absolute path, no separator.
int fs_name_is_plain(const char* name);

// Writes a player's file safely: data goes to name + ".tmp" and replaces name only
// when every byte was written. fs_save_begin returns the temporary stream;
// fs_save_end closes it and renames on success (ok != 0), else removes it. 1 on success.
Stream* fs_save_begin(const char* name);
int fs_save_end(Stream* s, const char* name, int ok);

// Forgets the search folders and the index so the next use builds them again
// (tests change DV_HOME and the home folder between cases).
void fs_reset();
