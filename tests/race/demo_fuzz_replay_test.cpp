// The demo fuzz target's corpus, replayed through the harness the fuzzer runs: a file
// that once broke the reader keeps being tried.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include "fuzz/demo_fuzz.h"

TEST(DemoFuzzCorpus, EverySeedReplays)
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(__FILE__).parent_path() / "../../fuzz";
    int files = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        fs::path dir = root / folder / "demo";
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(demo_fuzz_one(bytes.data(), bytes.size()), 0) << e.path();
            files++;
        }
    }
    EXPECT_GT(files, 0) << "no seeds";
}
