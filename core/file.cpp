// The file layer: search folders, the name index over loose files and .dvz
// archive members, gzip members inflated on the fly, and the Stream functions.
#include "core/file.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include "platform/log.h"

// Finds and reads game files by name. The folder list is built once from the environment, and the
// name index once from those folders and their archives; both stay in globals until fs_reset.
// Opening an "@" name tries a direct path under the search folders first and, for read modes, then
// the sorted index. The Stream it fills holds a base, a limit and a delivered count, and reads
// pass through a one-byte pushback, then either the C file or the inflater's small window. Saving
// goes through a temporary file that is renamed at the end.
DynArray<FsEntry> g_fs_index;

namespace {

constexpr int kMaxFolders = 2;
constexpr int64_t kNoLimit = INT64_MAX;  // loose files and inflated data: 64-bit offsets throughout

char g_folder_text[kMaxFolders][FS_PATH_MAX];
// One slot more than there are folders, because loops over this list stop at its NULL.
const char* g_search_folders[kMaxFolders + 1];
char g_home_text[FS_PATH_MAX];
int g_home_known;
int g_folders_built;
int g_index_built;
DynArray<char*> g_fs_strings;     // every string the index owns
// The pointers are borrowed from strings held in g_fs_strings, so the list is valid no longer than
// those strings.
DynArray<const char*> g_fs_names; // distinct names, NULL-terminated

// 'r' may stand anywhere, so a leading '~' does not matter: "rb" gives 1, "r+b" and "wb" give 0.
int mode_is_read_only(const char* mode) { return strchr(mode, 'r') && !strchr(mode, '+'); }

void copy_cut(char* out, size_t size, const char* text)
{
    // Text that is too long is cut to size - 1 characters. size must be at least 1, since size - 1
    // would wrap round for 0.
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Adds "/Dirtvane/" to base when the whole path fits.
int make_home(const char* base)
{
    if (!base || base[0] != '/') return 0;  // a relative XDG_DATA_HOME is to be ignored
    return path_join(g_home_text, sizeof g_home_text, base, "/Dirtvane/");
}

void build_folders()
{
    if (g_folders_built) return;
    // Set before the work, so the environment is read once and later changes to it go unnoticed
    // until fs_reset.
    g_folders_built = 1;
    int n = 0;

    g_home_known = 0;
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    // An XDG_DATA_HOME that is relative or too long falls through to HOME in the same way as an
    // unset one.
    if (xdg && xdg[0] && make_home(xdg)) g_home_known = 1;
    else if (home && home[0]) {
        char base[FS_PATH_MAX];
        if (path_join(base, sizeof base, home, "/.local/share") && make_home(base)) g_home_known = 1;
    }
    // The home folder is added first and so gets index 0, ahead of the data folder. When no home
    // is known, the data folder takes index 0 itself.
    if (g_home_known) copy_cut(g_folder_text[n++], FS_PATH_MAX, g_home_text);

    // The game data: DV_HOME when set, else the folder of the program itself.
    const char* dv_home = getenv("DV_HOME");
    char data[FS_PATH_MAX] = "";
    // A DV_HOME that is set but is not a folder leaves data empty; the program's own folder is not
    // tried in its place.
    if (dv_home && dv_home[0]) {
        struct stat st;
        if (stat(dv_home, &st) == 0 && S_ISDIR(st.st_mode)) path_join(data, sizeof data, dv_home, "/");
    } else {
        char exe[FS_PATH_MAX];
        ssize_t len = readlink("/proc/self/exe", exe, sizeof exe);
        if (len > 0 && len < static_cast<ssize_t>(sizeof exe)) {  // a path that fills the buffer counts as not found
            // readlink writes no terminator of its own.
            exe[len] = 0;
            char* slash = strrchr(exe, '/');
            if (slash) {
                // Cutting after the last slash keeps the slash, which the relative names rely on:
                // "/opt/dv/game" becomes "/opt/dv/".
                slash[1] = 0;
                path_join(data, sizeof data, exe, "");
            }
        }
    }
    if (data[0]) copy_cut(g_folder_text[n++], FS_PATH_MAX, data);

    for (int i = 0; i < n; i++) g_search_folders[i] = g_folder_text[i];
    g_search_folders[n] = nullptr;
}

int folder_count()
{
    build_folders();
    int n = 0;
    while (g_search_folders[n]) n++;
    return n;
}

char* own_string(const char* text, size_t len)
{
    // Copies len bytes and hands the copy to g_fs_strings, which frees it later. When the copy
    // cannot be recorded there it is freed at once, so a non-null result is owned by the list and
    // callers must not free it.
    char* p = static_cast<char*>(malloc(len + 1));
    if (!p) return nullptr;
    memcpy(p, text, len);
    p[len] = 0;
    if (!dyn_push(g_fs_strings, p)) {
        free(p);
        return nullptr;
    }
    return p;
}

// Lists a folder recursively. Symlinked folders are not entered: a link loop or a link
// to "/" would otherwise make the scan endless or pull in the whole disk.
void fs_scan_folder(const char* folder, size_t root_len, int source)
{
    namespace fsys = std::filesystem;
    // With an error code the listing reports trouble here instead of throwing; a folder that
    // cannot be read adds nothing to the index.
    std::error_code ec;
    fsys::directory_iterator it(folder, ec);
    if (ec) return;
    for (; !ec && it != fsys::directory_iterator(); it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (leaf == "." || leaf == "..") continue;
        // The listed name is joined as it is, not through path_join: here '\' is a
        // character of a name, and turned into a separator a file called "\" would name
        // this folder again and recurse until the stack runs out.
        size_t flen = strlen(folder);
        bool slash = flen > 0 && folder[flen - 1] == '/';
        // Leaves room for the terminator: the joined path may have at most 1023 characters, and
        // longer ones are left out of the index.
        if (flen + (slash ? 0 : 1) + leaf.size() >= FS_PATH_MAX) continue;
        char path[FS_PATH_MAX];
        snprintf(path, sizeof path, "%s%s%s", folder, slash ? "" : "/", leaf.c_str());
        struct stat lst, st;
        // lstat looks at the link itself, so a link to a folder is not entered here and then fails
        // the regular-file test below. A link to a regular file passes that test and is indexed.
        if (lstat(path, &lst) != 0) continue;
        if (S_ISDIR(lst.st_mode)) {
            // root_len is passed on unchanged, so names stay relative to the search folder at any
            // depth: with "/data/" it is 6, and "/data/maps/a.dat" gets the name "maps/a.dat".
            fs_scan_folder(path, root_len, source);
            continue;
        }
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;  // only regular files open
        char* full = own_string(path, strlen(path));
        if (!full) continue;
        // path and name share one allocation, name pointing into its middle, so an entry's name
        // must not be freed by itself.
        FsEntry e{full, full + root_len, 0, static_cast<int64_t>(st.st_size), source};
        dyn_push(g_fs_index, e);
    }
}

// Frees the strings owned after the first keep entries (an archive that proved invalid).
void drop_strings_after(size_t keep)
{
    // Strings are appended in order, so a count taken earlier marks exactly those added since.
    for (size_t i = keep; i < g_fs_strings.count; i++) free(g_fs_strings.items[i]);
    g_fs_strings.count = keep;
}

int is_archive_name(const char* name)
{
    size_t n = strlen(name);
    // Something must stand before the suffix and the case must match: "a.dvz" passes, ".dvz" and
    // "a.DVZ" do not.
    return n > 4 && strcmp(name + n - 4, ".dvz") == 0;
}

// Reads an archive's header and appends its members; on any fault the members go again.
void read_archive(const char* path, int source)
{
    // Both counts are the marks to roll back to if the archive turns out to be damaged.
    size_t entries_before = g_fs_index.count, strings_before = g_fs_strings.count;
    const char* why = nullptr;
    FILE* f = fopen(path, "rb");
    struct stat st;
    if (!f) return;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return;
    }
    int64_t file_size = st.st_size, total = 0;
    char line[1024];
    for (;;) {
        if (!fgets(line, sizeof line, f)) {
            why = "no end of header";
            break;
        }
        size_t len = strlen(line);
        // fgets returns a piece without '\n' when a line has more than 1022 characters before it
        // or when the file stops inside a line. Either way the remaining header cannot be trusted
        // to line up.
        if (len == 0 || line[len - 1] != '\n') {
            why = "header line too long or cut";
            break;
        }
        // A line holding just "-" ends the header, and the members' data starts right after it.
        if (strcmp(line, "-\n") == 0) break;
        char* end;
        errno = 0;
        long long size = strtoll(line, &end, 10);
        if (end == line) {
            why = "header line without a size";
            break;
        }
        // The limit is written as a subtraction because total + size could itself overflow.
        if (errno == ERANGE || size < 0 || size > INT64_MAX - total) {
            why = "member size out of range";
            break;
        }
        // Where the member starts after the header; nameless members still take their room.
        int64_t start = total;
        total += size;
        // One separator byte, then the name up to the '\n'.
        const char* name = (*end == '\n') ? end : end + 1;
        // As large as line, so a cleaned name fits without a check of its own.
        char clean[1024];
        size_t k = 0;
        for (const char* p = name; *p && *p != '\n'; p++) {
            // Runs of '/' shrink to one, giving the form that loose names have: "maps//a" becomes
            // "maps/a".
            if (*p == '/' && k > 0 && clean[k - 1] == '/') continue;
            clean[k++] = *p;
        }
        clean[k] = 0;
        if (k == 0) continue;  // a nameless member only takes up space
        char* owned = own_string(clean, k);
        // total has already moved on, so the members that follow keep their right offsets even
        // when this one gets no memory.
        if (!owned) continue;
        // The offset counts from the end of the header for now, since the header's length is known
        // only after its last line. path is borrowed from the archive's own index entry.
        FsEntry e{path, owned, start, static_cast<int64_t>(size), source};
        if (!dyn_push(g_fs_index, e)) continue;
    }
    if (!why) {
        // The read position is now the header's length. For "5 a\n3 b\n-\n" it is 10, so a starts
        // at 10 and b at 15, and the file must have at least 18 bytes. Extra bytes after the last
        // member are accepted.
        int64_t header = ftello(f);
        if (header < 0 || total > file_size - header) why = "members run past the end of the file";
        else {
            for (size_t i = entries_before; i < g_fs_index.count; i++) g_fs_index.items[i].offset += header;
        }
    }
    fclose(f);
    if (why) {
        velk_log("Warning: archive '%.900s' is damaged (%s); its members are ignored\n", path, why);
        // Entries and strings are rolled back together, so no index entry is left pointing at a
        // freed name.
        g_fs_index.count = entries_before;
        drop_strings_after(strings_before);
    }
}

void build_name_list()
{
    g_fs_names.count = 0;
    for (size_t i = 0; i < g_fs_index.count; i++) {
        const char* name = g_fs_index.items[i].name;
        // The index is sorted by name, so equal names are neighbours and comparing with the last
        // one kept is enough.
        if (g_fs_names.count && strcmp(g_fs_names.items[g_fs_names.count - 1], name) == 0) continue;
        dyn_push(g_fs_names, name);
    }
    const char* end = nullptr;
    if (!dyn_push(g_fs_names, end)) {
        // No room for the terminator: give up the last name rather than the end mark.
        if (g_fs_names.count) g_fs_names.items[g_fs_names.count - 1] = nullptr;
    }
}

// Refuses "@" names that would leave the search folders.
int at_name_is_safe(const char* rel)
{
    if (rel[0] == '/' || rel[0] == '\\') return 0;
    const char* p = rel;
    while (*p) {
        // Looks at one part between separators at a time, with '/' and '\' both counting.
        // "maps/../x" is refused, while "a..b" and "..." pass because just a part of exactly two
        // dots climbs a folder.
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') q++;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return 0;
        p = *q ? q + 1 : q;
    }
    return 1;
}

void stream_clear(Stream* s)
{
    // Overwrites the fields without closing or freeing anything, so a stream that still holds a
    // file or an inflater must go through fs_close_stream first.
    s->file = nullptr;
    s->base = 0;
    s->limit = kNoLimit;
    s->delivered = 0;
    s->pushback = -1;
    s->gzip = 0;
    s->gz_budget = kNoLimit;
    s->gz_used = 0;
    s->gz_end = 0;
    s->gz_input_done = 0;
    memset(&s->zs, 0, sizeof s->zs);
    // Equal pointers mean an empty window, so the first read has to inflate.
    s->gz_read = s->gz_fill = s->gz_out;
    s->name[0] = 0;
}

FILE* open_regular(const char* path, const char* mode)
{
    struct stat st;
    // A missing path passes this test, which lets write modes create the file. An existing pipe or
    // device is turned away before fopen could block on it.
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;  // fopen would open a folder
    FILE* f = fopen(path, mode);
    if (!f) return nullptr;
    // Checked again on the open file, because the path may have come to name something else since
    // the stat.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Copies path to the first free "path.~N~".
int make_backup(const char* path)
{
    FILE* in = open_regular(path, "rb");
    if (!in) return 1;  // nothing to keep
    FILE* out = nullptr;
    char backup[FS_PATH_MAX];
    for (int i = 1; i <= 9999 && !out; i++) {
        snprintf(backup, sizeof backup, "%s.~%d~", path, i);
        struct stat st;
        // lstat also counts a dangling link as a taken number.
        if (lstat(backup, &st) == 0) continue;
        // "x" makes fopen fail if the file appeared after the lstat. That case moves on to the
        // next number, while any other error ends the search.
        out = fopen(backup, "wbx");
        if (!out && errno != EEXIST) break;
    }
    if (!out) {
        fclose(in);
        return 0;
    }
    // Static keeps 64 KB off the stack, at the price that all calls share the one block.
    static unsigned char block[65536];
    int ok = 1;
    size_t n;
    while (ok && (n = fread(block, 1, sizeof block, in)) > 0) ok = fwrite(block, 1, n, out) == n;
    ok = ok && !ferror(in);
    // fclose stands first so that it runs even after a failed copy, and its result counts because
    // buffered bytes may be written only then.
    ok = (fclose(out) == 0) && ok;
    fclose(in);
    // A partial copy is removed, and the caller then gives up before it opens the original for
    // writing.
    if (!ok) remove(backup);
    return ok;
}

int gz_begin(Stream* s);

// Step 5 of opening: a path, with folders made for writing, the backup mode and the ".gz" fallback.
int open_path(Stream* s, const char* path, const char* mode)
{
    size_t len = strlen(path);
    if (len >= FS_PATH_MAX) return 0;
    int read_only = mode_is_read_only(mode);
    // The result is ignored because a folder that could not be made shows up as a failed open
    // below.
    if (!read_only) fs_make_folders(path);
    FILE* f;
    if (mode[0] == '~') {
        // The copy must come before the open, since a "w" mode empties the file. The length limit
        // leaves room for the longest suffix: 1000 characters, 7 for ".~9999~" and the terminator
        // make 1008.
        if (len > 1000 || !make_backup(path)) return 0;
        f = open_regular(path, mode + 1);
    } else {
        f = open_regular(path, mode);
    }
    int gz = 0;
    if (!f && read_only) {
        // The longest path let through has 1019 characters; ".gz" and the terminator bring it to
        // 1023 bytes.
        if (len >= FS_PATH_MAX - 4) return 0;
        char gzpath[FS_PATH_MAX];
        snprintf(gzpath, sizeof gzpath, "%s.gz", path);
        f = open_regular(gzpath, mode[0] == '~' ? mode + 1 : mode);
        gz = 1;
    }
    if (!f) return 0;
    stream_clear(s);
    s->file = f;
    copy_cut(s->name, sizeof s->name, path);
    if (gz) {
        s->gzip = 1;
        if (!gz_begin(s)) {
            fclose(f);
            s->file = nullptr;
            return 0;
        }
    }
    return 1;
}

// Step 4 of opening: the first index entry named rel or rel + ".gz", without regard to case.
int open_indexed(Stream* s, const char* rel)
{
    size_t rlen = strlen(rel);
    for (size_t i = 0; i < g_fs_index.count; i++) {
        const FsEntry& e = g_fs_index.items[i];
        size_t nlen = strlen(e.name);
        int gz;
        // The length test comes first, which also keeps e.name + rlen in the ".gz" case inside the
        // string.
        if (nlen == rlen && strcasecmp(e.name, rel) == 0) gz = 0;
        else if (nlen == rlen + 3 && strncasecmp(e.name, rel, rlen) == 0 && strcasecmp(e.name + rlen, ".gz") == 0) gz = 1;
        else continue;
        FILE* f = open_regular(e.path, "rb");
        // The first match decides: if it cannot be opened, later entries of that name are not
        // tried.
        if (!f) return 0;
        if (fseeko(f, e.offset, SEEK_SET) != 0) {
            fclose(f);
            return 0;
        }
        stream_clear(s);
        s->file = f;
        // base and limit confine the stream to this member; without the limit, reads would run on
        // into the next member's bytes.
        s->base = e.offset;
        s->limit = e.size;
        snprintf(s->name, sizeof s->name, "%.120s:%.120s", e.path, e.name);
        if (gz) {
            s->gzip = 1;
            // For a gzip member the size bounds the compressed input instead. gz_begin lifts
            // limit, since the inflated data may be longer than the member.
            s->gz_budget = e.size;
            if (!gz_begin(s)) {
                fclose(f);
                s->file = nullptr;
                return 0;
            }
        }
        return 1;
    }
    return 0;
}

// ---- gzip ----

size_t gz_refill(Stream* s)
{
    if (s->gz_input_done) return 0;
    int64_t left = s->gz_budget - s->gz_used;
    // Stays within the budget, so the inflater is not fed the next member: with 20,000 bytes left,
    // the first call asks for 16,384 and the second for 3,616.
    size_t want = left < FS_GZ_IN_SIZE ? static_cast<size_t>(left) : FS_GZ_IN_SIZE;
    size_t n = want ? fread(s->gz_in, 1, want, s->file) : 0;
    s->gz_used += static_cast<int64_t>(n);
    if (n == 0) s->gz_input_done = 1;
    // gz_in is overwritten from its start, so a refill is allowed only when the inflater has used
    // up all earlier input.
    s->zs.next_in = s->gz_in;
    s->zs.avail_in = static_cast<uInt>(n);
    return n;
}

int gz_begin(Stream* s)
{
    // The gzip header is parsed by hand from this first block and has to fit in it completely. The
    // file must already be positioned at the start of the data.
    if (gz_refill(s) == 0) return 0;
    const unsigned char* p = s->gz_in;
    size_t n = s->zs.avail_in, at = 10;
    // The fixed part is 10 bytes: two magic bytes, method 8 for deflate, then the flags, whose top
    // three bits are reserved and must be zero.
    if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || p[3] >= 0x20) return 0;
    int flags = p[3];
    if (flags & 0x04) {
        if (at + 2 > n) return 0;
        // The length is stored low byte first: bytes 0x04 0x01 mean 260.
        size_t extra = p[at] | p[at + 1] << 8;
        at += 2;
        if (extra > n - at) return 0;
        at += extra;
    }
    // The file name and then the comment, in the order the format stores them; both end at a zero
    // byte.
    for (int bit : {0x08, 0x10}) {
        if (!(flags & bit)) continue;
        while (at < n && p[at]) at++;
        if (at >= n) return 0;  // the name or comment runs past the first block
        at++;
    }
    if (flags & 0x02) {
        if (at + 2 > n) return 0;
        at += 2;
    }
    s->zs.next_in = s->gz_in + at;
    s->zs.avail_in = static_cast<uInt>(n - at);
    s->zs.zalloc = Z_NULL;
    s->zs.zfree = Z_NULL;
    s->zs.opaque = Z_NULL;
    // Negative window bits select raw deflate, because the header has been skipped already and
    // zlib would otherwise look for one.
    if (inflateInit2(&s->zs, -15) != Z_OK) return 0;
    s->limit = kNoLimit;
    s->gz_read = s->gz_fill = s->gz_out;
    s->gz_end = 0;
    return 1;
}

// Inflates into out until it is full or the data ends; damaged or cut data ends it too,
// so a read never waits or spins on input that will not come.
size_t gz_inflate(Stream* s, unsigned char* out, size_t cap)
{
    if (s->gz_end || cap == 0) return 0;
    s->zs.next_out = out;
    s->zs.avail_out = static_cast<uInt>(cap);
    while (s->zs.avail_out > 0) {
        // inflate is still called when the refill brings nothing, as it may hold output from
        // earlier input.
        if (s->zs.avail_in == 0) gz_refill(s);
        uInt in_before = s->zs.avail_in, out_before = s->zs.avail_out;
        int ret = inflate(&s->zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            s->gz_end = 1;
            break;
        }
        // Z_BUF_ERROR only says that no progress was possible, which the check below sorts out.
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            velk_log("Warning: damaged gzip data in '%s'\n", s->name);
            s->gz_end = 1;
            break;
        }
        // Nothing moved in this round. With input used up, or input present that inflate will not
        // take, another round would be the same, so the stream is marked as ended.
        if (s->zs.avail_in == in_before && s->zs.avail_out == out_before) {
            if (s->gz_input_done || s->zs.avail_in > 0) {
                velk_log("Warning: gzip data in '%s' ends early\n", s->name);
                s->gz_end = 1;
                break;
            }
        }
    }
    // Bytes produced before damage was found are still returned.
    return cap - s->zs.avail_out;
}

