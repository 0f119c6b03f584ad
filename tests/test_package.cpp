// The Debian package and a stripped install as a packager makes them: the
// package built by cpack from this build tree, unpacked with dpkg-deb into a
// fresh root, holds the programs stripped and running, their manual pages,
// the completion of velko, the licence as a machine-readable copyright file
// and the Debian changelog; `cmake --install --strip` gives the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"

namespace fs = std::filesystem;
using fixture::onpath;
using fixture::TempDir;

namespace {

std::string text_of(const fixture::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

std::string source(const std::string& name)
{
    return text_of(fixture::read_file(std::string(SOURCE_DIR) + "/" + name));
}

std::uint64_t le(const fixture::Bytes& b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--)
        v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// The section names of a 64-bit little-endian ELF file.
std::set<std::string> sections(const std::string& path)
{
    fixture::Bytes b = fixture::read_file(path);
    std::set<std::string> names;
    if (b.size() < 64 || std::memcmp(b.data(),
                                     "\x7f"
                                     "ELF\x02\x01",
                                     6) != 0) {
        ADD_FAILURE() << path << " is no 64-bit little-endian ELF file";
        return names;
    }
    std::uint64_t shoff = le(b, 0x28, 8);
    std::uint64_t entsize = le(b, 0x3A, 2), count = le(b, 0x3C, 2), strndx = le(b, 0x3E, 2);
    std::uint64_t strtab = le(b, shoff + strndx * entsize + 0x18, 8);
    for (std::uint64_t k = 0; k < count; k++) {
        std::uint64_t name = le(b, shoff + k * entsize, 4);
        names.insert(reinterpret_cast<const char*>(b.data() + strtab + name));
    }
    return names;
}

std::string gunzip(const std::string& path)
{
    fixture::Run r = fixture::run({onpath("gzip"), "-dc", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// What a root (an unpacked package, an install prefix) must hold: under
// `usr` the programs without symbols or debug information, which run; the
// pages; the completion; the copyright file and, for the package, the
// Debian changelog naming `maintainer`.
void expect_contents(const std::string& usr, bool package, const std::string& maintainer)
{
    for (const char* prog : {"wipedat", "usrzero", "velko"}) {
        SCOPED_TRACE(prog);
        std::string bin = usr + "/bin/" + prog;
        ASSERT_TRUE(fixture::file_exists(bin));
        std::set<std::string> names = sections(bin);
        EXPECT_FALSE(names.empty());
        EXPECT_EQ(names.count(".symtab"), 0u);
        for (const std::string& n : names)
            EXPECT_NE(n.rfind(".debug", 0), 0u) << n;
        fixture::Run r = fixture::run({bin, "--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(prog) + " (velko-tools) 1.0.0\n");
    }
    for (const char* page : {"wipedat", "usrzero", "velko"})
        EXPECT_EQ(gunzip(usr + "/share/man/man1/" + page + ".1.gz"),
                  source(std::string("man/") + page + ".1"))
            << page;
    EXPECT_EQ(text_of(fixture::read_file(usr + "/share/bash-completion/completions/velko")),
              source("completion/velko.bash"));

    // The copyright file: the machine-readable form, the holder of LICENSE,
    // and its text, each line indented by a blank and an empty one as " .".
    std::string doc = usr + "/share/doc/velko-tools";
    std::string copyright = text_of(fixture::read_file(doc + "/copyright"));
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u);
    std::string license = source("LICENSE");
    std::string holder = "Copyright (c) ";
    std::size_t at = license.find(holder);
    ASSERT_NE(at, std::string::npos);
    std::size_t end = license.find('\n', at);
    EXPECT_NE(copyright.find(
                  "\nCopyright: " + license.substr(at + holder.size(), end - at - holder.size()) +
                  "\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    std::string body = license.substr(license.find_first_not_of('\n', end));
    std::string indented;
    for (const std::string& l : fixture::lines_of(body))
        indented += l.empty() ? " .\n" : " " + l + "\n";
    while (indented.size() > 3 && indented.compare(indented.size() - 3, 3, " .\n") == 0)
        indented.resize(indented.size() - 3);
    std::string paragraph = "\n\nLicense: Expat\n" + indented;
    ASSERT_GE(copyright.size(), paragraph.size());
    EXPECT_EQ(copyright.substr(copyright.size() - paragraph.size()), paragraph) << copyright;
    EXPECT_FALSE(fixture::file_exists(doc + "/LICENSE"));

    if (!package)
        return;
    std::vector<std::string> log = fixture::lines_of(gunzip(doc + "/changelog.Debian.gz"));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "velko-tools (1.0.0-1) unstable; urgency=medium");
    EXPECT_EQ(log.back().rfind(" -- " + maintainer + "  ", 0), 0u) << log.back();
}

TEST(Package, DebianPackageHoldsEverythingAPackagerNeeds)
{
    std::string dpkg_deb = onpath("dpkg-deb");
    if (dpkg_deb.empty() || onpath("dpkg-shlibdeps").empty())
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed";
    TempDir out;
    fixture::Run pack = fixture::run(
        {CPACK_BIN, "--config", std::string(BINARY_DIR) + "/CPackConfig.cmake", "-B", out.path()},
        "", {}, 300);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb = out / "velko-tools_1.0.0-1_amd64.deb";
    fixture::Run arch = fixture::run({dpkg_deb, "-f", deb, "Architecture"});
    if (arch.out != "amd64\n")
        deb = out / ("velko-tools_1.0.0-1_" + arch.out.substr(0, arch.out.size() - 1) + ".deb");
    ASSERT_TRUE(fixture::file_exists(deb)) << pack.out;

    fixture::Run maint = fixture::run({dpkg_deb, "-f", deb, "Maintainer"});
    ASSERT_EQ(maint.status, 0);
    std::string maintainer = maint.out.substr(0, maint.out.size() - 1);
    EXPECT_NE(maintainer.find('<'), std::string::npos) << maintainer;

    TempDir root;
    fixture::Run x = fixture::run({dpkg_deb, "-x", deb, root.path()});
    ASSERT_EQ(x.status, 0) << x.err;
    expect_contents(root / "usr", true, maintainer);
}

TEST(Package, StrippedInstall)
{
    TempDir prefix;
    fixture::Run inst = fixture::run(
        {CMAKE_BIN, "--install", BINARY_DIR, "--strip", "--prefix", prefix.path()}, "", {}, 120);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    expect_contents(prefix.path(), false, "");
}

} // namespace
