// Runs every registered generator, packs the archive members into "zzzz.dvz" and
// writes the expected game-data digest as a source file for the program.
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include "core/digest.h"
#include "tools/dvbuild/builder.h"

namespace {

// The list is built on the first call, so build_register works even from a static initialiser that
// runs before main, whatever order the files are initialised in.
std::vector<DataGenerator>& generators()
{
    static std::vector<DataGenerator> list;
    return list;
}

std::map<std::string, Bytes>& members()
{
    static std::map<std::string, Bytes> m;  // ordered by name, so the archive is the same every run
    return m;
}

// Returns 1 when the file already holds these bytes or was replaced, 0 on failure. An unchanged
// file keeps its modification time, so build steps that depend on it needn't rerun.
int write_if_changed(const std::string& path, const Bytes& bytes)
{
    // build_read_file gives empty bytes for a missing file too, so without the exists test an
    // empty file would never be created.
    if (build_read_file(path) == bytes && std::filesystem::exists(path)) return 1;
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "dvbuild: can't write %s\n", tmp.c_str());
        return 0;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a short write. It also
    // flushes buffered data, so a full disk may show up only here.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "dvbuild: can't write %s\n", path.c_str());
        remove(tmp.c_str());
        return 0;
    }
    return 1;
}

// Members "a" of 3 bytes and "b" of 5 give the header "3 a\n5 b\n-\n", 10 bytes long, so "b"
// starts at offset 13. No offsets are stored: both loops must walk the map in the same order.
Bytes pack_archive()
{
    // Header lines "size path\n", ended by "-\n"; the members follow back to back.
    std::string header;
    for (auto& [name, data] : members()) header += std::to_string(data.size()) + " " + name + "\n";
    header += "-\n";
    Bytes out(header.begin(), header.end());
    for (auto& [name, data] : members()) out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

// Call this before main starts its generator loop, since growing the list there would invalidate
// the loop's iterators.
int build_register(const DataGenerator& gen)
{
    generators().push_back(gen);
    return 1;
}

// A second call with the same name replaces the earlier bytes.
void build_add_member(const std::string& name, Bytes bytes) { members()[name] = std::move(bytes); }

// Returns null for an unknown name. The pointer stays valid while other members are added, because
// map nodes don't move.
const Bytes* build_member(const std::string& name)
{
    auto it = members().find(name);
    return it == members().end() ? nullptr : &it->second;
}

Bytes build_read_file(const std::string& path)
{
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

int build_write_file(const BuildContext& ctx, const std::string& relpath, const Bytes& bytes)
{
    // relpath must be relative: joining an absolute path would discard ctx.out.
    std::filesystem::path p = std::filesystem::path(ctx.out) / relpath;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) {
        fprintf(stderr, "dvbuild: can't make %s\n", p.parent_path().c_str());
        return 0;
    }
    return write_if_changed(p.string(), bytes);
}

int main(int argc, char** argv)
{
    std::string out = ".", digest_source, scratch;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else if (!strcmp(argv[i], "--digest-source") && i + 1 < argc) digest_source = argv[++i];
        else if (!strcmp(argv[i], "--scratch") && i + 1 < argc) scratch = argv[++i];
        else {
            fprintf(stderr, "usage: dvbuild --out FOLDER [--scratch FOLDER] [--digest-source FILE]\n");
            return 2;
        }
    }
    BuildContext ctx;
    ctx.out = out + "/";
    // The scratch folder lies outside the game-data folder unless none is given.
    ctx.scratch = (scratch.empty() ? ctx.out + "dvbuild-scratch" : scratch) + "/";
    std::error_code ec;
    std::filesystem::remove_all(ctx.scratch, ec);
    std::filesystem::create_directories(ctx.scratch, ec);

    auto& gens = generators();
    // Ties in order are settled by name, so the run order doesn't depend on the order of
    // registration.
    std::sort(gens.begin(), gens.end(), [](const DataGenerator& a, const DataGenerator& b) {
        return a.order != b.order ? a.order < b.order : strcmp(a.name, b.name) < 0;
    });
    // Generators run one after another, so a later one can fetch an earlier one's output with
    // build_member.
    for (auto& g : gens) {
        if (!g.run(ctx)) {
            fprintf(stderr, "dvbuild: generator '%s' failed\n", g.name);
            return 1;
        }
    }

    Bytes archive = pack_archive();
    if (!write_if_changed(ctx.out + "zzzz.dvz", archive)) return 1;

    // The program carries the digest of the archive's first 1,048,576 bytes.
    Ripemd160 rmd;
    ripemd160_init(&rmd);
    ripemd160_update(&rmd, archive.data(), std::min<size_t>(archive.size(), 1048576));
    ripemd160_final(&rmd);
    // 20 digest bytes make 40 hex digits plus the final null. Each snprintf writes two digits and
    // a null, which the next pair overwrites.
    char hex[41];
    for (int i = 0; i < 20; i++) snprintf(hex + 2 * i, 3, "%02x", rmd.digest[i]);
    if (!digest_source.empty()) {
        std::filesystem::create_directories(std::filesystem::path(digest_source).parent_path(), ec);
        std::string src = "// Made by dvbuild: the digest of the first 1,048,576 bytes of zzzz.dvz.\n"
                          "#include \"core/gamedata.h\"\n\n"
                          "const char* gamedata_expected_digest() { return \"" + std::string(hex) + "\"; }\n";
        if (!write_if_changed(digest_source, Bytes(src.begin(), src.end()))) return 1;
    }
    // Reached only on success; a failed run leaves its scratch files in place until the next run
    // removes them.
    std::filesystem::remove_all(ctx.scratch, ec);
    printf("dvbuild: %zu archive members, %zu bytes, digest %s\n", members().size(), archive.size(), hex);
    return 0;
}