// Reads from the 1,024-byte window, refilling it as needed; large reads inflate
// straight into the caller's buffer once the window is drained.
size_t gz_read(Stream* s, unsigned char* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        size_t have = static_cast<size_t>(s->gz_fill - s->gz_read);
        if (have > 0) {
            size_t take = have < n - done ? have : n - done;
            memcpy(out + done, s->gz_read, take);
            s->gz_read += take;
            done += take;
            continue;
        }
        if (s->gz_end) break;
        s->gz_read = s->gz_fill = s->gz_out;
        // A read of 3,000 bytes with 200 in the window copies those 200 and then inflates 2,800
        // directly. A remainder under 1,024 goes through the window, so the surplus is kept for
        // the next read.
        if (n - done >= FS_GZ_OUT_SIZE) {
            size_t want = n - done;
            // avail_out is a 32-bit count, so a huge request is served in pieces of at most 1 GiB.
            if (want > (1u << 30)) want = 1u << 30;
            size_t got = gz_inflate(s, out + done, want);
            done += got;
            if (got == 0) break;
            continue;
        }
        size_t got = gz_inflate(s, s->gz_out, FS_GZ_OUT_SIZE);
        s->gz_fill = s->gz_out + got;
        if (got == 0) break;
    }
    return done;
}

// One byte from the file or the inflater, counted as delivered; -1 at the end.
inline int raw_getc(Stream* s)
{
    if (s->delivered >= s->limit) return -1;
    int c;
    if (s->gzip) {
        if (s->gz_read < s->gz_fill) c = *s->gz_read++;
        else {
            unsigned char b;
            if (gz_read(s, &b, 1) != 1) return -1;
            c = b;
        }
    } else {
        // Takes no lock on the file, so a stream may be used by just one thread at a time.
        c = getc_unlocked(s->file);
        if (c == EOF) return -1;
    }
    s->delivered++;
    return c;
}

