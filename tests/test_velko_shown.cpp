// Names from the tables shown safely: velko run on a pseudo-terminal shows
// the control characters of names and texts as '?', in its text output and
// in its messages, and keeps printable characters of the code page; JSON
// escapes them always; a pipe gets the bytes as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "table.h"

namespace {

// Run argv with its standard output and error on a pseudo-terminal in raw
// mode (no line-end translation): what the terminal received, and the
// status.
fixture::Run on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    fixture::Run r;
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0)
        return r;
    std::string slave = ::ptsname(m);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int s = ::open(slave.c_str(), O_RDWR);
        termios t{};
        ::tcgetattr(s, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(s, TCSANOW, &t);
        ::dup2(s, 1);
        ::dup2(s, 2);
        ::close(s);
        ::close(m);
        for (const std::string& e : env) {
            std::size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(m, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the last writer is gone
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(m);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

const std::string EVIL_DB = "sa\x1b]0;x\x07les\nfake";
const std::string EVIL_FIELD = "n\x1b[2J\nx";

struct World {
    fixture::TempDir t;
    fixture::Home home{t / "home", fixture::TableOrg::Sequential};
    std::vector<std::string> env;

    World()
    {
        home.db({EVIL_DB, t / "db"});
        home.db({"caf\x9b", t / "db2"});
        home.lfile({EVIL_DB, "stock", "stock"});
        home.write();
        fixture::mkdirs(t / "db");
        fixture::Dict d;
        d.rec_len = 1 + 8;
        d.fields = {{EVIL_FIELD, 1, 8, 0}};
        fixture::write_table(t / "db/stock", d, {{'a', fixture::text_data("row", 8)}});
        env = {"VELKO=" + home.dir(), "DBASE=", "HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="};
    }
};

bool has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

TEST(VelkoShown, ControlCharactersShowAsQuestionMarksOnATerminal)
{
    World w;
    struct Case {
        std::vector<std::string> args;
        std::string terminal; // on the terminal
        std::string pipe;     // in a pipe, on the standard output or error
    };
    const std::vector<Case> cases = {
        {{"list"}, "sa?]0;x?les?fake", EVIL_DB},
        {{"list", "--codepage", "raw"}, "caf?", "caf\x9b"},
        {{"list"}, "caf\u00a2", "caf\u00a2"}, // code page 437: a printable character
        {{"info", w.t / "db/stock"}, "n?[2J?x", EVIL_FIELD},
        {{"list", "gh\x1bost"}, "data base gh?ost", "data base gh\x1bost"},
        {{"list", "--json"}, "sa\\u001b]0;x\\u0007les\\nfake", "sa\\u001b]0;x\\u0007les\\nfake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv = {VELKO_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        fixture::Run tty = on_terminal(argv, w.env);
        EXPECT_TRUE(has(tty.out, c.terminal)) << tty.out;
        for (char ctl : {'\x1b', '\x07'})
            EXPECT_FALSE(has(tty.out, std::string(1, ctl))) << tty.out;
        EXPECT_FALSE(has(tty.out, "\xc2\x9b")) << tty.out;
        fixture::Run pipe = fixture::run_program(VELKO_BIN, c.args, "", {}, w.env);
        EXPECT_EQ(pipe.status, tty.status);
        EXPECT_TRUE(has(pipe.out + pipe.err, c.pipe)) << pipe.out << pipe.err;
    }
}

} // namespace
