// Every multiplayer-client fuzz target's corpus, replayed through the same harness the
// fuzzer runs: a datagram that once broke the client keeps being tried.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "fuzz/client_fuzz.h"

TEST(ClientFuzzCorpus, EveryTargetReplaysItsCorpus)
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(__FILE__).parent_path() / "../../fuzz";
    for (const ClientFuzzTarget& t : g_client_fuzz_targets) {
        int files = 0;
        for (const char* folder : {"corpus", "regressions"}) {
            fs::path dir = root / folder / t.name;
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            for (const auto& e : fs::directory_iterator(dir)) {
                std::ifstream in(e.path(), std::ios::binary);
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(client_fuzz_target(t.name, bytes.data(), bytes.size()), 0) << e.path();
                files++;
            }
        }
        EXPECT_GT(files, 0) << t.name << " has no seeds";
    }
    client_reset();
}