// Resolves an "@" name against search folder 0 alone, or copies a path; 0 when it cannot.
int resolve_home_name(char* out, size_t size, const char* name)
{
    if (name[0] != '@') {
        if (strlen(name) >= size) return 0;
        strcpy(out, name);
        return 1;
    }
    if (!at_name_is_safe(name + 1)) {
        velk_log("Warning: refused file name '%.900s'\n", name);
        return 0;
    }
    const char* folder = fs_search_folder(0);
    if (!folder) return 0;
    // The same limit as for opening an "@" name, so a name that is too long fails here too instead
    // of being cut by snprintf.
    if (strlen(folder) + strlen(name + 1) > FS_AT_PATH_MAX) return 0;
    snprintf(out, size, "%s%s", folder, name + 1);
    return 1;
}

}  // namespace

int fs_entry_compare(const void* a, const void* b)
{
    const FsEntry* x = static_cast<const FsEntry*>(a);
    const FsEntry* y = static_cast<const FsEntry*>(b);
    int c = strcmp(x->name, y->name);
    if (c) return c;
    // Gives -1, 0 or 1 without a subtraction that could overflow.
    return (x->source > y->source) - (x->source < y->source);
}

void fs_build_index()
{
    if (g_index_built) return;
    g_index_built = 1;
    int folders = folder_count();
    for (int i = 0; i < folders; i++) {
        // The relative name starts after the folder path, which ends in '/'.
        fs_scan_folder(g_search_folders[i], strlen(g_search_folders[i]), i);
    }
    // Folder listings come in no fixed order. Sorting first makes the archives' source numbers,
    // and so which duplicate member wins, depend on their names.
    if (g_fs_index.count) heap_sort(g_fs_index.items, g_fs_index.count, sizeof(FsEntry), fs_entry_compare);

    int source = folders;
    // Taken before the loop because read_archive appends to the index. Members that are themselves
    // named ".dvz" are therefore not opened as archives.
    size_t existing = g_fs_index.count;
    for (size_t i = 0; i < existing; i++) {
        if (!is_archive_name(g_fs_index.items[i].name)) continue;
        // Appending may move the index array, but path points to a separate string that stays
        // where it is.
        read_archive(g_fs_index.items[i].path, source++);
    }
    // The members were appended at the end, and both the name list and the choice of the first
    // match need them in sorted place.
    if (g_fs_index.count) heap_sort(g_fs_index.items, g_fs_index.count, sizeof(FsEntry), fs_entry_compare);
    build_name_list();
}

