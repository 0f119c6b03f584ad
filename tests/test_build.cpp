// Configuring the tree as a packager or user does, without the project's
// presets: every build type configures with the warnings shown but never
// made errors; the option VELKO_WERROR makes them errors, and the presets
// that the developers and CI use switch it on.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"

namespace {

// The compile commands of a configured tree, one per translation unit.
std::vector<std::string> compile_commands(const std::string& build)
{
    fixture::Bytes b = fixture::read_file(build + "/compile_commands.json");
    std::string json(b.begin(), b.end());
    std::vector<std::string> commands;
    const std::string key = "\"command\": \"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        at += key.size();
        commands.push_back(json.substr(at, json.find("\",\n", at) - at));
    }
    return commands;
}

bool has_flag(const std::string& command, const std::string& flag)
{
    return (command + " ").find(" " + flag + " ") != std::string::npos;
}

struct Configured {
    int status = -1;
    std::string log;
    std::vector<std::string> commands;
};

Configured configure(const std::vector<std::string>& args)
{
    fixture::TempDir build;
    std::vector<std::string> argv{CMAKE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-B");
    argv.push_back(build.path());
    fixture::Run r = fixture::run(argv, SOURCE_DIR, {}, 120);
    Configured c{r.status, r.out + r.err, {}};
    if (r.status == 0)
        c.commands = compile_commands(build.path());
    return c;
}

TEST(Build, PlainConfigureOfEveryBuildTypeMakesNoWarningAnError)
{
    struct Case {
        std::vector<std::string> args;
        bool werror;
    } cases[] = {
        {{"-S", SOURCE_DIR}, false},
        {{"-S", SOURCE_DIR, "-DCMAKE_BUILD_TYPE=Release"}, false},
        {{"-S", SOURCE_DIR, "-DCMAKE_BUILD_TYPE=Debug"}, false},
        {{"-S", SOURCE_DIR, "-DCMAKE_BUILD_TYPE=MinSizeRel"}, false},
        {{"-S", SOURCE_DIR, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"}, false},
        {{"-S", SOURCE_DIR, "-DCMAKE_BUILD_TYPE=Release", "-DVELKO_WERROR=ON"}, true},
        // The presets of the developers and CI, each in a directory of its own.
        {{"--preset", "default"}, true},
        {{"--preset", "sanitize"}, true},
    };
    for (const Case& c : cases) {
        std::string what = c.args.back();
        Configured got = configure(c.args);
        ASSERT_EQ(got.status, 0) << what << ": " << got.log;
        ASSERT_FALSE(got.commands.empty()) << what;
        for (const std::string& command : got.commands) {
            EXPECT_TRUE(has_flag(command, "-Wall")) << what << ": " << command;
            EXPECT_EQ(has_flag(command, "-Werror"), c.werror) << what << ": " << command;
        }
    }
}

// The README's first command on a machine with a compiler and CMake alone:
// every prefix the system installs packages under is hidden from the
// searches, so GoogleTest, Google Benchmark and the sqlite3 shell are not
// found. The test preset then fails as it must (the hiding works), and the
// sample preset configures, builds and runs the sample.
TEST(Build, SampleNeedsOnlyACompilerAndCMake)
{
    const std::string hidden = "-DCMAKE_IGNORE_PREFIX_PATH=/usr;/";
    {
        fixture::TempDir build;
        fixture::Run r = fixture::run(
            {CMAKE_BIN, "--preset", "default", "-B", build.path(), hidden}, SOURCE_DIR, {}, 120);
        EXPECT_NE(r.status, 0);
        EXPECT_NE((r.out + r.err).find("Could NOT find GTest"), std::string::npos)
            << r.out << r.err;
    }
    fixture::TempDir build;
    fixture::Run conf = fixture::run({CMAKE_BIN, "--preset", "sample", "-B", build.path(), hidden},
                                     SOURCE_DIR, {}, 120);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    fixture::Bytes cache = fixture::read_file(build / "CMakeCache.txt");
    std::string text(cache.begin(), cache.end());
    EXPECT_NE(text.find("VELKO_TESTS:BOOL=OFF"), std::string::npos);
    EXPECT_EQ(text.find("GTest_DIR:PATH=/"), std::string::npos);
    fixture::Run run = fixture::run(
        {CMAKE_BIN, "--build", build.path(), "--target", "sample", "-j", "4"}, SOURCE_DIR, {}, 600);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("is removed again"), std::string::npos) << run.out;
    EXPECT_FALSE(fixture::file_exists(build / "tests"));
}

} // namespace
