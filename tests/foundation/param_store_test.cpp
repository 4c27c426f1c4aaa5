#include "foundation/param_store.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(ParamStore, SetAndGetCases)
{
    struct Step {
        const char* key;
        const char* set; // nullptr: read only
        const char* expected;
    };
    const Step steps[] = {
        {"ps_never_set", nullptr, ""},
        {"ps_output_dir", "/data/out", "/data/out"},
        {"ps_output_dir", "/data/out2", "/data/out2"}, // a second set replaces the value
        {"ps_Alpha", "1", "1"},
        {"ps_alpha", nullptr, ""}, // keys are case-sensitive
        {"ps_alpha", "2", "2"},
        {"ps_Alpha", nullptr, "1"},
        {"ps_empty", "", ""}, // set to empty reads like absent
        {"ps_umlaut_\xe4", "\xfc", "\xfc"}, // local 8-bit bytes
        {"ps_never_set", nullptr, ""}, // reading did not insert anything that now has a value
    };
    for (const Step& s : steps) {
        if (s.set) set_param(s.key, s.set);
        EXPECT_EQ(get_param(s.key), s.expected) << s.key;
    }
    // Converting an absent numeric key gives 0.
    EXPECT_EQ(std::atoi(get_param("ps_multi_az_absent").c_str()), 0);
    EXPECT_EQ(std::atof(get_param("ps_threshold_absent").c_str()), 0.0);
}

// Readers on several threads while one writer keeps replacing a long value: every
// read is a whole value that was written, never a mix of two.
TEST(ParamStore, ConcurrentReadersSeeWholeValues)
{
    auto value_of = [](int n) { return std::to_string(n) + std::string(200, 'x') + std::to_string(n); };
    set_param("ps_concurrent", value_of(0));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0}, started{0};
    constexpr int kReaders = 4;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            ++started;
            do {
                const std::string v = get_param("ps_concurrent");
                const size_t first_x = v.find('x');
                const size_t last_x = v.rfind('x');
                if (first_x == std::string::npos || last_x - first_x != 199 ||
                    v.substr(0, first_x) != v.substr(last_x + 1))
                    ++bad;
                ++reads;
            } while (!done.load());
        });
    // The writer starts once every reader runs, so reads and writes really overlap
    // even on a loaded machine.
    while (started.load() < kReaders) std::this_thread::yield();
    for (int n = 1; n <= 2000; ++n) set_param("ps_concurrent", value_of(n));
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(get_param("ps_concurrent"), value_of(2000));
}