void fs_reset()
{
    // Index entries and names point into these strings, so all three lists go together. Pointers
    // got earlier from fs_list become invalid; open streams keep their own file and name.
    for (size_t i = 0; i < g_fs_strings.count; i++) free(g_fs_strings.items[i]);
    dyn_free(g_fs_strings);
    dyn_free(g_fs_index);
    dyn_free(g_fs_names);
    g_folders_built = 0;
    g_index_built = 0;
    g_home_known = 0;
    g_search_folders[0] = nullptr;
}

const char* fs_search_folder(int i)
{
    int n = folder_count();
    return (i >= 0 && i < n) ? g_search_folders[i] : nullptr;
}

const char* fs_home_folder()
{
    build_folders();
    return g_home_known ? g_home_text : nullptr;
}

const char* const* fs_list()
{
    fs_build_index();
    return g_fs_names.items;
}

int fs_open_stream(Stream* s, const char* name, const char* mode)
{
    // Cleared before any test, so a call that fails early still leaves a stream with no file in
    // it.
    stream_clear(s);
    fs_build_index();
    if (!name || !mode) return 0;
    if (name[0] != '@') return open_path(s, name, mode);
    const char* rel = name + 1;
    if (!at_name_is_safe(rel)) {
        velk_log("Warning: refused file name '%.900s'\n", name);
        return 0;
    }
    // The direct path comes before the index, so a file created after the index was built is still
    // found.
    for (int i = 0; const char* folder = fs_search_folder(i); i++) {
        if (strlen(folder) + strlen(rel) > FS_AT_PATH_MAX) continue;
        char path[FS_PATH_MAX];
        snprintf(path, sizeof path, "%s%s", folder, rel);
        if (open_path(s, path, mode)) return 1;
    }
    // Writing has no use for the index, as archive members cannot be written. For reads it also
    // catches loose files whose name differs in case.
    if (mode_is_read_only(mode) && open_indexed(s, rel)) return 1;
    stream_clear(s);
    return 0;
}

void fs_close_stream(Stream* s)
{
    if (!s) return;
    if (s->gzip) inflateEnd(&s->zs);
    if (s->file) fclose(s->file);
    // With both fields cleared, closing the same stream again does nothing.
    s->file = nullptr;
    s->gzip = 0;
}

Stream* fs_open(const char* name, const char* mode)
{
    Stream* s = static_cast<Stream*>(xmalloc(sizeof(Stream)));
    if (!fs_open_stream(s, name, mode)) {
        free(s);
        return nullptr;
    }
    return s;
}

void fs_close(Stream* s)
{
    if (!s) return;
    fs_close_stream(s);
    free(s);
}

int fs_getc(Stream* s)
{
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    return raw_getc(s);
}

int fs_peekc(Stream* s)
{
    // The peeked byte is already counted in delivered. At the end pushback stays -1, so the next
    // call asks the source again.
    if (s->pushback < 0) s->pushback = raw_getc(s);
    return s->pushback;
}

char* fs_gets(Stream* s, char* buffer, int size)
{
    if (size < 1) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = fs_getc(s);
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    // NULL means the data ended before any byte was read. With size 1 there is room for the
    // terminator alone, so the result is an empty string and nothing is read.
    if (n == 0 && size > 1) return nullptr;
    return buffer;
}

size_t fs_read(Stream* s, void* buffer, size_t n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    if (n == 0) return 0;
    // A peeked byte comes first and was counted when it was peeked, so it is returned even when
    // the limit has been reached.
    if (s->pushback >= 0) {
        out[done++] = static_cast<unsigned char>(s->pushback);
        s->pushback = -1;
    }
    int64_t left = s->limit - s->delivered;
    if (left <= 0) return done;
    size_t want = n - done;
    // With a limit of 100 and 98 delivered, a request for 10 bytes is cut to 2.
    if (static_cast<uint64_t>(want) > static_cast<uint64_t>(left)) want = static_cast<size_t>(left);
    size_t got = s->gzip ? gz_read(s, out + done, want) : fread(out + done, 1, want, s->file);
    s->delivered += static_cast<int64_t>(got);
    return done + got;
}

int fs_seek(Stream* s, int64_t offset)
{
    // Inflated data cannot be repositioned, and an offset equal to the limit is refused too, so a
    // member's end is not a valid target.
    if (s->gzip || offset < 0 || offset >= s->limit) return 0;
    if (s->base > INT64_MAX - offset) return 0;
    if (fseeko(s->file, s->base + offset, SEEK_SET) != 0) return 0;
    // A peeked byte belongs to the old position and would otherwise be returned first after the
    // seek.
    s->pushback = -1;
    s->delivered = offset;
    return 1;
}

int fs_putc(Stream* s, int byte) { return putc(byte, s->file) != EOF; }

int fs_puts(Stream* s, const char* text) { return fputs(text, s->file); }

size_t fs_write(Stream* s, const void* data, size_t n) { return fwrite(data, 1, n, s->file); }

int fs_printf(Stream* s, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = vfprintf(s->file, format, args);
    va_end(args);
    return r;
}

int fs_flush(Stream* s) { return fflush(s->file); }

int fs_rename(const char* from, const char* to)
{
    char a[FS_PATH_MAX], b[FS_PATH_MAX];
    if (!resolve_home_name(a, sizeof a, from) || !resolve_home_name(b, sizeof b, to)) return 0;
    if (strlen(a) > FS_AT_PATH_MAX || strlen(b) > FS_AT_PATH_MAX) return 0;
    return rename(a, b) == 0;
}

int fs_rename_new(const char* from, const char* to)
{
    char a[FS_PATH_MAX], b[FS_PATH_MAX];
    if (!resolve_home_name(a, sizeof a, from) || !resolve_home_name(b, sizeof b, to)) return 0;
    if (strlen(a) > FS_AT_PATH_MAX || strlen(b) > FS_AT_PATH_MAX) return 0;
    // The kernel checks and renames in one step, so no other process can create the target in
    // between.
    if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return -1;
    // Just these errors mean that the flag is not supported; any other one is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return 0;
    // A file system without the no-replace flag: a hard link never replaces either.
    if (link(a, b) != 0) return errno == EEXIST ? -1 : 0;
    if (unlink(a) != 0) {
        // Takes the new link away again, so the file is left under its old name alone.
        unlink(b);
        return 0;
    }
    return 1;
}

int fs_make_folders(const char* path)
{
    size_t len = strlen(path);
    if (len >= FS_PATH_MAX) return 0;
    char buf[FS_PATH_MAX];
    memcpy(buf, path, len + 1);
    int ok = 1;
    // Starts at 1 so that a leading '/' is not cut to an empty path. The part after the last '/'
    // is taken as a file name: "/a/b/c.txt" makes "/a" and "/a/b".
    for (size_t i = 1; i < len; i++) {
        if (buf[i] != '/' || buf[i - 1] == '/') continue;
        buf[i] = 0;
        struct stat st;
        // An existing folder, or a link to one, counts as success. The loop goes on after a
        // failure, and the result still reports it.
        if (mkdir(buf, 0755) != 0 && !(errno == EEXIST && stat(buf, &st) == 0 && S_ISDIR(st.st_mode))) ok = 0;
        buf[i] = '/';
    }
    return ok;
}

void fs_open_home_folder()
{
    const char* home = fs_home_folder();
    if (!home) {
        velk_log("Can't open the home folder: there is none\n");
        return;
    }
    fs_make_folders(home);
    char path[FS_PATH_MAX];
    copy_cut(path, sizeof path, home);
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/') path[--len] = 0;

    // Two forks, so the opener is never our child to wait for; a close-on-exec pipe
    // tells whether xdg-open could be started at all.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        velk_log("Can't open the home folder: %s\n", strerror(errno));
        return;
    }
    pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        velk_log("Can't open the home folder: %s\n", strerror(errno));
        return;
    }
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            char* argv[] = {const_cast<char*>("xdg-open"), path, nullptr};
            // On success this does not return, and close-on-exec shuts the pipe without a byte. On
            // failure the error number goes through the pipe to the parent.
            execvp("xdg-open", argv);
            int e = errno;
            ssize_t w = write(pipefd[1], &e, sizeof e);
            (void)w;
            // _exit leaves out the exit handlers and the buffered output that were copied from the
            // parent.
            _exit(127);
        }
        if (grandchild < 0) {
            int e = errno;
            ssize_t w = write(pipefd[1], &e, sizeof e);
            (void)w;
        }
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would not see the end of the pipe.
    close(pipefd[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t r;
    while ((r = read(pipefd[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(pipefd[0]);
    // A whole int arrives only when the second fork or the exec failed; an empty read means that
    // xdg-open was started.
    if (r == static_cast<ssize_t>(sizeof e)) velk_log("Can't open the home folder with xdg-open: %s\n", strerror(e));
}

int path_join(char* out, size_t out_size, const char* a, const char* b)
{
    if (!out || out_size == 0) return 0;
    // Built in a scratch buffer, so out may be a or b.
    char buf[4096];
    size_t k = 0;
    for (const char* part : {a, b}) {
        for (const char* p = part; p && *p; p++) {
            char c = (*p == '\\') ? '/' : *p;
            // Looks at the last character written, so the seam between the parts is covered as
            // well: "/a/" and "/b" give "/a/b".
            if (c == '/' && k > 0 && buf[k - 1] == '/') continue;
            // The + 1 keeps a place for the terminator in both buffers.
            if (k + 1 >= out_size || k + 1 >= sizeof buf) {
                out[0] = 0;
                return 0;
            }
            buf[k++] = c;
        }
    }
    memcpy(out, buf, k);
    out[k] = 0;
    return 1;
}

int fs_name_is_plain(const char* name)
{
    if (!name || !name[0]) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    return strpbrk(name, "/\\") == nullptr;
}

Stream* fs_save_begin(const char* name)
{
    char path[FS_PATH_MAX], tmp[FS_PATH_MAX];
    if (!resolve_home_name(path, sizeof path, name)) return nullptr;
    // The temporary file lies next to its target, so the later rename stays within one folder.
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= static_cast<int>(sizeof tmp)) return nullptr;
    return fs_open(tmp, "wb");
}

int fs_save_end(Stream* s, const char* name, int ok)
{
    if (!s) return 0;
    char path[FS_PATH_MAX], tmp[FS_PATH_MAX];
    // The temporary name is worked out again from name, so it must be the same one that was given
    // to fs_save_begin.
    int named = resolve_home_name(path, sizeof path, name) &&
                snprintf(tmp, sizeof tmp, "%s.tmp", path) < static_cast<int>(sizeof tmp);
    // fflush passes the C library's buffer to the system first, since the fsync below covers only
    // what the system already has.
    ok = ok && named && fflush(s->file) == 0 && !ferror(s->file);
    // The data must be on disk before the rename replaces the old file.
    ok = ok && fsync(fileno(s->file)) == 0;
    ok = (fclose(s->file) == 0) && ok;
    // The file is closed already; with the field cleared, fs_close just frees the stream.
    s->file = nullptr;
    fs_close(s);
    if (!named) return 0;
    if (ok && rename(tmp, path) == 0) return 1;
    // On any failure the old file is left as it was and the temporary one goes.
    remove(tmp);
    return 0;
}
